// Our own declarations of the web view runtime's COM interfaces (WebView2). The
// runtime's SDK is not available to this build, so every interface the Windows
// backend touches is declared here from the binary interface's facts: IID, base and
// every vtable slot in order. A slot the program never calls still has to be here
// (a missing slot would shift every later one); such slots are private, named
// `unused_<method>` and take no arguments, so no code can call them by mistake.
// Objects the runtime implements are only called; the stand-in runtime used by the
// tests implements them, which is why the unused slots are pure virtual as well.
// tests/shell/webview2/abi_test.cpp checks every slot index and IID against a table
// written apart from this file.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

// COM interfaces have no virtual destructor (it would take a slot): objects end
// through Release. Code that implements them turns this warning off the same way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tally::shell::webview2 {

// Grants the slot check access to the private unused slots.
struct SlotAccess;

// Enumerations are four-byte integers at the interface.
using COREWEBVIEW2_WEB_RESOURCE_CONTEXT = int;
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0;
using COREWEBVIEW2_MOVE_FOCUS_REASON = int;
inline constexpr COREWEBVIEW2_MOVE_FOCUS_REASON COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0;
using COREWEBVIEW2_PROCESS_FAILED_KIND = int;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8;
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9;

// The start of every interface: its IID, and a protected destructor (interfaces are
// released, never deleted).
#define TALLY_WV2_INTERFACE(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                         \
 public:                                                                                               \
  static constexpr GUID iid = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};                          \
                                                                                                       \
 protected:                                                                                            \
  name() = default;                                                                                    \
  name(const name&) = default;                                                                         \
  name& operator=(const name&) = default;                                                              \
  ~name() = default;                                                                                   \
                                                                                                       \
 private:                                                                                              \
  friend struct ::tally::shell::webview2::SlotAccess;                                                  \
                                                                                                       \
 public:

// A slot the program never calls.
#define TALLY_WV2_UNUSED(method)                                 \
 private:                                                        \
  virtual HRESULT STDMETHODCALLTYPE unused_##method() = 0;       \
                                                                 \
 public:

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2Deferral;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ProcessFailedEventHandler;

// ---------------------------------------------------------------------------
// Handlers (implemented by the program, called by the runtime)

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6,
                      0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* result) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81,
                      0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* result) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5,
                      0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89,
                      0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7,
                      0x63, 0x41, 0xd2, 0x5d, 0x71)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d,
                      0x3f, 0xa7, 0xab, 0x56, 0x51)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// The event arguments are an interface this program does not declare; IUnknown
// stands in for it, which is the same at the binary interface.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00,
                      0x6e, 0x05, 0x33, 0xfe, 0x1c)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WindowCloseRequestedEventHandler, 0x5c19e9e0, 0x092f, 0x486b, 0xaf, 0xfa, 0xca,
                      0x82, 0x31, 0x91, 0x30, 0x39)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8,
                      0x88, 0x1f, 0xbd, 0x76, 0xe3)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2ContentLoadingEventHandler, 0x364471e7, 0xf2be, 0x4910, 0xbd, 0xba, 0xd7, 0x20,
                      0x77, 0xd5, 0x1c, 0x4b)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc,
                      0x2e, 0x5b, 0xc7, 0xf1)
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// ---------------------------------------------------------------------------
// Options: implemented by the program, read by the runtime (every slot is live)

struct ICoreWebView2EnvironmentOptions : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9,
                      0xd1, 0xc5)
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---------------------------------------------------------------------------
// Runtime objects (implemented by the runtime, called by the program)

struct ICoreWebView2Environment : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1,
                      0xfc)
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version_info) = 0;
  TALLY_WV2_UNUSED(add_NewBrowserVersionAvailable)
  TALLY_WV2_UNUSED(remove_NewBrowserVersionAvailable)
};

struct ICoreWebView2Controller : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33,
                      0x4f)
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  TALLY_WV2_UNUSED(get_ZoomFactor)
  TALLY_WV2_UNUSED(put_ZoomFactor)
  TALLY_WV2_UNUSED(add_ZoomFactorChanged)
  TALLY_WV2_UNUSED(remove_ZoomFactorChanged)
  TALLY_WV2_UNUSED(SetBoundsAndZoomFactor)
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  TALLY_WV2_UNUSED(add_MoveFocusRequested)
  TALLY_WV2_UNUSED(remove_MoveFocusRequested)
  TALLY_WV2_UNUSED(add_GotFocus)
  TALLY_WV2_UNUSED(remove_GotFocus)
  TALLY_WV2_UNUSED(add_LostFocus)
  TALLY_WV2_UNUSED(remove_LostFocus)
  TALLY_WV2_UNUSED(add_AcceleratorKeyPressed)
  TALLY_WV2_UNUSED(remove_AcceleratorKeyPressed)
  TALLY_WV2_UNUSED(get_ParentWindow)
  TALLY_WV2_UNUSED(put_ParentWindow)
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** core_web_view) = 0;
};

struct ICoreWebView2 : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  TALLY_WV2_UNUSED(get_Source)
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  TALLY_WV2_UNUSED(NavigateToString)
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_NavigationStarting)
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_ContentLoading)
  TALLY_WV2_UNUSED(add_SourceChanged)
  TALLY_WV2_UNUSED(remove_SourceChanged)
  TALLY_WV2_UNUSED(add_HistoryChanged)
  TALLY_WV2_UNUSED(remove_HistoryChanged)
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_NavigationCompleted)
  TALLY_WV2_UNUSED(add_FrameNavigationStarting)
  TALLY_WV2_UNUSED(remove_FrameNavigationStarting)
  TALLY_WV2_UNUSED(add_FrameNavigationCompleted)
  TALLY_WV2_UNUSED(remove_FrameNavigationCompleted)
  TALLY_WV2_UNUSED(add_ScriptDialogOpening)
  TALLY_WV2_UNUSED(remove_ScriptDialogOpening)
  TALLY_WV2_UNUSED(add_PermissionRequested)
  TALLY_WV2_UNUSED(remove_PermissionRequested)
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_ProcessFailed)
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR java_script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  TALLY_WV2_UNUSED(RemoveScriptToExecuteOnDocumentCreated)
  TALLY_WV2_UNUSED(ExecuteScript)
  TALLY_WV2_UNUSED(CapturePreview)
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR web_message_as_json) = 0;
  TALLY_WV2_UNUSED(PostWebMessageAsString)
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  TALLY_WV2_UNUSED(CallDevToolsProtocolMethod)
  TALLY_WV2_UNUSED(get_BrowserProcessId)
  TALLY_WV2_UNUSED(get_CanGoBack)
  TALLY_WV2_UNUSED(get_CanGoForward)
  TALLY_WV2_UNUSED(GoBack)
  TALLY_WV2_UNUSED(GoForward)
  TALLY_WV2_UNUSED(GetDevToolsProtocolEventReceiver)
  TALLY_WV2_UNUSED(Stop)
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_NewWindowRequested)
  TALLY_WV2_UNUSED(add_DocumentTitleChanged)
  TALLY_WV2_UNUSED(remove_DocumentTitleChanged)
  TALLY_WV2_UNUSED(get_DocumentTitle)
  TALLY_WV2_UNUSED(AddHostObjectToScript)
  TALLY_WV2_UNUSED(RemoveHostObjectFromScript)
  TALLY_WV2_UNUSED(OpenDevToolsWindow)
  TALLY_WV2_UNUSED(add_ContainsFullScreenElementChanged)
  TALLY_WV2_UNUSED(remove_ContainsFullScreenElementChanged)
  TALLY_WV2_UNUSED(get_ContainsFullScreenElement)
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_WebResourceRequested)
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resource_context) = 0;
  TALLY_WV2_UNUSED(RemoveWebResourceRequestedFilter)
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  TALLY_WV2_UNUSED(remove_WindowCloseRequested)
};

struct ICoreWebView2Settings : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f,
                      0x00)
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5,
                      0x42, 0xef, 0xf8, 0x49)
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe,
                      0x79, 0x56, 0xf5, 0x7a)
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce,
                      0xa6, 0xa5)
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  TALLY_WV2_UNUSED(get_Headers)
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a,
                      0xae, 0xc9)
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  TALLY_WV2_UNUSED(get_Headers)
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status_code) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status_code) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason_phrase) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason_phrase) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2,
                      0x1d, 0x1e, 0xaf, 0xb9)
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  TALLY_WV2_UNUSED(put_NewWindow)
  TALLY_WV2_UNUSED(get_NewWindow)
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  TALLY_WV2_UNUSED(get_Handled)
  TALLY_WV2_UNUSED(get_IsUserInitiated)
  TALLY_WV2_UNUSED(GetDeferral)
  TALLY_WV2_UNUSED(get_WindowFeatures)
};

struct ICoreWebView2Deferral : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2Deferral, 0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0)
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04,
                      0xf2, 0x5f, 0x2e, 0x49)
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  TALLY_WV2_UNUSED(get_IsUserInitiated)
  TALLY_WV2_UNUSED(get_IsRedirected)
  TALLY_WV2_UNUSED(get_RequestHeaders)
  TALLY_WV2_UNUSED(get_Cancel)
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  TALLY_WV2_UNUSED(get_NavigationId)
};

struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2ContentLoadingEventArgs, 0x0c8a1275, 0x9b6b, 0x4901, 0x87, 0xad, 0x70, 0xdf, 0x25,
                      0xba, 0xfa, 0x6e)
  TALLY_WV2_UNUSED(get_IsErrorPage)
  TALLY_WV2_UNUSED(get_NavigationId)
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  TALLY_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f,
                      0xa6, 0xb8, 0xca)
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};

// ---------------------------------------------------------------------------
// Later interfaces, reached by QueryInterface on the object (a runtime older than
// the interface answers E_NOINTERFACE). Each repeats its base's slots first.

struct ICoreWebView2ProcessFailedEventArgs2 : ICoreWebView2ProcessFailedEventArgs {
  TALLY_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs2, 0x4dab9422, 0x46fa, 0x4c3e, 0xa5, 0xd2, 0x41, 0xd2, 0x07,
                      0x1d, 0x36, 0x80)
  TALLY_WV2_UNUSED(get_Reason)
  TALLY_WV2_UNUSED(get_ExitCode)
  TALLY_WV2_UNUSED(get_ProcessDescription)
  TALLY_WV2_UNUSED(get_FrameInfosForFailedProcess)
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  TALLY_WV2_INTERFACE(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e,
                      0xab)
  TALLY_WV2_UNUSED(get_DefaultBackgroundColor)
  TALLY_WV2_UNUSED(put_DefaultBackgroundColor)
};

struct ICoreWebView2Controller3 : ICoreWebView2Controller2 {
  TALLY_WV2_INTERFACE(ICoreWebView2Controller3, 0xf9614724, 0x5d2b, 0x41dc, 0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54,
                      0x3b)
  TALLY_WV2_UNUSED(get_RasterizationScale)
  TALLY_WV2_UNUSED(put_RasterizationScale)
  TALLY_WV2_UNUSED(get_ShouldDetectMonitorScaleChanges)
  TALLY_WV2_UNUSED(put_ShouldDetectMonitorScaleChanges)
  TALLY_WV2_UNUSED(add_RasterizationScaleChanged)
  TALLY_WV2_UNUSED(remove_RasterizationScaleChanged)
  TALLY_WV2_UNUSED(get_BoundsMode)
  TALLY_WV2_UNUSED(put_BoundsMode)
};

struct ICoreWebView2Controller4 : ICoreWebView2Controller3 {
  TALLY_WV2_INTERFACE(ICoreWebView2Controller4, 0x97d418d5, 0xa426, 0x4e49, 0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d,
                      0x9e)
  TALLY_WV2_UNUSED(get_AllowExternalDrop)
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) = 0;
};

struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  TALLY_WV2_INTERFACE(ICoreWebView2Settings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d,
                      0x2a)
  TALLY_WV2_UNUSED(get_UserAgent)
  TALLY_WV2_UNUSED(put_UserAgent)
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  TALLY_WV2_INTERFACE(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e,
                      0xba)
  TALLY_WV2_UNUSED(get_AreBrowserAcceleratorKeysEnabled)
  TALLY_WV2_UNUSED(put_AreBrowserAcceleratorKeysEnabled)
};

struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  TALLY_WV2_INTERFACE(ICoreWebView2Settings4, 0xcb56846c, 0x4168, 0x4d53, 0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f,
                      0xf2)
  TALLY_WV2_UNUSED(get_IsPasswordAutosaveEnabled)
  TALLY_WV2_UNUSED(put_IsPasswordAutosaveEnabled)
  TALLY_WV2_UNUSED(get_IsGeneralAutofillEnabled)
  TALLY_WV2_UNUSED(put_IsGeneralAutofillEnabled)
};

struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  TALLY_WV2_INTERFACE(ICoreWebView2Settings5, 0x183e7052, 0x1d03, 0x43a0, 0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b,
                      0x39)
  TALLY_WV2_UNUSED(get_IsPinchZoomEnabled)
  TALLY_WV2_UNUSED(put_IsPinchZoomEnabled)
};

// Only the IID of this one is declared.
inline constexpr GUID IID_ICoreWebView2_2 = {0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};

#undef TALLY_WV2_UNUSED
#undef TALLY_WV2_INTERFACE

// The loader's entry point, as WebView2Loader.dll exports it.
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The loader's question for the runtime it would use: that runtime's version (from
// CoTaskMemAlloc, freed with CoTaskMemFree), a failure or no version when none is
// installed. A null folder asks for the installed runtime.
using GetAvailableBrowserVersionStringFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder,
                                                                    LPWSTR* version_info);

// The installed runtime's own entry point (not documented; found in public loader
// rewrites): (true, 0 = the installed runtime, user data folder, options, handler).
using CreateWebViewEnvironmentInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool unknown_true, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace tally::shell::webview2

#pragma GCC diagnostic pop
