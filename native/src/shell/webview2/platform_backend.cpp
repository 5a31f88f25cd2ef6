// The shell's platform backend in the Windows program: the WebView2 window. Part of
// the program itself (not of a library), so that the start-up and the shell's
// default builder, which both ask for it, always find it at link time.
#include "shell/backend.h"
#include "shell/webview2/window.h"

namespace tally::shell {

std::expected<std::unique_ptr<Backend>, std::string> make_platform_backend() {
  return webview2::make_webview2_backend();
}

}  // namespace tally::shell
