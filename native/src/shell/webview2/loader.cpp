/*
 * Finds a way to start a WebView2 environment and then starts it. find_runtime first tries the SDK
 * loader beside the program, accepting it only if it reports an installed runtime version.
 * Otherwise it loads the installed runtime's own library from the folder found in the registry.
 * The Runtime it returns carries either the loader entry or the installed entry, and
 * start_environment calls whichever is set with the user data folder from user_data_folder and the
 * caller's completion handler. Every failure comes back as text built by hresult_text.
 */
#include "shell/webview2/loader.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <utility>

#include <fmt/format.h>

#include "text/error_text.h"
#include "text/utf.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tally::shell::webview2 {
namespace {

constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";
constexpr char kLoaderExport[] = "CreateCoreWebView2EnvironmentWithOptions";
constexpr char kLoaderVersionExport[] = "GetAvailableCoreWebView2BrowserVersionString";
// The EBWebView value under this key holds the runtime's folder; installed_runtime_folder reads it
// from the per-user hive, then the machine-wide one.
constexpr wchar_t kRuntimeKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kRuntimeValue[] = L"EBWebView";
// Starts with a backslash because installed_runtime_folder strips trailing separators from the
// folder it returns.
constexpr wchar_t kRuntimeLibrary[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr char kRuntimeExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The installed runtime's own entry wants options that name a version it must be
// compatible with; an empty answer is refused.
constexpr wchar_t kTargetVersion[] = L"86.0.616.0";

// The environment options handed to the installed runtime: read by the runtime
// through every slot, so every one answers.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // Each getter hands back a fresh task-memory copy of the stored text, which the caller owns.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return keep(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return keep(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return keep(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) {
      return E_POINTER;
    }
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // A private destructor stops instances from living on the stack or being deleted directly, so
  // the object only exists behind the ComPtr that adopts it.
  ~EnvironmentOptions() override = default;
  static HRESULT copy(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) {
      return E_POINTER;
    }
    *value = co_task_copy(text);
    // A null copy is reported as out of memory, and *value is still written as null.
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT keep(std::wstring& text, LPCWSTR value) {
    // A null value is stored as an empty string rather than refused.
    text = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  // Set by default so the installed runtime always reads a version, even though no caller puts
  // one.
  std::wstring target_version_ = kTargetVersion;
  BOOL single_sign_on_ = FALSE;
};

// Yields null when the module lacks the export, so every caller checks the result.
template <class Fn>
Fn export_of(HMODULE module, const char* name) {
  // FARPROC to the entry's own type: the only way GetProcAddress hands it out.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The installed runtime's versioned folder, from the per-user registration first,
// then the machine-wide one (32-bit view, where the updater writes it).
std::wstring installed_runtime_folder() {
  const struct {
    HKEY root;
    DWORD flags;
  } places[] = {{HKEY_CURRENT_USER, 0}, {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}};
  for (const auto& place : places) {
    DWORD bytes = 0;
    // With a null buffer, the first call only reports the size in bytes, terminator included.
    if (RegGetValueW(place.root, kRuntimeKey, kRuntimeValue, RRF_RT_REG_SZ | place.flags, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
      continue;
    }
    std::wstring folder(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(place.root, kRuntimeKey, kRuntimeValue, RRF_RT_REG_SZ | place.flags, nullptr, folder.data(),
                     &bytes) != ERROR_SUCCESS) {
      continue;
    }
    // The second call rewrites bytes to what it actually stored, so the string is trimmed to that
    // length.
    folder.resize(bytes / sizeof(wchar_t));
    // Drops terminators and trailing backslashes, so "X\\" followed by "\0" becomes "X".
    while (!folder.empty() && (folder.back() == L'\0' || folder.back() == L'\\')) {
      folder.pop_back();
    }
    // A value that trims to nothing falls through to the next place.
    if (!folder.empty()) {
      return folder;
    }
  }
  // Empty means neither place registers a usable folder.
  return {};
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  // Each UTF-16 unit is copied into a wchar_t, which relies on wchar_t being 16 bits.
  const std::u16string units = text::utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view text) {
  return text::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

std::string hresult_text(std::string_view what, HRESULT hr) {
  std::string description;
  LPWSTR buffer = nullptr;
  // The system allocates the buffer, and n counts its characters without the terminator.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n != 0 && buffer != nullptr) {
    description = from_wide(std::wstring_view(buffer, n));
  }
  LocalFree(buffer);
  // Produces "<what> failed: ..." with the code and any system description combined by
  // com_error_text.
  return fmt::format("{} failed: {}", what, text::com_error_text(static_cast<std::int32_t>(hr), description));
}

std::expected<std::wstring, std::string> user_data_folder(std::string_view identifier) {
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  std::wstring folder = SUCCEEDED(hr) && base != nullptr ? std::wstring(base) : std::wstring();
  // Freed on every path, since the text was already copied into folder.
  CoTaskMemFree(base);
  if (folder.empty()) {
    // A call that succeeds but yields no path still reports a failing code, E_FAIL.
    return std::unexpected(hresult_text("Finding the local application data folder", FAILED(hr) ? hr : E_FAIL));
  }
  // The result is the local application data folder with the identifier appended as one more
  // folder.
  return folder + L"\\" + to_wide(identifier);
}

std::expected<Runtime, std::string> find_runtime() {
  // 1. The SDK's loader, from the application's own folder only.
  if (HMODULE loader = LoadLibraryExW(kLoaderDll, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
    auto create = export_of<CreateEnvironmentWithOptionsFn>(loader, kLoaderExport);
    if (create == nullptr) {
      return std::unexpected(fmt::format("WebView2Loader.dll has no {}", kLoaderExport));
    }
    // The loader is there whether or not a runtime is: it is asked for the runtime
    // it would start, so that a machine without one ends before any window. A
    // loader that cannot be asked is refused rather than trusted.
    auto available = export_of<GetAvailableBrowserVersionStringFn>(loader, kLoaderVersionExport);
    if (available == nullptr) {
      return std::unexpected(fmt::format(
          "WebView2Loader.dll has no {}, so it cannot tell whether the WebView2 runtime is installed",
          kLoaderVersionExport));
    }
    CoTaskString version;
    // A null browser folder asks about the installed runtime rather than a fixed one.
    if (const HRESULT hr = available(nullptr, version.put()); FAILED(hr)) {
      return std::unexpected(fmt::format(
          "The WebView2 runtime was not found: {}",
          hresult_text("asking WebView2Loader.dll beside the program for the installed runtime's version", hr)));
    }
    if (version.empty()) {
      return std::unexpected(
          "The WebView2 runtime was not found: WebView2Loader.dll beside the program names no installed runtime's "
          "version");
    }
    // Only loader is set here, which steers start_environment to the loader branch.
    return Runtime{
        .loader = create, .version = from_wide(version.text()), .route = "WebView2Loader.dll beside the program"};
  }

  // 2. The installed runtime, through its own library.
  const std::wstring folder = installed_runtime_folder();
  if (folder.empty()) {
    return std::unexpected(
        "The WebView2 runtime was not found: there is no WebView2Loader.dll beside the program and no installed "
        "runtime is registered");
  }
  const std::wstring library = folder + kRuntimeLibrary;
  // With a full path, this flag makes the library's dependencies resolve from its own folder.
  HMODULE runtime = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (runtime == nullptr) {
    return std::unexpected(hresult_text(fmt::format("Loading the WebView2 runtime {}", from_wide(library)),
                                        HRESULT_FROM_WIN32(GetLastError())));
  }
  auto create = export_of<CreateWebViewEnvironmentInternalFn>(runtime, kRuntimeExport);
  if (create == nullptr) {
    return std::unexpected(fmt::format("The WebView2 runtime {} has no {}", from_wide(library), kRuntimeExport));
  }
  // Only installed is set, and no version is known on this route.
  return Runtime{.installed = create, .route = fmt::format("the installed runtime's {}", from_wide(library))};
}

std::expected<void, std::string> start_environment(
    const Runtime& runtime, const std::wstring& user_data,
    const ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>& done) {
  // A Runtime with neither entry set fails with E_POINTER.
  HRESULT hr = E_POINTER;
  if (runtime.loader != nullptr) {
    // Null folder and null options leave the choice of runtime and settings to the loader.
    hr = runtime.loader(nullptr, user_data.c_str(), nullptr, done.get());
  } else if (runtime.installed != nullptr) {
    ComPtr<ICoreWebView2EnvironmentOptions> options =
        ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
    hr = runtime.installed(true, 0, user_data.c_str(), options.get(), done.get());
  }
  // Only a failure to begin is reported here; the environment itself arrives through done.
  if (FAILED(hr)) {
    return std::unexpected(hresult_text("Creating the WebView2 environment", hr));
  }
  return {};
}

}  // namespace tally::shell::webview2
