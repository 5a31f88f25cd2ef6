// The shell's backend on Linux: one GTK 3 window holding a WebKitGTK 4.1 web view.
// The page is served from the shell's page files under the "tally" URI scheme, the
// bridge scripts are injected at document start, the page's messages arrive through
// the "tally" script message handler and answers go back by evaluating the
// host-to-page function. Dialogs are GTK's own (file chooser, message dialog), the
// clipboard is GTK's, and URLs and folders open with GIO's default handlers.
//
// Built twice from the same sources: the program, and a test build with WebKit's
// automation compiled in (TALLY_GTK_AUTOMATION), which lets a WebDriver session
// take over the window's web view.
#pragma once

#include <memory>

#include "shell/backend.h"

namespace tally::shell::gtk {

// The backend, for programs and tests that want it by name rather than through
// make_platform_backend().
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace tally::shell::gtk
