// The web view runtime's binary interface as a table: for each interface its IID,
// its base, its number of vtable slots and the methods in slot order. Written apart
// from shell/webview2/interfaces.h so that abi_test.cpp can hold the two against
// each other; a slip in either fails the test.
#pragma once

#include <string_view>

namespace tally::shell::webview2::facts {

struct Interface {
  std::string_view name;
  std::string_view iid;
  std::string_view base;
  int slots;
  // Every slot's method, in slot order, separated by blanks; empty when only the
  // IID is known.
  std::string_view methods;
};

inline constexpr Interface kInterfaces[] = {
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2Environment", "b96d755e-0319-4e92-a296-23436f46a1fc", "IUnknown", 8,
     "QueryInterface AddRef Release CreateCoreWebView2Controller CreateWebResourceResponse get_BrowserVersionString add_NewBrowserVersionAvailable remove_NewBrowserVersionAvailable"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "6c4819f3-c9b7-4260-8127-c9f5bde7f68c", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2Controller", "4d00c0d1-9434-4eb6-8078-8697a560334f", "IUnknown", 26,
     "QueryInterface AddRef Release get_IsVisible put_IsVisible get_Bounds put_Bounds get_ZoomFactor put_ZoomFactor add_ZoomFactorChanged remove_ZoomFactorChanged SetBoundsAndZoomFactor MoveFocus add_MoveFocusRequested remove_MoveFocusRequested add_GotFocus remove_GotFocus add_LostFocus remove_LostFocus add_AcceleratorKeyPressed remove_AcceleratorKeyPressed get_ParentWindow put_ParentWindow NotifyParentWindowPositionChanged Close get_CoreWebView2"},
    {"ICoreWebView2", "76eceacb-0462-4d94-ac83-423a6793775e", "IUnknown", 61,
     "QueryInterface AddRef Release get_Settings get_Source Navigate NavigateToString add_NavigationStarting remove_NavigationStarting add_ContentLoading remove_ContentLoading add_SourceChanged remove_SourceChanged add_HistoryChanged remove_HistoryChanged add_NavigationCompleted remove_NavigationCompleted add_FrameNavigationStarting remove_FrameNavigationStarting add_FrameNavigationCompleted remove_FrameNavigationCompleted add_ScriptDialogOpening remove_ScriptDialogOpening add_PermissionRequested remove_PermissionRequested add_ProcessFailed remove_ProcessFailed AddScriptToExecuteOnDocumentCreated RemoveScriptToExecuteOnDocumentCreated ExecuteScript CapturePreview Reload PostWebMessageAsJson PostWebMessageAsString add_WebMessageReceived remove_WebMessageReceived CallDevToolsProtocolMethod get_BrowserProcessId get_CanGoBack get_CanGoForward GoBack GoForward GetDevToolsProtocolEventReceiver Stop add_NewWindowRequested remove_NewWindowRequested add_DocumentTitleChanged remove_DocumentTitleChanged get_DocumentTitle AddHostObjectToScript RemoveHostObjectFromScript OpenDevToolsWindow add_ContainsFullScreenElementChanged remove_ContainsFullScreenElementChanged get_ContainsFullScreenElement add_WebResourceRequested remove_WebResourceRequested AddWebResourceRequestedFilter RemoveWebResourceRequestedFilter add_WindowCloseRequested remove_WindowCloseRequested"},
    {"ICoreWebView2Settings", "e562e4f0-d7fa-43ac-8d71-c05150499f00", "IUnknown", 21,
     "QueryInterface AddRef Release get_IsScriptEnabled put_IsScriptEnabled get_IsWebMessageEnabled put_IsWebMessageEnabled get_AreDefaultScriptDialogsEnabled put_AreDefaultScriptDialogsEnabled get_IsStatusBarEnabled put_IsStatusBarEnabled get_AreDevToolsEnabled put_AreDevToolsEnabled get_AreDefaultContextMenusEnabled put_AreDefaultContextMenusEnabled get_AreHostObjectsAllowed put_AreHostObjectsAllowed get_IsZoomControlEnabled put_IsZoomControlEnabled get_IsBuiltInErrorPageEnabled put_IsBuiltInErrorPageEnabled"},
    {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", "b99369f3-9b11-47b5-bc6f-8e7895fcea17", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2WebMessageReceivedEventHandler", "57213f19-00e6-49fa-8e07-898ea01ecbd2", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2WebMessageReceivedEventArgs", "0f99a40c-e962-4207-9e92-e3d542eff849", "IUnknown", 6,
     "QueryInterface AddRef Release get_Source get_WebMessageAsJson TryGetWebMessageAsString"},
    {"ICoreWebView2WebResourceRequestedEventHandler", "ab00b74c-15f1-4646-80e8-e76341d25d71", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2WebResourceRequestedEventArgs", "453e667f-12c7-49d4-be6d-ddbe7956f57a", "IUnknown", 8,
     "QueryInterface AddRef Release get_Request get_Response put_Response GetDeferral get_ResourceContext"},
    {"ICoreWebView2WebResourceRequest", "97055cd4-512c-4264-8b5f-e3f446cea6a5", "IUnknown", 10,
     "QueryInterface AddRef Release get_Uri put_Uri get_Method put_Method get_Content put_Content get_Headers"},
    {"ICoreWebView2WebResourceResponse", "aafcc94f-fa27-48fd-97df-830ef75aaec9", "IUnknown", 10,
     "QueryInterface AddRef Release get_Content put_Content get_Headers get_StatusCode put_StatusCode get_ReasonPhrase put_ReasonPhrase"},
    {"ICoreWebView2NewWindowRequestedEventHandler", "d4c185fe-c81c-4989-97af-2d3fa7ab5651", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2NewWindowRequestedEventArgs", "34acb11c-fc37-4418-9132-f9c21d1eafb9", "IUnknown", 11,
     "QueryInterface AddRef Release get_Uri put_NewWindow get_NewWindow put_Handled get_Handled get_IsUserInitiated GetDeferral get_WindowFeatures"},
    {"ICoreWebView2NavigationCompletedEventHandler", "d33a35bf-1c49-4f98-93ab-006e0533fe1c", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2EnvironmentOptions", "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5", "IUnknown", 11,
     "QueryInterface AddRef Release get_AdditionalBrowserArguments put_AdditionalBrowserArguments get_Language put_Language get_TargetCompatibleBrowserVersion put_TargetCompatibleBrowserVersion get_AllowSingleSignOnUsingOSPrimaryAccount put_AllowSingleSignOnUsingOSPrimaryAccount"},
    {"ICoreWebView2Deferral", "c10e7f7b-b585-46f0-a623-8befbf3e4ee0", "IUnknown", 4,
     "QueryInterface AddRef Release Complete"},
    {"ICoreWebView2WindowCloseRequestedEventHandler", "5c19e9e0-092f-486b-affa-ca8231913039", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2_2", "9e8f0cf8-e670-4b5e-b2bc-73e061e3184c", "ICoreWebView2", 68, ""},
    {"ICoreWebView2NavigationStartingEventHandler", "9adbe429-f36d-432b-9ddc-f8881fbd76e3", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2NavigationStartingEventArgs", "5b495469-e119-438a-9b18-7604f25f2e49", "IUnknown", 10,
     "QueryInterface AddRef Release get_Uri get_IsUserInitiated get_IsRedirected get_RequestHeaders get_Cancel put_Cancel get_NavigationId"},
    {"ICoreWebView2ProcessFailedEventHandler", "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2ProcessFailedEventArgs", "8155a9a4-1474-4a86-8cae-151b0fa6b8ca", "IUnknown", 4,
     "QueryInterface AddRef Release get_ProcessFailedKind"},
    {"ICoreWebView2ProcessFailedEventArgs2", "4dab9422-46fa-4c3e-a5d2-41d2071d3680", "ICoreWebView2ProcessFailedEventArgs", 8,
     "QueryInterface AddRef Release get_ProcessFailedKind get_Reason get_ExitCode get_ProcessDescription get_FrameInfosForFailedProcess"},
    {"ICoreWebView2Controller2", "c979903e-d4ca-4228-92eb-47ee3fa96eab", "ICoreWebView2Controller", 28,
     "QueryInterface AddRef Release get_IsVisible put_IsVisible get_Bounds put_Bounds get_ZoomFactor put_ZoomFactor add_ZoomFactorChanged remove_ZoomFactorChanged SetBoundsAndZoomFactor MoveFocus add_MoveFocusRequested remove_MoveFocusRequested add_GotFocus remove_GotFocus add_LostFocus remove_LostFocus add_AcceleratorKeyPressed remove_AcceleratorKeyPressed get_ParentWindow put_ParentWindow NotifyParentWindowPositionChanged Close get_CoreWebView2 get_DefaultBackgroundColor put_DefaultBackgroundColor"},
    {"ICoreWebView2Controller3", "f9614724-5d2b-41dc-aef7-73d62b51543b", "ICoreWebView2Controller2", 36,
     "QueryInterface AddRef Release get_IsVisible put_IsVisible get_Bounds put_Bounds get_ZoomFactor put_ZoomFactor add_ZoomFactorChanged remove_ZoomFactorChanged SetBoundsAndZoomFactor MoveFocus add_MoveFocusRequested remove_MoveFocusRequested add_GotFocus remove_GotFocus add_LostFocus remove_LostFocus add_AcceleratorKeyPressed remove_AcceleratorKeyPressed get_ParentWindow put_ParentWindow NotifyParentWindowPositionChanged Close get_CoreWebView2 get_DefaultBackgroundColor put_DefaultBackgroundColor get_RasterizationScale put_RasterizationScale get_ShouldDetectMonitorScaleChanges put_ShouldDetectMonitorScaleChanges add_RasterizationScaleChanged remove_RasterizationScaleChanged get_BoundsMode put_BoundsMode"},
    {"ICoreWebView2Controller4", "97d418d5-a426-4e49-a151-e1a10f327d9e", "ICoreWebView2Controller3", 38,
     "QueryInterface AddRef Release get_IsVisible put_IsVisible get_Bounds put_Bounds get_ZoomFactor put_ZoomFactor add_ZoomFactorChanged remove_ZoomFactorChanged SetBoundsAndZoomFactor MoveFocus add_MoveFocusRequested remove_MoveFocusRequested add_GotFocus remove_GotFocus add_LostFocus remove_LostFocus add_AcceleratorKeyPressed remove_AcceleratorKeyPressed get_ParentWindow put_ParentWindow NotifyParentWindowPositionChanged Close get_CoreWebView2 get_DefaultBackgroundColor put_DefaultBackgroundColor get_RasterizationScale put_RasterizationScale get_ShouldDetectMonitorScaleChanges put_ShouldDetectMonitorScaleChanges add_RasterizationScaleChanged remove_RasterizationScaleChanged get_BoundsMode put_BoundsMode get_AllowExternalDrop put_AllowExternalDrop"},
    {"ICoreWebView2Settings2", "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a", "ICoreWebView2Settings", 23,
     "QueryInterface AddRef Release get_IsScriptEnabled put_IsScriptEnabled get_IsWebMessageEnabled put_IsWebMessageEnabled get_AreDefaultScriptDialogsEnabled put_AreDefaultScriptDialogsEnabled get_IsStatusBarEnabled put_IsStatusBarEnabled get_AreDevToolsEnabled put_AreDevToolsEnabled get_AreDefaultContextMenusEnabled put_AreDefaultContextMenusEnabled get_AreHostObjectsAllowed put_AreHostObjectsAllowed get_IsZoomControlEnabled put_IsZoomControlEnabled get_IsBuiltInErrorPageEnabled put_IsBuiltInErrorPageEnabled get_UserAgent put_UserAgent"},
    {"ICoreWebView2Settings3", "fdb5ab74-af33-4854-84f0-0a631deb5eba", "ICoreWebView2Settings2", 25,
     "QueryInterface AddRef Release get_IsScriptEnabled put_IsScriptEnabled get_IsWebMessageEnabled put_IsWebMessageEnabled get_AreDefaultScriptDialogsEnabled put_AreDefaultScriptDialogsEnabled get_IsStatusBarEnabled put_IsStatusBarEnabled get_AreDevToolsEnabled put_AreDevToolsEnabled get_AreDefaultContextMenusEnabled put_AreDefaultContextMenusEnabled get_AreHostObjectsAllowed put_AreHostObjectsAllowed get_IsZoomControlEnabled put_IsZoomControlEnabled get_IsBuiltInErrorPageEnabled put_IsBuiltInErrorPageEnabled get_UserAgent put_UserAgent get_AreBrowserAcceleratorKeysEnabled put_AreBrowserAcceleratorKeysEnabled"},
    {"ICoreWebView2Settings4", "cb56846c-4168-4d53-b04f-03b6d6796ff2", "ICoreWebView2Settings3", 29,
     "QueryInterface AddRef Release get_IsScriptEnabled put_IsScriptEnabled get_IsWebMessageEnabled put_IsWebMessageEnabled get_AreDefaultScriptDialogsEnabled put_AreDefaultScriptDialogsEnabled get_IsStatusBarEnabled put_IsStatusBarEnabled get_AreDevToolsEnabled put_AreDevToolsEnabled get_AreDefaultContextMenusEnabled put_AreDefaultContextMenusEnabled get_AreHostObjectsAllowed put_AreHostObjectsAllowed get_IsZoomControlEnabled put_IsZoomControlEnabled get_IsBuiltInErrorPageEnabled put_IsBuiltInErrorPageEnabled get_UserAgent put_UserAgent get_AreBrowserAcceleratorKeysEnabled put_AreBrowserAcceleratorKeysEnabled get_IsPasswordAutosaveEnabled put_IsPasswordAutosaveEnabled get_IsGeneralAutofillEnabled put_IsGeneralAutofillEnabled"},
    {"ICoreWebView2Settings5", "183e7052-1d03-43a0-ab99-98e043b66b39", "ICoreWebView2Settings4", 31,
     "QueryInterface AddRef Release get_IsScriptEnabled put_IsScriptEnabled get_IsWebMessageEnabled put_IsWebMessageEnabled get_AreDefaultScriptDialogsEnabled put_AreDefaultScriptDialogsEnabled get_IsStatusBarEnabled put_IsStatusBarEnabled get_AreDevToolsEnabled put_AreDevToolsEnabled get_AreDefaultContextMenusEnabled put_AreDefaultContextMenusEnabled get_AreHostObjectsAllowed put_AreHostObjectsAllowed get_IsZoomControlEnabled put_IsZoomControlEnabled get_IsBuiltInErrorPageEnabled put_IsBuiltInErrorPageEnabled get_UserAgent put_UserAgent get_AreBrowserAcceleratorKeysEnabled put_AreBrowserAcceleratorKeysEnabled get_IsPasswordAutosaveEnabled put_IsPasswordAutosaveEnabled get_IsGeneralAutofillEnabled put_IsGeneralAutofillEnabled get_IsPinchZoomEnabled put_IsPinchZoomEnabled"},
    {"ICoreWebView2ContentLoadingEventHandler", "364471e7-f2be-4910-bdba-d72077d51c4b", "IUnknown", 4,
     "QueryInterface AddRef Release Invoke"},
    {"ICoreWebView2ContentLoadingEventArgs", "0c8a1275-9b6b-4901-87ad-70df25bafa6e", "IUnknown", 5,
     "QueryInterface AddRef Release get_IsErrorPage get_NavigationId"},
};

}  // namespace tally::shell::webview2::facts
