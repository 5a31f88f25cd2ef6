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

// Starts creating the environment; `done` is called later, from the calling
// thread's message loop, with the outcome. The route taken, for the log
// ("WebView2Loader.dll beside the program", "the installed runtime's
// EmbeddedBrowserWebView.dll in FOLDER"); an error text when no runtime is found
// or the runtime refuses at once.
std::expected<std::string, std::string> start_environment(
    const std::wstring& user_data, const ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>& done);

// "{what} failed (0x{HRESULT:08X})", with the system's description when it has one.
std::string hresult_text(std::string_view what, HRESULT hr);

// UTF-8 to UTF-16 and back (unpaired surrogates become U+FFFD).
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

}  // namespace tally::shell::webview2
