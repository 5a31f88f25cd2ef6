// A stand-in for the web view runtime, built as WebView2Loader.dll for the tests
// (Wine has no web view). It implements the runtime's side of the interfaces just
// far enough for the program to create its environment, controller and web view,
// and plays a page from a scenario: resource requests through the program's
// WebResourceRequested handler, page messages through its WebMessageReceived
// handler, waits for the program's answers, window resizes and the user closing
// the window. Everything the program does to it is written to a log.
//
// The folder named by TALLY_STANDIN_DIR holds "scenario.txt" (one step a line:
// "request PATH" on the page's origin, "fetch URL" anywhere, "message TEXT",
// "message-from ORIGIN TEXT" (a message whose source is another origin),
// "await ID", "await-document N" (until the web view's Nth document has begun),
// "new-window URL" (the page asks for a new window), "navigate URL"
// (the page leaves for another address), "reload" (the page reloads itself),
// "drop PATH" (a file dropped on the web view), "fail KIND" (a process of the
// runtime fails, KIND as the runtime numbers it), "dialog-fails HRESULT" (the next
// file dialogs fail to show), "dialog-chooses PATH" (the next file dialogs answer
// PATH), "dialog-cancels", "resize WIDTH HEIGHT", "close"; and lines that describe
// the runtime rather than the page: "runtime without INTERFACE", an interface the
// runtime is too old to have; "runtime missing HRESULT", no runtime installed, so
// the loader's version query and its environment both fail with HRESULT;
// "runtime missing unversioned", the same but the query succeeds with no version;
// "runtime version TEXT", the version the loader's query names (else the
// environment's own); a first line "close-while-creating" closes the window
// before the web view is made) and
// receives "standin.log", the bridge scripts ("script-N.js"), the response bodies
// ("response-N.bin") and the window icon's pixels ("icon.rgba", 32 by 32 RGBA).
//
// The file dialogs are the stand-in's too (registered for this process): each logs
// whether it was shown from inside one of the program's event handlers and what the
// program set, and answers "cancelled", the failure that "dialog-fails" named or
// the path that "dialog-chooses" named.
//
// Both of the program's loader routes end here: the SDK loader's exports and the
// installed runtime's internal one. Built with TALLY_STANDIN_OLD_LOADER, it is a
// loader too old to have the version query.
#include <ole2.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/webview2/com.h"
#include "shell/webview2/interfaces.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tally::shell::webview2::standin {
namespace {

// --- Log and files ---------------------------------------------------------------

std::wstring folder() {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"TALLY_STANDIN_DIR", buffer, MAX_PATH * 2);
  return n == 0 ? std::wstring(L".") : std::wstring(buffer, n);
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void log_line(const std::string& line) {
  std::ofstream out(std::filesystem::path(folder() + L"\\standin.log"), std::ios::app | std::ios::binary);
  out << line << "\n";
}

void write_file(const std::wstring& name, const void* data, std::size_t size) {
  std::ofstream out(std::filesystem::path(folder() + L"\\" + name), std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// --- Work on the creating thread, later ------------------------------------------
// The runtime calls handlers on the thread that created the environment, from its
// message loop, never inside the call that asked for them. A thread timer posts
// WM_TIMER to that thread's queue; the program's loop dispatches it here.

std::deque<std::function<void()>>& pending() {
  static std::deque<std::function<void()>> queue;
  return queue;
}

void CALLBACK run_pending(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (pending().empty()) {
    return;
  }
  auto task = std::move(pending().front());
  pending().pop_front();
  task();
}

void later(std::function<void()> task) {
  pending().push_back(std::move(task));
  SetTimer(nullptr, 0, 0, &run_pending);
}

// --- The scenario --------------------------------------------------------------

// Read afresh each time: a test program may make several web views, each with a
// scenario of its own.
std::vector<std::string> scenario() {
  std::vector<std::string> lines;
  std::ifstream in(std::filesystem::path(folder() + L"\\scenario.txt"), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

bool runtime_without(const std::string& interface_name) {
  for (const std::string& line : scenario()) {
    if (line == "runtime without " + interface_name) {
      return true;
    }
  }
  return false;
}

// The runtime the loader finds: its version, or how its absence shows.
struct InstalledRuntime {
  HRESULT query = S_OK;  // what the loader's version query answers
  bool versioned = true;
  std::wstring version = L"0.0.0.0 stand-in";
};

InstalledRuntime installed_runtime() {
  InstalledRuntime runtime;
  for (const std::string& line : scenario()) {
    if (line == "runtime missing unversioned") {
      runtime.versioned = false;
    } else if (line.starts_with("runtime missing ")) {
      runtime.query = static_cast<HRESULT>(std::stoul(line.substr(16), nullptr, 16));
      runtime.versioned = false;
    } else if (line.starts_with("runtime version ")) {
      runtime.version = wide(line.substr(16));
    }
  }
  return runtime;
}

// --- Calls of the program's handlers ---------------------------------------------
// Every handler of the program is called through here, so that what the program
// does meanwhile (a dialog shown) can tell whether it is inside one.

int& handler_depth() {
  static int depth = 0;
  return depth;
}

template <class Handler, class... Args>
HRESULT call_handler(Handler* handler, Args... args) {
  ++handler_depth();
  const HRESULT hr = handler->Invoke(args...);
  --handler_depth();
  return hr;
}

#define STANDIN_UNUSED(method) \
  HRESULT STDMETHODCALLTYPE unused_##method() override { return E_NOTIMPL; }

// --- File dialogs ----------------------------------------------------------------
// The program's file dialogs are the stand-in's, through class objects registered
// for the system's dialog class ids. Each logs when it is shown (from inside one of
// the program's handlers or not) with what the program set; Show answers the
// scripted HRESULT, and on success the chosen item is the scripted path.

struct DialogScript {
  HRESULT show = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  std::wstring path;
};

DialogScript& dialog_script() {
  static DialogScript script;
  return script;
}

// The IUnknown of a system interface's implementation here.
template <class Interface>
class SystemObject : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  virtual ~SystemObject() = default;
  HRESULT answer(bool known, void** object) {
    if (!known) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  ULONG count_ = 1;
};

class ChosenItem final : public SystemObject<IShellItem> {
 public:
  explicit ChosenItem(std::wstring path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return answer(IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IShellItem), object);
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN, LPWSTR* name) override {
    *name = co_task_copy(path_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

 private:
  std::wstring path_;
};

template <class Interface>
class FileDialog : public SystemObject<Interface> {
 public:
  FileDialog(const char* kind, const IID& iid) : kind_(kind), iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->answer(IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IModalWindow) ||
                            IsEqualGUID(riid, IID_IFileDialog) || IsEqualGUID(riid, iid_),
                        object);
  }
  HRESULT STDMETHODCALLTYPE Show(HWND owner) override {
    std::ostringstream line;
    line << "dialog shown in_handler=" << (handler_depth() > 0 ? 1 : 0) << " " << kind_ << " owner=" << (owner != nullptr ? 1 : 0) << " title=" << utf8(title_)
         << " types=" << utf8(types_) << " options=0x" << std::hex << options_ << std::dec
         << " folder=" << utf8(folder_) << " name=" << utf8(name_) << " extension=" << utf8(extension_);
    log_line(line.str());
    return dialog_script().show;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) override {
    for (UINT i = 0; i < count; ++i) {
      types_ += (i == 0 ? L"" : L"|") + std::wstring(specs[i].pszName) + L":" + specs[i].pszSpec;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS options) override {
    options_ = options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* options) override {
    *options = options_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFolder(IShellItem* item) override {
    LPWSTR path = nullptr;
    if (item != nullptr && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
      folder_ = path;
      CoTaskMemFree(path);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR name) override {
    name_ = name;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR title) override {
    title_ = title;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
    if (dialog_script().path.empty()) {
      *item = nullptr;
      return E_UNEXPECTED;
    }
    *item = new ChosenItem(dialog_script().path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR extension) override {
    extension_ = extension;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ClearClientData() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return E_NOTIMPL; }

 private:
  const char* kind_;
  IID iid_;
  FILEOPENDIALOGOPTIONS options_ = 0;
  std::wstring title_;
  std::wstring types_;
  std::wstring folder_;
  std::wstring name_;
  std::wstring extension_;
};

class OpenDialog final : public FileDialog<IFileOpenDialog> {
 public:
  OpenDialog() : FileDialog("open", IID_IFileOpenDialog) {}
  HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSelectedItems(IShellItemArray**) override { return E_NOTIMPL; }
};

class SaveDialog final : public FileDialog<IFileSaveDialog> {
 public:
  SaveDialog() : FileDialog("save", IID_IFileSaveDialog) {}
  HRESULT STDMETHODCALLTYPE SetSaveAsItem(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProperties(IPropertyStore*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetCollectedProperties(IPropertyDescriptionList*, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperties(IPropertyStore**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyProperties(IShellItem*, IPropertyStore*, HWND, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
};

template <class Dialog>
class DialogFactory final : public SystemObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return answer(IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory), object);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    auto* dialog = new Dialog();
    const HRESULT hr = dialog->QueryInterface(riid, object);
    dialog->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// On the thread that creates the environment (the program's window thread).
void register_dialogs() {
  static bool registered = false;
  if (registered) {
    return;
  }
  registered = true;
  DWORD cookie = 0;
  auto* open = new DialogFactory<OpenDialog>();
  auto* save = new DialogFactory<SaveDialog>();
  if (FAILED(CoRegisterClassObject(CLSID_FileOpenDialog, open, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)) ||
      FAILED(CoRegisterClassObject(CLSID_FileSaveDialog, save, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
    log_line("dialog not registered");
  }
  open->Release();
  save->Release();
}

template <class T, class... A>
ComPtr<T> make(A&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<A>(args)...));
}

// --- Web resources ---------------------------------------------------------------

class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(ComPtr<IStream>::share(content)), status_(status), reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = content_.get();
    if (*content != nullptr) {
      (*content)->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = ComPtr<IStream>::share(content);
    return S_OK;
  }
  STANDIN_UNUSED(get_Headers)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    *reason = co_task_copy(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason;
    return S_OK;
  }

  const std::wstring& headers() const { return headers_; }
  IStream* content() const { return content_.get(); }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_task_copy(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  STANDIN_UNUSED(get_Headers)

 private:
  std::wstring uri_;
};

class RequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestedArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_.get();
    if (*response != nullptr) {
      (*response)->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = 0;
    return S_OK;
  }

  // Only responses this stand-in made can be read back.
  Response* response() const { return static_cast<Response*>(response_.get()); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = co_task_copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    std::wstring json = L"\"";
    for (wchar_t c : text_) {
      if (c == L'"' || c == L'\\') {
        json += L'\\';
      }
      json += c;
    }
    *value = co_task_copy(json + L"\"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    *value = co_task_copy(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring text_;
};

class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  STANDIN_UNUSED(get_IsUserInitiated)
  STANDIN_UNUSED(get_IsRedirected)
  STANDIN_UNUSED(get_RequestHeaders)
  STANDIN_UNUSED(get_Cancel)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  STANDIN_UNUSED(get_NavigationId)

  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  STANDIN_UNUSED(get_IsErrorPage)
  STANDIN_UNUSED(get_NavigationId)
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  STANDIN_UNUSED(put_NewWindow)
  STANDIN_UNUSED(get_NewWindow)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  STANDIN_UNUSED(get_Handled)
  STANDIN_UNUSED(get_IsUserInitiated)
  STANDIN_UNUSED(GetDeferral)
  STANDIN_UNUSED(get_WindowFeatures)

  bool handled() const { return handled_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

// --- Settings, web view, controller, environment ----------------------------------

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
#define STANDIN_FLAG(Name, initial)                                  \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {       \
    *value = Name##_;                                                \
    return S_OK;                                                     \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {        \
    Name##_ = value;                                                 \
    log_line("setting " #Name " " + std::to_string(value ? 1 : 0)); \
    return S_OK;                                                     \
  }                                                                  \
                                                                     \
 private:                                                            \
  BOOL Name##_ = initial;                                            \
                                                                     \
 public:
  STANDIN_FLAG(IsScriptEnabled, TRUE)
  STANDIN_FLAG(IsWebMessageEnabled, TRUE)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  STANDIN_FLAG(IsStatusBarEnabled, TRUE)
  STANDIN_FLAG(AreDevToolsEnabled, TRUE)
  STANDIN_FLAG(AreDefaultContextMenusEnabled, TRUE)
  STANDIN_FLAG(AreHostObjectsAllowed, TRUE)
  STANDIN_FLAG(IsZoomControlEnabled, TRUE)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled, TRUE)
#undef STANDIN_FLAG
};

class WebView final : public ComObject<ICoreWebView2> {
 public:
  explicit WebView(HWND parent) : parent_(parent), settings_(make<Settings>()) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  STANDIN_UNUSED(get_Source)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    uri_ = uri;
    const auto scheme_end = uri_.find(L"://");
    const auto path_start = uri_.find(L'/', scheme_end == std::wstring::npos ? 0 : scheme_end + 3);
    origin_ = uri_.substr(0, path_start);
    log_line("navigate " + utf8(uri_));
    ComPtr<WebView> self = ComPtr<WebView>::share(this);
    later([self] {
      self->load(self->uri_);
      self->play();
    });
    return S_OK;
  }
  STANDIN_UNUSED(NavigateToString)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    navigation_starting_.push_back(ComPtr<ICoreWebView2NavigationStartingEventHandler>::share(handler));
    token->value = static_cast<__int64>(navigation_starting_.size());
    return S_OK;
  }
  STANDIN_UNUSED(remove_NavigationStarting)
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    content_loading_.push_back(ComPtr<ICoreWebView2ContentLoadingEventHandler>::share(handler));
    token->value = static_cast<__int64>(content_loading_.size());
    return S_OK;
  }
  STANDIN_UNUSED(remove_ContentLoading)
  STANDIN_UNUSED(add_SourceChanged)
  STANDIN_UNUSED(remove_SourceChanged)
  STANDIN_UNUSED(add_HistoryChanged)
  STANDIN_UNUSED(remove_HistoryChanged)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    navigation_completed_.push_back(ComPtr<ICoreWebView2NavigationCompletedEventHandler>::share(handler));
    token->value = static_cast<__int64>(navigation_completed_.size());
    return S_OK;
  }
  STANDIN_UNUSED(remove_NavigationCompleted)
  STANDIN_UNUSED(add_FrameNavigationStarting)
  STANDIN_UNUSED(remove_FrameNavigationStarting)
  STANDIN_UNUSED(add_FrameNavigationCompleted)
  STANDIN_UNUSED(remove_FrameNavigationCompleted)
  STANDIN_UNUSED(add_ScriptDialogOpening)
  STANDIN_UNUSED(remove_ScriptDialogOpening)
  STANDIN_UNUSED(add_PermissionRequested)
  STANDIN_UNUSED(remove_PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    process_failed_.push_back(ComPtr<ICoreWebView2ProcessFailedEventHandler>::share(handler));
    token->value = static_cast<__int64>(process_failed_.size());
    return S_OK;
  }
  STANDIN_UNUSED(remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    const std::string text = utf8(script);
    ++scripts_;
    write_file(L"script-" + std::to_wstring(scripts_) + L".js", text.data(), text.size());
    log_line("script " + std::to_string(scripts_) + " " + std::to_string(text.size()));
    if (handler != nullptr) {
      auto done = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
      const std::wstring id = std::to_wstring(scripts_);
      later([done, id] { call_handler(done.get(), S_OK, id.c_str()); });
    }
    return S_OK;
  }
  STANDIN_UNUSED(RemoveScriptToExecuteOnDocumentCreated)
  STANDIN_UNUSED(ExecuteScript)
  STANDIN_UNUSED(CapturePreview)
  HRESULT STDMETHODCALLTYPE Reload() override {
    log_line("reload");
    ComPtr<WebView> self = ComPtr<WebView>::share(this);
    later([self] { self->load(self->uri_); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    const std::string text = utf8(json);
    log_line("post " + text);
    posted_.push_back(text);
    if (!awaiting_.empty() && text.find(awaiting_) != std::string::npos) {
      awaiting_.clear();
      ComPtr<WebView> self = ComPtr<WebView>::share(this);
      later([self] { self->play(); });
    }
    return S_OK;
  }
  STANDIN_UNUSED(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    message_handlers_.push_back(ComPtr<ICoreWebView2WebMessageReceivedEventHandler>::share(handler));
    token->value = static_cast<__int64>(message_handlers_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    if (token.value >= 1 && static_cast<std::size_t>(token.value) <= message_handlers_.size()) {
      message_handlers_[static_cast<std::size_t>(token.value - 1)].reset();
    }
    log_line("remove_WebMessageReceived");
    return S_OK;
  }
  STANDIN_UNUSED(CallDevToolsProtocolMethod)
  STANDIN_UNUSED(get_BrowserProcessId)
  STANDIN_UNUSED(get_CanGoBack)
  STANDIN_UNUSED(get_CanGoForward)
  STANDIN_UNUSED(GoBack)
  STANDIN_UNUSED(GoForward)
  STANDIN_UNUSED(GetDevToolsProtocolEventReceiver)
  STANDIN_UNUSED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    new_window_.push_back(ComPtr<ICoreWebView2NewWindowRequestedEventHandler>::share(handler));
    token->value = static_cast<__int64>(new_window_.size());
    return S_OK;
  }
  STANDIN_UNUSED(remove_NewWindowRequested)
  STANDIN_UNUSED(add_DocumentTitleChanged)
  STANDIN_UNUSED(remove_DocumentTitleChanged)
  STANDIN_UNUSED(get_DocumentTitle)
  STANDIN_UNUSED(AddHostObjectToScript)
  STANDIN_UNUSED(RemoveHostObjectFromScript)
  STANDIN_UNUSED(OpenDevToolsWindow)
  STANDIN_UNUSED(add_ContainsFullScreenElementChanged)
  STANDIN_UNUSED(remove_ContainsFullScreenElementChanged)
  STANDIN_UNUSED(get_ContainsFullScreenElement)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    resource_handlers_.push_back(ComPtr<ICoreWebView2WebResourceRequestedEventHandler>::share(handler));
    token->value = static_cast<__int64>(resource_handlers_.size());
    return S_OK;
  }
  STANDIN_UNUSED(remove_WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters_.emplace_back(uri);
    log_line("filter " + utf8(uri) + " " + std::to_string(context));
    return S_OK;
  }
  STANDIN_UNUSED(RemoveWebResourceRequestedFilter)
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken* token) override {
    token->value = 1;
    return S_OK;
  }
  STANDIN_UNUSED(remove_WindowCloseRequested)

  void close() {
    closed_ = true;
    message_handlers_.clear();
    resource_handlers_.clear();
    new_window_.clear();
    navigation_completed_.clear();
    navigation_starting_.clear();
    content_loading_.clear();
    process_failed_.clear();
  }

  void allow_external_drop(bool allow) { allow_external_drop_ = allow; }

 private:
  // Plays the scenario from where it stopped, until it has to wait.
  void play() {
    if (closed_) {
      return;
    }
    if (steps_.empty() && !loaded_) {
      loaded_ = true;
      for (const std::string& line : scenario()) {
        if (!line.starts_with("runtime ")) {
          steps_.push_back(line);
        }
      }
    }
    while (!steps_.empty() && !closed_) {
      const std::string step = steps_.front();
      steps_.pop_front();
      const auto blank = step.find(' ');
      const std::string verb = step.substr(0, blank);
      const std::string rest = blank == std::string::npos ? std::string() : step.substr(blank + 1);
      if (verb == "request") {
        request(rest, origin_ + wide(rest));
      } else if (verb == "fetch") {
        request(rest, wide(rest));
      } else if (verb == "message") {
        log_line("message " + rest);
        send_message(origin_ + L"/", rest);
      } else if (verb == "message-from") {
        const auto text = rest.find(' ');
        log_line("message from " + rest);
        send_message(wide(rest.substr(0, text)) + L"/", text == std::string::npos ? "" : rest.substr(text + 1));
      } else if (verb == "new-window") {
        auto args = make<NewWindowArgs>(wide(rest));
        for (const auto& handler : new_window_) {
          if (handler) {
            call_handler(handler.get(), this, args.get());
          }
        }
        log_line("new-window " + rest + " handled=" + (args->handled() ? "1" : "0"));
      } else if (verb == "navigate") {
        load(wide(rest));
      } else if (verb == "reload") {
        load(uri_);
      } else if (verb == "drop") {
        drop(wide(rest));
      } else if (verb == "fail") {
        log_line("process failed " + rest);
        auto args = make<ProcessFailedArgs>(std::stoi(rest));
        for (const auto& handler : process_failed_) {
          if (handler) {
            call_handler(handler.get(), this, args.get());
          }
        }
      } else if (verb == "dialog-fails") {
        dialog_script().show = static_cast<HRESULT>(std::stoul(rest, nullptr, 16));
        dialog_script().path.clear();
      } else if (verb == "await-document") {
        awaited_document_ = std::stoi(rest);
        if (documents_ < awaited_document_) {
          return;
        }
        awaited_document_ = 0;
      } else if (verb == "await") {
        // An answer the program gave at once, inside the call of its handler, is
        // already here.
        const std::string awaited = "\"id\":" + rest + ",";
        if (std::none_of(posted_.begin(), posted_.end(),
                         [&](const std::string& post) { return post.find(awaited) != std::string::npos; })) {
          awaiting_ = awaited;
          return;
        }
      } else if (verb == "resize") {
        int width = 0;
        int height = 0;
        std::istringstream(rest) >> width >> height;
        RECT frame{0, 0, width, height};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(parent_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(parent_, GWL_EXSTYLE)));
        SetWindowPos(parent_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        log_line("resized " + std::to_string(width) + " " + std::to_string(height));
      } else if (verb == "dialog-chooses") {
        dialog_script() = DialogScript{.show = S_OK, .path = wide(rest)};
      } else if (verb == "dialog-cancels") {
        dialog_script() = DialogScript{};
      } else if (verb == "close") {
        log_line("closing the window");
        PostMessageW(parent_, WM_CLOSE, 0, 0);
        return;
      }
    }
  }

  void send_message(const std::wstring& source, const std::string& text) {
    for (const auto& handler : message_handlers_) {
      if (handler) {
        auto args = make<MessageArgs>(source, wide(text));
        call_handler(handler.get(), this, args.get());
      }
    }
  }

  // The web view begins a navigation to `uri`; unless the program cancels it, a new
  // document begins.
  void load(const std::wstring& uri) {
    auto args = make<NavigationArgs>(uri);
    for (const auto& handler : navigation_starting_) {
      if (handler) {
        call_handler(handler.get(), this, args.get());
      }
    }
    log_line("navigation " + utf8(uri) + " cancel=" + (args->cancelled() ? "1" : "0"));
    if (args->cancelled()) {
      return;
    }
    ++documents_;
    log_line("document " + std::to_string(documents_) + " " + utf8(uri));
    auto content = make<ContentLoadingArgs>();
    for (const auto& handler : content_loading_) {
      if (handler) {
        call_handler(handler.get(), this, content.get());
      }
    }
    if (awaited_document_ > 0 && documents_ >= awaited_document_) {
      awaited_document_ = 0;
      ComPtr<WebView> self = ComPtr<WebView>::share(this);
      later([self] { self->play(); });
    }
  }

  // A file dropped on the web view: the web view opens it (a navigation to the
  // file) unless the program turned external drops off, when it goes to the window
  // beneath, if that takes dropped files.
  void drop(const std::wstring& path) {
    if (allow_external_drop_) {
      std::wstring uri = L"file:///" + path;
      std::replace(uri.begin(), uri.end(), L'\\', L'/');
      load(uri);
      return;
    }
    if ((GetWindowLongPtrW(parent_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0) {
      log_line("drop taken by nobody " + utf8(path));
      return;
    }
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t));
    auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::copy(path.begin(), path.end(), reinterpret_cast<wchar_t*>(files + 1));
    GlobalUnlock(memory);
    log_line("drop to the window " + utf8(path));
    PostMessageW(parent_, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  }

  // A request of the page for `uri` (logged as `path`).
  void request(const std::string& path, const std::wstring& uri) {
    bool filtered = false;
    for (const std::wstring& filter : filters_) {
      // "https://host/*": a prefix followed by the wildcard.
      if (!filter.empty() && filter.back() == L'*' && uri.starts_with(filter.substr(0, filter.size() - 1))) {
        filtered = true;
      }
    }
    if (!filtered) {
      log_line("response " + path + " unfiltered");
      return;
    }
    auto args = make<RequestedArgs>(uri);
    for (const auto& handler : resource_handlers_) {
      if (handler) {
        call_handler(handler.get(), this, args.get());
      }
    }
    Response* response = args->response();
    if (response == nullptr) {
      log_line("response " + path + " none");
      return;
    }
    int status = 0;
    response->get_StatusCode(&status);
    std::string body;
    if (IStream* stream = response->content()) {
      LARGE_INTEGER zero{};
      stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      char chunk[4096];
      ULONG got = 0;
      while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
        body.append(chunk, got);
      }
    }
    ++responses_;
    write_file(L"response-" + std::to_wstring(responses_) + L".bin", body.data(), body.size());
    std::string headers = utf8(response->headers());
    for (char& c : headers) {
      if (c == '\r' || c == '\n') {
        c = '|';
      }
    }
    log_line("response " + path + " " + std::to_string(status) + " " + std::to_string(responses_) + " " + headers);
  }

  HWND parent_;
  ComPtr<Settings> settings_;
  std::wstring uri_;
  std::wstring origin_;
  int scripts_ = 0;
  int responses_ = 0;
  int documents_ = 0;
  int awaited_document_ = 0;
  bool allow_external_drop_ = true;
  bool loaded_ = false;
  bool closed_ = false;
  std::deque<std::string> steps_;
  std::string awaiting_;
  std::vector<std::string> posted_;
  std::vector<std::wstring> filters_;
  std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> message_handlers_;
  std::vector<ComPtr<ICoreWebView2WebResourceRequestedEventHandler>> resource_handlers_;
  std::vector<ComPtr<ICoreWebView2NewWindowRequestedEventHandler>> new_window_;
  std::vector<ComPtr<ICoreWebView2NavigationCompletedEventHandler>> navigation_completed_;
  std::vector<ComPtr<ICoreWebView2NavigationStartingEventHandler>> navigation_starting_;
  std::vector<ComPtr<ICoreWebView2ContentLoadingEventHandler>> content_loading_;
  std::vector<ComPtr<ICoreWebView2ProcessFailedEventHandler>> process_failed_;
};

// The window's facts as the user would see them, and its icon's pixels.
void log_window(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  RECT frame{};
  RECT client{};
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  std::ostringstream line;
  line << "window title=" << utf8(title) << " topmost=" << ((ex_style & WS_EX_TOPMOST) ? 1 : 0)
       << " resizable=" << ((style & WS_THICKFRAME) ? 1 : 0) << " maximizable=" << ((style & WS_MAXIMIZEBOX) ? 1 : 0)
       << " minimizable=" << ((style & WS_MINIMIZEBOX) ? 1 : 0) << " caption=" << ((style & WS_CAPTION) ? 1 : 0)
       << " frame=" << frame.left << "," << frame.top << "," << frame.right << "," << frame.bottom
       << " client=" << client.right << "x" << client.bottom << " work=" << work.left << "," << work.top << ","
       << work.right << "," << work.bottom;
  log_line(line.str());

  // Every icon the shell shows: the window's own and its class's, big and small.
  const struct {
    const char* name;
    HICON icon;
  } icons[] = {
      {"icon-small", reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0))},
      {"class-icon", reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON))},
      {"class-icon-small", reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM))},
  };
  for (const auto& entry : icons) {
    ICONINFO info{};
    if (entry.icon == nullptr || !GetIconInfo(entry.icon, &info)) {
      log_line(std::string(entry.name) + " none");
      continue;
    }
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    log_line(std::string(entry.name) + " " + std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }

  auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  if (icon == nullptr) {
    icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
  }
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) {
    log_line("icon none");
    return;
  }
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = bitmap.bmWidth;
  header.bmiHeader.biHeight = -bitmap.bmHeight;  // rows from the top
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &header, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);  // BGRA to RGBA
  }
  write_file(L"icon.rgba", pixels.data(), pixels.size());
  log_line("icon " + std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// The newest controller interface the program knows, unless the scenario names a
// runtime without it.
class Controller final : public ComObject<ICoreWebView2Controller4> {
 public:
  explicit Controller(HWND parent)
      : parent_(parent), web_view_(make<WebView>(parent)), newer_(!runtime_without("ICoreWebView2Controller4")) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    const bool newer = IsEqualGUID(riid, ICoreWebView2Controller2::iid) ||
                       IsEqualGUID(riid, ICoreWebView2Controller3::iid) ||
                       IsEqualGUID(riid, ICoreWebView2Controller4::iid);
    if (IsEqualGUID(riid, ICoreWebView2Controller::iid) || (newer && newer_)) {
      *object = static_cast<ICoreWebView2Controller4*>(this);
      AddRef();
      return S_OK;
    }
    if (newer) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, object);
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    log_line("visible " + std::to_string(visible ? 1 : 0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    log_line("bounds " + std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
             std::to_string(bounds.right) + "," + std::to_string(bounds.bottom));
    return S_OK;
  }
  STANDIN_UNUSED(get_ZoomFactor)
  STANDIN_UNUSED(put_ZoomFactor)
  STANDIN_UNUSED(add_ZoomFactorChanged)
  STANDIN_UNUSED(remove_ZoomFactorChanged)
  STANDIN_UNUSED(SetBoundsAndZoomFactor)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log_line("focus " + std::to_string(reason));
    return S_OK;
  }
  STANDIN_UNUSED(add_MoveFocusRequested)
  STANDIN_UNUSED(remove_MoveFocusRequested)
  STANDIN_UNUSED(add_GotFocus)
  STANDIN_UNUSED(remove_GotFocus)
  STANDIN_UNUSED(add_LostFocus)
  STANDIN_UNUSED(remove_LostFocus)
  STANDIN_UNUSED(add_AcceleratorKeyPressed)
  STANDIN_UNUSED(remove_AcceleratorKeyPressed)
  STANDIN_UNUSED(get_ParentWindow)
  STANDIN_UNUSED(put_ParentWindow)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    log_line("controller closed");
    web_view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    web_view_->AddRef();
    *web_view = web_view_.get();
    return S_OK;
  }
  STANDIN_UNUSED(get_DefaultBackgroundColor)
  STANDIN_UNUSED(put_DefaultBackgroundColor)
  STANDIN_UNUSED(get_RasterizationScale)
  STANDIN_UNUSED(put_RasterizationScale)
  STANDIN_UNUSED(get_ShouldDetectMonitorScaleChanges)
  STANDIN_UNUSED(put_ShouldDetectMonitorScaleChanges)
  STANDIN_UNUSED(add_RasterizationScaleChanged)
  STANDIN_UNUSED(remove_RasterizationScaleChanged)
  STANDIN_UNUSED(get_BoundsMode)
  STANDIN_UNUSED(put_BoundsMode)
  STANDIN_UNUSED(get_AllowExternalDrop)
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    log_line("allow-external-drop " + std::to_string(allow ? 1 : 0));
    web_view_->allow_external_drop(allow != FALSE);
    return S_OK;
  }

 private:
  HWND parent_;
  ComPtr<WebView> web_view_;
  bool newer_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
};

class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    log_window(parent);
    // OLE is ready on the creating thread when it was initialised before: a second
    // OleInitialize answers S_FALSE (balanced by its OleUninitialize).
    const HRESULT ole = OleInitialize(nullptr);
    log_line(std::string("ole ") + (ole == S_FALSE ? "1" : "0"));
    if (SUCCEEDED(ole)) {
      OleUninitialize();
    }
    if (const std::vector<std::string> steps = scenario();
        !steps.empty() && steps.front() == "close-while-creating") {
      log_line("closing the window while creating");
      PostMessageW(parent, WM_CLOSE, 0, 0);
    }
    auto done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    later([parent, done] {
      auto controller = make<Controller>(parent);
      call_handler(done.get(), S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    *version = co_task_copy(L"0.0.0.0 stand-in");
    return S_OK;
  }
  STANDIN_UNUSED(add_NewBrowserVersionAvailable)
  STANDIN_UNUSED(remove_NewBrowserVersionAvailable)
};

HRESULT create_environment(const char* route, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::string line = std::string("environment route=") + route + " user_data=" +
                     (user_data != nullptr ? utf8(user_data) : std::string("(none)"));
  if (options != nullptr) {
    CoTaskString version;
    options->get_TargetCompatibleBrowserVersion(version.put());
    line += " target_version=" + utf8(version.text());
  }
  log_line(line);
  if (handler == nullptr) {
    return E_POINTER;
  }
  register_dialogs();
  auto done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  later([done] {
    auto environment = make<Environment>();
    call_handler(done.get(), S_OK, static_cast<ICoreWebView2Environment*>(environment.get()));
  });
  return S_OK;
}

}  // namespace
}  // namespace tally::shell::webview2::standin

using namespace tally::shell::webview2;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (browser_folder != nullptr) {
    standin::log_line("browser_folder " + standin::utf8(browser_folder));
  }
  // Without a runtime the real loader refuses at once.
  if (const standin::InstalledRuntime runtime = standin::installed_runtime(); !runtime.versioned) {
    standin::log_line("environment refused: no runtime");
    return FAILED(runtime.query) ? runtime.query : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return standin::create_environment("loader", user_data, options, handler);
}

#ifndef TALLY_STANDIN_OLD_LOADER
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version) {
  standin::log_line("version asked browser_folder=" +
                    (browser_folder != nullptr ? standin::utf8(browser_folder) : std::string("(none)")));
  if (version == nullptr) {
    return E_POINTER;
  }
  const standin::InstalledRuntime runtime = standin::installed_runtime();
  *version = runtime.versioned ? co_task_copy(runtime.version) : nullptr;
  return runtime.query;
}
#endif

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool first, int runtime_kind, PCWSTR user_data, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  standin::log_line("internal " + std::to_string(first ? 1 : 0) + " " + std::to_string(runtime_kind));
  ComPtr<ICoreWebView2EnvironmentOptions> typed;
  if (options != nullptr) {
    options->QueryInterface(ICoreWebView2EnvironmentOptions::iid, reinterpret_cast<void**>(typed.put()));
  }
  return standin::create_environment("installed", user_data, typed.get(), handler);
}
