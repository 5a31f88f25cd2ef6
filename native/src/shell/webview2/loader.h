// Finding the web view runtime and starting the creation of its environment: first
// the SDK's WebView2Loader.dll beside the executable, then the installed runtime
// found through the registry and entered through its own library.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "shell/webview2/com.h"
#include "shell/webview2/interfaces.h"

namespace tally::shell::webview2 {

// The web view's user data folder: the user's local application-data folder, then
// a folder named by the application's identifier. An error text when the system
// does not name the local application-data folder.
std::expected<std::wstring, std::string> user_data_folder(std::string_view identifier);

// A web view runtime found on the system: the entry that creates its environment
// (one of the two), the version the loader found (empty on the installed route,
// where only the environment tells it) and the route to it for the log
// ("WebView2Loader.dll beside the program", "the installed runtime's
// FOLDER\EBWebView\x64\EmbeddedBrowserWebView.dll").
struct Runtime {
  CreateEnvironmentWithOptionsFn loader = nullptr;
  CreateWebViewEnvironmentInternalFn installed = nullptr;
  std::string version{};
  std::string route;
};

// Finds the runtime and loads its library, before any window is made: an error text
// (naming the WebView2 runtime) when there is none or it cannot be entered. A
// WebView2Loader.dll beside the program is taken only when it names the installed
// runtime's version.
std::expected<Runtime, std::string> find_runtime();

// Starts creating the environment; `done` is called later, from the calling
// thread's message loop, with the outcome. An error text when the runtime refuses
// at once.
std::expected<void, std::string> start_environment(
    const Runtime& runtime, const std::wstring& user_data,
    const ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>& done);

// "{what} failed (0x{HRESULT:08X})", with the system's description when it has one.
std::string hresult_text(std::string_view what, HRESULT hr);

// UTF-8 to UTF-16 and back (unpaired surrogates become U+FFFD).
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

}  // namespace tally::shell::webview2
