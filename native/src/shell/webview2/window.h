// The shell's backend on Windows: one top-level window with a WebView2 web view
// filling its client area. The page is served from memory on an https origin of
// our own (WebResourceRequested), the bridge scripts run at document creation, the
// page's messages arrive through WebMessageReceived and everything for the page
// leaves through PostWebMessageAsJson. Work dispatched from other threads reaches
// the window's thread by PostMessage, in order. The window's thread is a
// single-threaded COM apartment.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "shell/backend.h"

namespace tally::shell::webview2 {

// The page's origin: https, on a host name of our own that never reaches a network.
inline constexpr wchar_t kPageOrigin[] = L"https://tally-desk.localhost";

std::unique_ptr<Backend> make_webview2_backend();

}  // namespace tally::shell::webview2
