// Holds our declarations of the web view runtime's interfaces against the table of
// its binary interface: every slot's index (as the compiler lays the vtable out),
// every interface's slot count, and every IID.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "abi_facts.h"
#include "shell/webview2/interfaces.h"

namespace tally::shell::webview2 {

namespace {

// A pointer to a virtual member function holds 1 + the slot's byte offset in its
// first word (the Itanium C++ ABI, which mingw-w64's g++ follows).
template <class M>
int slot_of(M member) {
  static_assert(sizeof(M) >= sizeof(std::uintptr_t));
  std::uintptr_t word = 0;
  std::memcpy(&word, &member, sizeof word);
  if ((word & 1) == 0) {
    return -1;  // not a virtual function
  }
  return static_cast<int>((word - 1) / sizeof(void*));
}

struct Slot {
  std::string name;
  int index;
};

struct Declared {
  std::string name;
  GUID iid;
  // The interface it derives from; the slots listed are its own, after the base's.
  std::string base;
  std::vector<Slot> slots;
  // The slot a virtual function added by a derived class would take: the number of
  // slots the interface declares.
  int count;
};

std::string iid_text(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find(' ');
    out.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

const facts::Interface* find_facts(std::string_view name) {
  for (const auto& entry : facts::kInterfaces) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reaches the private unused slots; named friend of every declared interface.
struct SlotAccess {
  template <class I>
  struct Probe final : I {
    virtual void one_past_the_last_slot();

   protected:
    ~Probe() = default;
  };

  template <class I>
  static Declared declared(const char* name, std::vector<Slot> slots) {
    return {name, I::iid, "IUnknown", std::move(slots), slot_of(&Probe<I>::one_past_the_last_slot)};
  }
  // A later interface: `Base` is its direct base, and `slots` are the ones it adds.
  template <class I, class Base>
    requires std::is_base_of_v<Base, I>
  static Declared derived(const char* name, const char* base, std::vector<Slot> slots) {
    return {name, I::iid, base, std::move(slots), slot_of(&Probe<I>::one_past_the_last_slot)};
  }

  static std::vector<Declared> all() {
#define TALLY_SLOT(I, m) Slot{#m, slot_of(&I::m)}
#define TALLY_QI_SLOT(I) \
  Slot{"QueryInterface", slot_of(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(&I::QueryInterface))}
    return {
      declared<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>("ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
                       TALLY_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Release),
                       TALLY_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke)}),
      declared<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>("ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
                       TALLY_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Release),
                       TALLY_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke)}),
      declared<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>("ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
                       TALLY_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Release),
                       TALLY_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke)}),
      declared<ICoreWebView2WebMessageReceivedEventHandler>("ICoreWebView2WebMessageReceivedEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WebMessageReceivedEventHandler),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke)}),
      declared<ICoreWebView2WebResourceRequestedEventHandler>("ICoreWebView2WebResourceRequestedEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WebResourceRequestedEventHandler),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke)}),
      declared<ICoreWebView2NewWindowRequestedEventHandler>("ICoreWebView2NewWindowRequestedEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2NewWindowRequestedEventHandler),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke)}),
      declared<ICoreWebView2NavigationCompletedEventHandler>("ICoreWebView2NavigationCompletedEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2NavigationCompletedEventHandler),
                       TALLY_SLOT(ICoreWebView2NavigationCompletedEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2NavigationCompletedEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke)}),
      declared<ICoreWebView2WindowCloseRequestedEventHandler>("ICoreWebView2WindowCloseRequestedEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WindowCloseRequestedEventHandler),
                       TALLY_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke)}),
      declared<ICoreWebView2EnvironmentOptions>("ICoreWebView2EnvironmentOptions",
                       {
                       TALLY_QI_SLOT(ICoreWebView2EnvironmentOptions),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, AddRef),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, Release),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, get_Language),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, put_Language),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount),
                       TALLY_SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount)}),
      declared<ICoreWebView2Environment>("ICoreWebView2Environment",
                       {
                       TALLY_QI_SLOT(ICoreWebView2Environment),
                       TALLY_SLOT(ICoreWebView2Environment, AddRef),
                       TALLY_SLOT(ICoreWebView2Environment, Release),
                       TALLY_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
                       TALLY_SLOT(ICoreWebView2Environment, CreateWebResourceResponse),
                       TALLY_SLOT(ICoreWebView2Environment, get_BrowserVersionString),
                       TALLY_SLOT(ICoreWebView2Environment, unused_add_NewBrowserVersionAvailable),
                       TALLY_SLOT(ICoreWebView2Environment, unused_remove_NewBrowserVersionAvailable)}),
      declared<ICoreWebView2Controller>("ICoreWebView2Controller",
                       {
                       TALLY_QI_SLOT(ICoreWebView2Controller),
                       TALLY_SLOT(ICoreWebView2Controller, AddRef),
                       TALLY_SLOT(ICoreWebView2Controller, Release),
                       TALLY_SLOT(ICoreWebView2Controller, get_IsVisible),
                       TALLY_SLOT(ICoreWebView2Controller, put_IsVisible),
                       TALLY_SLOT(ICoreWebView2Controller, get_Bounds),
                       TALLY_SLOT(ICoreWebView2Controller, put_Bounds),
                       TALLY_SLOT(ICoreWebView2Controller, unused_get_ZoomFactor),
                       TALLY_SLOT(ICoreWebView2Controller, unused_put_ZoomFactor),
                       TALLY_SLOT(ICoreWebView2Controller, unused_add_ZoomFactorChanged),
                       TALLY_SLOT(ICoreWebView2Controller, unused_remove_ZoomFactorChanged),
                       TALLY_SLOT(ICoreWebView2Controller, unused_SetBoundsAndZoomFactor),
                       TALLY_SLOT(ICoreWebView2Controller, MoveFocus),
                       TALLY_SLOT(ICoreWebView2Controller, unused_add_MoveFocusRequested),
                       TALLY_SLOT(ICoreWebView2Controller, unused_remove_MoveFocusRequested),
                       TALLY_SLOT(ICoreWebView2Controller, unused_add_GotFocus),
                       TALLY_SLOT(ICoreWebView2Controller, unused_remove_GotFocus),
                       TALLY_SLOT(ICoreWebView2Controller, unused_add_LostFocus),
                       TALLY_SLOT(ICoreWebView2Controller, unused_remove_LostFocus),
                       TALLY_SLOT(ICoreWebView2Controller, unused_add_AcceleratorKeyPressed),
                       TALLY_SLOT(ICoreWebView2Controller, unused_remove_AcceleratorKeyPressed),
                       TALLY_SLOT(ICoreWebView2Controller, unused_get_ParentWindow),
                       TALLY_SLOT(ICoreWebView2Controller, unused_put_ParentWindow),
                       TALLY_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
                       TALLY_SLOT(ICoreWebView2Controller, Close),
                       TALLY_SLOT(ICoreWebView2Controller, get_CoreWebView2)}),
      declared<ICoreWebView2>("ICoreWebView2",
                       {
                       TALLY_QI_SLOT(ICoreWebView2),
                       TALLY_SLOT(ICoreWebView2, AddRef),
                       TALLY_SLOT(ICoreWebView2, Release),
                       TALLY_SLOT(ICoreWebView2, get_Settings),
                       TALLY_SLOT(ICoreWebView2, unused_get_Source),
                       TALLY_SLOT(ICoreWebView2, Navigate),
                       TALLY_SLOT(ICoreWebView2, unused_NavigateToString),
                       TALLY_SLOT(ICoreWebView2, add_NavigationStarting),
                       TALLY_SLOT(ICoreWebView2, unused_remove_NavigationStarting),
                       TALLY_SLOT(ICoreWebView2, add_ContentLoading),
                       TALLY_SLOT(ICoreWebView2, unused_remove_ContentLoading),
                       TALLY_SLOT(ICoreWebView2, unused_add_SourceChanged),
                       TALLY_SLOT(ICoreWebView2, unused_remove_SourceChanged),
                       TALLY_SLOT(ICoreWebView2, unused_add_HistoryChanged),
                       TALLY_SLOT(ICoreWebView2, unused_remove_HistoryChanged),
                       TALLY_SLOT(ICoreWebView2, add_NavigationCompleted),
                       TALLY_SLOT(ICoreWebView2, unused_remove_NavigationCompleted),
                       TALLY_SLOT(ICoreWebView2, unused_add_FrameNavigationStarting),
                       TALLY_SLOT(ICoreWebView2, unused_remove_FrameNavigationStarting),
                       TALLY_SLOT(ICoreWebView2, unused_add_FrameNavigationCompleted),
                       TALLY_SLOT(ICoreWebView2, unused_remove_FrameNavigationCompleted),
                       TALLY_SLOT(ICoreWebView2, unused_add_ScriptDialogOpening),
                       TALLY_SLOT(ICoreWebView2, unused_remove_ScriptDialogOpening),
                       TALLY_SLOT(ICoreWebView2, unused_add_PermissionRequested),
                       TALLY_SLOT(ICoreWebView2, unused_remove_PermissionRequested),
                       TALLY_SLOT(ICoreWebView2, add_ProcessFailed),
                       TALLY_SLOT(ICoreWebView2, unused_remove_ProcessFailed),
                       TALLY_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
                       TALLY_SLOT(ICoreWebView2, unused_RemoveScriptToExecuteOnDocumentCreated),
                       TALLY_SLOT(ICoreWebView2, unused_ExecuteScript),
                       TALLY_SLOT(ICoreWebView2, unused_CapturePreview),
                       TALLY_SLOT(ICoreWebView2, Reload),
                       TALLY_SLOT(ICoreWebView2, PostWebMessageAsJson),
                       TALLY_SLOT(ICoreWebView2, unused_PostWebMessageAsString),
                       TALLY_SLOT(ICoreWebView2, add_WebMessageReceived),
                       TALLY_SLOT(ICoreWebView2, remove_WebMessageReceived),
                       TALLY_SLOT(ICoreWebView2, unused_CallDevToolsProtocolMethod),
                       TALLY_SLOT(ICoreWebView2, unused_get_BrowserProcessId),
                       TALLY_SLOT(ICoreWebView2, unused_get_CanGoBack),
                       TALLY_SLOT(ICoreWebView2, unused_get_CanGoForward),
                       TALLY_SLOT(ICoreWebView2, unused_GoBack),
                       TALLY_SLOT(ICoreWebView2, unused_GoForward),
                       TALLY_SLOT(ICoreWebView2, unused_GetDevToolsProtocolEventReceiver),
                       TALLY_SLOT(ICoreWebView2, unused_Stop),
                       TALLY_SLOT(ICoreWebView2, add_NewWindowRequested),
                       TALLY_SLOT(ICoreWebView2, unused_remove_NewWindowRequested),
                       TALLY_SLOT(ICoreWebView2, unused_add_DocumentTitleChanged),
                       TALLY_SLOT(ICoreWebView2, unused_remove_DocumentTitleChanged),
                       TALLY_SLOT(ICoreWebView2, unused_get_DocumentTitle),
                       TALLY_SLOT(ICoreWebView2, unused_AddHostObjectToScript),
                       TALLY_SLOT(ICoreWebView2, unused_RemoveHostObjectFromScript),
                       TALLY_SLOT(ICoreWebView2, unused_OpenDevToolsWindow),
                       TALLY_SLOT(ICoreWebView2, unused_add_ContainsFullScreenElementChanged),
                       TALLY_SLOT(ICoreWebView2, unused_remove_ContainsFullScreenElementChanged),
                       TALLY_SLOT(ICoreWebView2, unused_get_ContainsFullScreenElement),
                       TALLY_SLOT(ICoreWebView2, add_WebResourceRequested),
                       TALLY_SLOT(ICoreWebView2, unused_remove_WebResourceRequested),
                       TALLY_SLOT(ICoreWebView2, AddWebResourceRequestedFilter),
                       TALLY_SLOT(ICoreWebView2, unused_RemoveWebResourceRequestedFilter),
                       TALLY_SLOT(ICoreWebView2, add_WindowCloseRequested),
                       TALLY_SLOT(ICoreWebView2, unused_remove_WindowCloseRequested)}),
      declared<ICoreWebView2Settings>("ICoreWebView2Settings",
                       {
                       TALLY_QI_SLOT(ICoreWebView2Settings),
                       TALLY_SLOT(ICoreWebView2Settings, AddRef),
                       TALLY_SLOT(ICoreWebView2Settings, Release),
                       TALLY_SLOT(ICoreWebView2Settings, get_IsScriptEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_IsScriptEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed),
                       TALLY_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed),
                       TALLY_SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled),
                       TALLY_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled)}),
      declared<ICoreWebView2WebMessageReceivedEventArgs>("ICoreWebView2WebMessageReceivedEventArgs",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WebMessageReceivedEventArgs),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventArgs, AddRef),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventArgs, Release),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
                       TALLY_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString)}),
      declared<ICoreWebView2WebResourceRequestedEventArgs>("ICoreWebView2WebResourceRequestedEventArgs",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WebResourceRequestedEventArgs),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, AddRef),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, Release),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral),
                       TALLY_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext)}),
      declared<ICoreWebView2WebResourceRequest>("ICoreWebView2WebResourceRequest",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WebResourceRequest),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, AddRef),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, Release),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, get_Uri),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, put_Uri),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, get_Method),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, put_Method),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, get_Content),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, put_Content),
                       TALLY_SLOT(ICoreWebView2WebResourceRequest, unused_get_Headers)}),
      declared<ICoreWebView2WebResourceResponse>("ICoreWebView2WebResourceResponse",
                       {
                       TALLY_QI_SLOT(ICoreWebView2WebResourceResponse),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, AddRef),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, Release),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, get_Content),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, put_Content),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, unused_get_Headers),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, get_StatusCode),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, put_StatusCode),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase),
                       TALLY_SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase)}),
      declared<ICoreWebView2NewWindowRequestedEventArgs>("ICoreWebView2NewWindowRequestedEventArgs",
                       {
                       TALLY_QI_SLOT(ICoreWebView2NewWindowRequestedEventArgs),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, AddRef),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, Release),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, unused_put_NewWindow),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, unused_get_NewWindow),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, unused_get_Handled),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, unused_get_IsUserInitiated),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, unused_GetDeferral),
                       TALLY_SLOT(ICoreWebView2NewWindowRequestedEventArgs, unused_get_WindowFeatures)}),
      declared<ICoreWebView2Deferral>("ICoreWebView2Deferral",
                       {
                       TALLY_QI_SLOT(ICoreWebView2Deferral),
                       TALLY_SLOT(ICoreWebView2Deferral, AddRef),
                       TALLY_SLOT(ICoreWebView2Deferral, Release),
                       TALLY_SLOT(ICoreWebView2Deferral, Complete)}),
      declared<ICoreWebView2NavigationStartingEventHandler>("ICoreWebView2NavigationStartingEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2NavigationStartingEventHandler),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke)}),
      declared<ICoreWebView2NavigationStartingEventArgs>("ICoreWebView2NavigationStartingEventArgs",
                       {
                       TALLY_QI_SLOT(ICoreWebView2NavigationStartingEventArgs),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, AddRef),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, Release),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, unused_get_IsUserInitiated),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, unused_get_IsRedirected),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, unused_get_RequestHeaders),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, unused_get_Cancel),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
                       TALLY_SLOT(ICoreWebView2NavigationStartingEventArgs, unused_get_NavigationId)}),
      declared<ICoreWebView2ProcessFailedEventHandler>("ICoreWebView2ProcessFailedEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2ProcessFailedEventHandler),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke)}),
      declared<ICoreWebView2ProcessFailedEventArgs>("ICoreWebView2ProcessFailedEventArgs",
                       {
                       TALLY_QI_SLOT(ICoreWebView2ProcessFailedEventArgs),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs, AddRef),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs, Release),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind)}),
      derived<ICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs>("ICoreWebView2ProcessFailedEventArgs2", "ICoreWebView2ProcessFailedEventArgs",
                       {
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs2, unused_get_Reason),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs2, unused_get_ExitCode),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs2, unused_get_ProcessDescription),
                       TALLY_SLOT(ICoreWebView2ProcessFailedEventArgs2, unused_get_FrameInfosForFailedProcess)}),
      derived<ICoreWebView2Controller2, ICoreWebView2Controller>("ICoreWebView2Controller2", "ICoreWebView2Controller",
                       {
                       TALLY_SLOT(ICoreWebView2Controller2, unused_get_DefaultBackgroundColor),
                       TALLY_SLOT(ICoreWebView2Controller2, unused_put_DefaultBackgroundColor)}),
      derived<ICoreWebView2Controller3, ICoreWebView2Controller2>("ICoreWebView2Controller3", "ICoreWebView2Controller2",
                       {
                       TALLY_SLOT(ICoreWebView2Controller3, unused_get_RasterizationScale),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_put_RasterizationScale),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_get_ShouldDetectMonitorScaleChanges),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_put_ShouldDetectMonitorScaleChanges),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_add_RasterizationScaleChanged),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_remove_RasterizationScaleChanged),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_get_BoundsMode),
                       TALLY_SLOT(ICoreWebView2Controller3, unused_put_BoundsMode)}),
      derived<ICoreWebView2Controller4, ICoreWebView2Controller3>("ICoreWebView2Controller4", "ICoreWebView2Controller3",
                       {
                       TALLY_SLOT(ICoreWebView2Controller4, unused_get_AllowExternalDrop),
                       TALLY_SLOT(ICoreWebView2Controller4, put_AllowExternalDrop)}),
      derived<ICoreWebView2Settings2, ICoreWebView2Settings>("ICoreWebView2Settings2", "ICoreWebView2Settings",
                       {
                       TALLY_SLOT(ICoreWebView2Settings2, unused_get_UserAgent),
                       TALLY_SLOT(ICoreWebView2Settings2, unused_put_UserAgent)}),
      derived<ICoreWebView2Settings3, ICoreWebView2Settings2>("ICoreWebView2Settings3", "ICoreWebView2Settings2",
                       {
                       TALLY_SLOT(ICoreWebView2Settings3, unused_get_AreBrowserAcceleratorKeysEnabled),
                       TALLY_SLOT(ICoreWebView2Settings3, unused_put_AreBrowserAcceleratorKeysEnabled)}),
      derived<ICoreWebView2Settings4, ICoreWebView2Settings3>("ICoreWebView2Settings4", "ICoreWebView2Settings3",
                       {
                       TALLY_SLOT(ICoreWebView2Settings4, unused_get_IsPasswordAutosaveEnabled),
                       TALLY_SLOT(ICoreWebView2Settings4, unused_put_IsPasswordAutosaveEnabled),
                       TALLY_SLOT(ICoreWebView2Settings4, unused_get_IsGeneralAutofillEnabled),
                       TALLY_SLOT(ICoreWebView2Settings4, unused_put_IsGeneralAutofillEnabled)}),
      derived<ICoreWebView2Settings5, ICoreWebView2Settings4>("ICoreWebView2Settings5", "ICoreWebView2Settings4",
                       {
                       TALLY_SLOT(ICoreWebView2Settings5, unused_get_IsPinchZoomEnabled),
                       TALLY_SLOT(ICoreWebView2Settings5, unused_put_IsPinchZoomEnabled)}),
      declared<ICoreWebView2ContentLoadingEventHandler>("ICoreWebView2ContentLoadingEventHandler",
                       {
                       TALLY_QI_SLOT(ICoreWebView2ContentLoadingEventHandler),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventHandler, AddRef),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventHandler, Release),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventHandler, Invoke)}),
      declared<ICoreWebView2ContentLoadingEventArgs>("ICoreWebView2ContentLoadingEventArgs",
                       {
                       TALLY_QI_SLOT(ICoreWebView2ContentLoadingEventArgs),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventArgs, AddRef),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventArgs, Release),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventArgs, unused_get_IsErrorPage),
                       TALLY_SLOT(ICoreWebView2ContentLoadingEventArgs, unused_get_NavigationId)}),
    };
#undef TALLY_QI_SLOT
#undef TALLY_SLOT
  }
};

namespace {

TEST(WebViewInterfaces, EverySlotSitsWhereTheTableSays) {
  for (const Declared& iface : SlotAccess::all()) {
    SCOPED_TRACE(iface.name);
    const facts::Interface* entry = find_facts(iface.name);
    ASSERT_NE(entry, nullptr) << "not in the table";
    EXPECT_EQ(iface.base, entry->base);
    const std::vector<std::string> expected = words(entry->methods);
    ASSERT_EQ(static_cast<int>(expected.size()), entry->slots);
    EXPECT_EQ(iface.count, entry->slots) << "declared slot count";
    // A later interface repeats its base's slots first, in the base's order; the
    // base's own entry checks those, so the test lists only the slots it adds.
    std::size_t inherited = 0;
    if (entry->base != "IUnknown") {
      const facts::Interface* base = find_facts(entry->base);
      ASSERT_NE(base, nullptr) << "base not in the table";
      const std::vector<std::string> base_methods = words(base->methods);
      ASSERT_LE(base_methods.size(), expected.size());
      EXPECT_TRUE(std::equal(base_methods.begin(), base_methods.end(), expected.begin())) << "base slots first";
      inherited = base_methods.size();
    }
    ASSERT_EQ(iface.slots.size(), expected.size() - inherited) << "slots listed by the test";
    for (const Slot& slot : iface.slots) {
      std::string method = slot.name;
      if (method.starts_with("unused_")) {
        method.erase(0, 7);
      }
      int want = -1;
      for (std::size_t i = inherited; i < expected.size(); ++i) {
        if (expected[i] == method) {
          want = static_cast<int>(i);
        }
      }
      EXPECT_EQ(slot.index, want) << method;
    }
  }
}

TEST(WebViewInterfaces, EveryIidMatchesTheTable) {
  std::vector<std::pair<std::string, GUID>> iids;
  for (const Declared& iface : SlotAccess::all()) {
    iids.emplace_back(iface.name, iface.iid);
  }
  iids.emplace_back("ICoreWebView2_2", IID_ICoreWebView2_2);
  for (const auto& [name, iid] : iids) {
    const facts::Interface* entry = find_facts(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(iid_text(iid), entry->iid) << name;
  }
  // Every interface of the table is declared.
  EXPECT_EQ(iids.size(), std::size(facts::kInterfaces));
}

}  // namespace
}  // namespace tally::shell::webview2
