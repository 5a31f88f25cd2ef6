#include "shell/webview2/window.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/commands/commands.h"
#include "lib/log/log.h"
#include "lib/startup/startup.h"
#include "shell/webview2/com.h"
#include "shell/webview2/dialogs.h"
#include "shell/webview2/interfaces.h"
#include "shell/webview2/loader.h"

namespace tally::shell::webview2 {
namespace {

constexpr wchar_t kWindowClass[] = L"TallyDeskWindow";
constexpr std::string_view kLogTarget = "tally_desk_lib::shell::webview2";
// The application icon group of the program's resources.
constexpr WORD kIconGroup = 32512;
// Posted to the window (or, before it exists, to the thread): run the dispatched tasks.
constexpr UINT kRunDispatched = WM_APP + 1;

// The effective DPI of a monitor (96 at 100%), from the system's per-monitor query
// where it has one (Windows 8.1 on), else the screen's DPI. What the system reports
// depends on the process's DPI awareness, set at program start.
UINT monitor_dpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    auto get_dpi = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    if (get_dpi == nullptr || FAILED(get_dpi(monitor, kEffectiveDpi, &dpi_x, &dpi_y))) {
      dpi_x = 0;
    }
    FreeLibrary(shcore);
  }
  if (dpi_x == 0) {
    HDC screen = GetDC(nullptr);
    dpi_x = screen != nullptr ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 96;
    if (screen != nullptr) {
      ReleaseDC(nullptr, screen);
    }
  }
  return dpi_x > 0 ? dpi_x : 96;
}

// A system metric at `dpi`: GetSystemMetricsForDpi where the system has it
// (Windows 10 1607 on), else the metric at the system's own DPI.
int metric_for_dpi(int index, UINT dpi) {
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
  static const auto for_dpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  return for_dpi != nullptr ? for_dpi(index, dpi) : GetSystemMetrics(index);
}

// The big and small icons of the window at `dpi`.
struct WindowIcons {
  HICON big = nullptr;
  HICON little = nullptr;  // "small" is a macro of the system headers
};

// The program's icon group at the system's icon sizes for `dpi` (32 and 16 pixels at
// 100%, 48 and 24 at 150%), each picked by the system from the group's images; none
// when the module carries no icon group.
WindowIcons icons_for_dpi(HINSTANCE instance, UINT dpi) {
  const auto load = [&](int width_metric, int height_metric) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                         metric_for_dpi(width_metric, dpi), metric_for_dpi(height_metric, dpi),
                                         LR_DEFAULTCOLOR));
  };
  return {load(SM_CXICON, SM_CYICON), load(SM_CXSMICON, SM_CYSMICON)};
}

// An icon from 8-bit RGBA pixels, rows from the top.
HICON icon_from_rgba(const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) {
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];  // blue
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];  // red
    out[i + 3] = icon.rgba[i + 3];
  }
  // The alpha channel decides what shows; the mask is all zeros (nothing inverted).
  const std::vector<std::uint8_t> zeros(((icon.width + 15) / 16 * 2) * std::size_t{icon.height}, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON made = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return made;
}

// The path of an https request to the page's origin, without query and fragment,
// still percent-encoded; none for any other address.
std::optional<std::string> page_path(std::wstring_view uri) {
  const std::wstring_view origin = kPageOrigin;
  if (uri.size() < origin.size() || _wcsnicmp(uri.data(), origin.data(), origin.size()) != 0) {
    return std::nullopt;
  }
  std::wstring_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != L'/') {
    return std::nullopt;  // another host that starts with ours
  }
  rest = rest.substr(0, rest.find_first_of(L"?#"));
  return rest.empty() ? std::string("/") : from_wide(rest);
}

// What the runtime says failed, as the log names it.
std::string process_failed_kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "page process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "page process not responding";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return "frame process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      return "utility process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
      return "sandbox helper process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      return "GPU process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
      return "plug-in process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
      return "plug-in broker process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
      return "unknown process exited";
    default:
      return fmt::format("process failure of kind {}", kind);
  }
}

class WebView2Backend final : public Backend {
 public:
  WebView2Backend() : thread_(GetCurrentThreadId()) {}
  ~WebView2Backend() override {
    close_web_view();
    if (HWND window = window_.load(); window != nullptr) {
      DestroyWindow(window);
    }
    destroy_icons(icons_);
    destroy_icons(class_icons_);
    if (ole_ready_) {
      OleUninitialize();
    }
  }

 protected:
  std::expected<void, std::string> initialize_impl() override {
    // A single-threaded apartment initialised for OLE: drag and drop onto the web
    // view and the shell's file dialogs need OLE, not only COM.
    const HRESULT hr = OleInitialize(nullptr);
    if (FAILED(hr)) {
      return std::unexpected(hresult_text("Initialising OLE on the window's thread", hr));
    }
    ole_ready_ = true;
    // Without a runtime the program ends before it shows a window.
    auto runtime = find_runtime();
    if (!runtime) {
      return std::unexpected(std::move(runtime.error()));
    }
    runtime_ = std::move(*runtime);
    return {};
  }

  std::expected<void, std::string> create_window_impl(const WindowSettings& settings,
                                                      const WindowIcon& icon) override {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    default_icon_ = icon;
    // The monitor the window opens on (the primary one) and its scale.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const UINT dpi = monitor_dpi(monitor);
    const double scale = dpi / 96.0;
    class_icons_ = load_icons(dpi);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &WebView2Backend::window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = class_icons_.big;
    window_class.hIconSm = class_icons_.little;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return std::unexpected(hresult_text("Registering the window class", HRESULT_FROM_WIN32(GetLastError())));
    }

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (settings.resizable) {
      style |= WS_THICKFRAME;
    }
    if (settings.maximizable) {
      style |= WS_MAXIMIZEBOX;
    }
    if (settings.minimizable) {
      style |= WS_MINIMIZEBOX;
    }
    DWORD ex_style = settings.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (settings.always_on_top) {
      ex_style |= WS_EX_TOPMOST;
    }

    // The client area is the logical size times the monitor's scale factor; the
    // frame is added around it, and the whole is centred on the work area.
    RECT frame{0, 0, static_cast<LONG>(std::lround(settings.width * scale)),
               static_cast<LONG>(std::lround(settings.height * scale))};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    if (settings.centered) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(monitor, &info);
      const RECT& work = info.rcWork;
      x = work.left + (work.right - work.left - width) / 2;
      y = work.top + (work.bottom - work.top - height) / 2;
    }
    // Published once made: other threads read it to wake the window's thread.
    HWND window = CreateWindowExW(ex_style, kWindowClass, to_wide(settings.title).c_str(), style, x, y, width,
                                  height, nullptr, nullptr, instance, this);
    if (window == nullptr) {
      return std::unexpected(hresult_text("Creating the window", HRESULT_FROM_WIN32(GetLastError())));
    }
    window_.store(window);
    set_window_icons(window, dpi);
    // Work dispatched before the window existed went to the thread; it follows now.
    PostMessageW(window, kRunDispatched, 0, 0);
    if (settings.visible) {
      ShowWindow(window, settings.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
      UpdateWindow(window);
      if (settings.focused) {
        SetForegroundWindow(window);
      }
    }
    return {};
  }

  std::expected<void, std::string> create_web_view_impl(const WindowSettings& settings, WebViewSetup setup) override {
    if (window() == nullptr) {
      return std::unexpected("The web view needs its window first");
    }
    setup_ = std::move(setup);
    auto folder = user_data_folder(setup_.identifier);
    if (!folder) {
      return std::unexpected(folder.error());
    }

    // The environment, then the controller: both arrive through the message loop.
    // What the handlers fill in is shared with them, so a late call after a failed
    // start finds it still there.
    struct Created {
      std::optional<HRESULT> environment_done;
      ComPtr<ICoreWebView2Environment> environment;
      std::optional<HRESULT> controller_done;
      ComPtr<ICoreWebView2Controller> controller;
    };
    auto created = std::make_shared<Created>();
    auto environment_handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [created](HRESULT error, ICoreWebView2Environment* made) {
          created->environment_done = error;
          created->environment = ComPtr<ICoreWebView2Environment>::share(made);
          return S_OK;
        });
    if (auto started = start_environment(runtime_, *folder, environment_handler); !started) {
      return std::unexpected(started.error());
    }
    // Closing the window while the web view is being made is the user ending the
    // program, not a failure: what is left is skipped and the event loop, which finds
    // the quit message again, ends the process normally.
    if (!pump_until([&] { return created->environment_done.has_value(); })) {
      return {};
    }
    if (FAILED(*created->environment_done) || !created->environment) {
      return std::unexpected(hresult_text("Creating the WebView2 environment",
                                          FAILED(*created->environment_done) ? *created->environment_done : E_FAIL));
    }
    environment_ = created->environment;
    // Which runtime the page runs in, for reports from the field: the version the
    // loader found, else the one the environment tells.
    std::string version = runtime_.version;
    if (version.empty()) {
      CoTaskString told;
      if (SUCCEEDED(environment_->get_BrowserVersionString(told.put())) && !told.empty()) {
        version = from_wide(told.text());
      }
    }
    log::info(kLogTarget, "WebView2 runtime {}, through {}", version.empty() ? "of unknown version" : version,
              runtime_.route);

    auto controller_handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [created](HRESULT error, ICoreWebView2Controller* made) {
          created->controller_done = error;
          created->controller = ComPtr<ICoreWebView2Controller>::share(made);
          return S_OK;
        });
    if (const HRESULT hr = environment_->CreateCoreWebView2Controller(window(), controller_handler.get()); FAILED(hr)) {
      return std::unexpected(hresult_text("Creating the web view", hr));
    }
    if (!pump_until([&] { return created->controller_done.has_value(); })) {
      return {};
    }
    if (FAILED(*created->controller_done) || !created->controller) {
      return std::unexpected(hresult_text("Creating the web view",
                                          FAILED(*created->controller_done) ? *created->controller_done : E_FAIL));
    }
    controller_ = created->controller;
    if (const HRESULT hr = controller_->get_CoreWebView2(web_view_.put()); FAILED(hr) || !web_view_) {
      return std::unexpected(hresult_text("Reaching the web view", FAILED(hr) ? hr : E_FAIL));
    }

    if (auto configured = configure(settings); !configured) {
      return configured;
    }
    take_file_drops(settings);
    if (auto added = add_scripts(); !added || window() == nullptr) {
      return added;  // a failure, or the window closed meanwhile
    }
    if (auto handlers = add_handlers(); !handlers) {
      return handlers;
    }
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    if (settings.focused) {
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    return {};
  }

  void load_page_impl(std::string_view page) override {
    if (web_view_) {
      web_view_->Navigate((std::wstring(kPageOrigin) + L"/" + to_wide(page)).c_str());
    }
  }

  int run_impl() override {
    MSG message{};
    while (!end_code_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == kRunDispatched) {
        run_dispatched();
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return end_code_.value_or(static_cast<int>(message.wParam));
  }

  void post_to_page_impl(std::string_view json_message) override {
    if (web_view_) {
      web_view_->PostWebMessageAsJson(to_wide(json_message).c_str());
    }
  }

  // Nothing in the shell runs scripts in the page; the runtime's script call is not
  // among the interfaces this backend declares.
  void evaluate_script_impl(std::string_view) override {}

  // Any thread.
  void wake_impl() override {
    HWND window = window_.load();
    if (window == nullptr || !PostMessageW(window, kRunDispatched, 0, 0)) {
      PostThreadMessageW(thread_, kRunDispatched, 0, 0);
    }
  }

  // A dialog that fails reaches the page as a failure, never as a cancel.
  void show_open_dialog_impl(const OpenDialogRequest& request, PathChosen done) override {
    done(webview2::show_open_dialog(window(), request));
  }

  void show_save_dialog_impl(const SaveDialogRequest& request, PathChosen done) override {
    done(webview2::show_save_dialog(window(), request));
  }

  void show_message_impl(const MessageRequest& request, MessageAnswered done) override {
    done(show_message_box(window(), request));
  }

  void read_clipboard_text_impl(ClipboardRead done) override { done(read_clipboard_text()); }

  std::expected<void, std::string> open_url_impl(std::string_view url) override {
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(window(), L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
      return std::unexpected(fmt::format("Failed to open url {}: ShellExecute error {}", url, result));
    }
    return {};
  }

  std::expected<void, std::string> show_in_folder_impl(std::string_view path) override {
    if (auto shown = commands::show_in_folder(path); !shown) {
      return std::unexpected(std::move(shown.error()));
    }
    return {};
  }

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
      return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
      case kRunDispatched:
        self->run_dispatched();
        return 0;
      case WM_SIZE:
        self->fit_web_view();
        return 0;
      case 0x02E0: {  // WM_DPICHANGED: moved to a monitor of another scale
        self->set_window_icons(window, HIWORD(wparam));
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_DROPFILES:
        refuse_dropped_files(reinterpret_cast<HDROP>(wparam));
        return 0;
      case WM_MOVE:
        if (self->controller_) {
          self->controller_->NotifyParentWindowPositionChanged();
        }
        break;
      case WM_SETFOCUS:
        if (self->controller_) {
          self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        break;
      case WM_DESTROY:
        // Closing the one window ends the application.
        self->close_web_view();
        self->window_.store(nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Runs the message loop until `done` says so; false when the loop ends (the window
  // closed, the thread told to quit) before. The quit message is posted again, so the
  // event loop ends at once with its code.
  template <class Done>
  bool pump_until(Done done) {
    MSG message;
    while (!done()) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) {
          PostQuitMessage(static_cast<int>(message.wParam));
        }
        return false;
      }
      if (message.hwnd == nullptr && message.message == kRunDispatched) {
        run_dispatched();
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return true;
  }

  std::expected<void, std::string> configure(const WindowSettings& settings) {
    ComPtr<ICoreWebView2Settings> web_settings;
    if (const HRESULT hr = web_view_->get_Settings(web_settings.put()); FAILED(hr) || !web_settings) {
      return std::unexpected(hresult_text("Reading the web view's settings", FAILED(hr) ? hr : E_FAIL));
    }
    web_settings->put_IsScriptEnabled(settings.javascript ? TRUE : FALSE);
    web_settings->put_IsWebMessageEnabled(TRUE);
    // No developer tools in the shipped program: from their console any script
    // could call every command of the page.
    web_settings->put_AreDevToolsEnabled(FALSE);
    // Off turns the keyboard (and wheel) zoom shortcuts off.
    web_settings->put_IsZoomControlEnabled(settings.zoom_hotkeys ? TRUE : FALSE);
    return {};
  }

  // The bridge scripts, in order, each confirmed before the next is added, so that
  // all of them are in place before the page loads.
  std::expected<void, std::string> add_scripts() {
    for (std::string_view script : setup_.document_start_scripts) {
      auto added = std::make_shared<std::optional<HRESULT>>();
      auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [added](HRESULT error, LPCWSTR) {
            *added = error;
            return S_OK;
          });
      if (const HRESULT hr = web_view_->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), handler.get());
          FAILED(hr)) {
        return std::unexpected(hresult_text("Adding the bridge script", hr));
      }
      if (!pump_until([&] { return added->has_value(); })) {
        return {};  // the window was closed: nothing is left to add scripts to
      }
      if (FAILED(**added)) {
        return std::unexpected(hresult_text("Adding the bridge script", **added));
      }
    }
    return {};
  }

  std::expected<void, std::string> add_handlers() {
    EventRegistrationToken token{};
    auto on_resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); });
    if (const HRESULT hr = web_view_->add_WebResourceRequested(on_resource.get(), &token); FAILED(hr)) {
      return std::unexpected(hresult_text("Registering the page-file handler", hr));
    }
    // The page's origin is served from memory; every other address is refused, so
    // the web view never shows anything but the page.
    for (const std::wstring& filter : {std::wstring(kPageOrigin) + L"/*", std::wstring(L"*")}) {
      if (const HRESULT hr =
              web_view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
          FAILED(hr)) {
        return std::unexpected(hresult_text("Registering the page-file filter", hr));
      }
    }

    auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return receive(args); });
    if (const HRESULT hr = web_view_->add_WebMessageReceived(on_message.get(), &message_token_); FAILED(hr)) {
      return std::unexpected(hresult_text("Registering the page-message handler", hr));
    }
    has_message_token_ = true;

    // The web view shows the page and nothing else: a navigation to another address
    // (a link, a script, a dropped file) is cancelled. The page's own address stays
    // allowed, a reload included.
    auto on_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (args == nullptr) {
            return E_POINTER;
          }
          CoTaskString uri;
          if (SUCCEEDED(args->get_Uri(uri.put())) && page_path(uri.text())) {
            return S_OK;
          }
          log::info(kLogTarget, "Refused a navigation away from the page to {}", from_wide(uri.text()));
          return args->put_Cancel(TRUE);
        });
    if (const HRESULT hr = web_view_->add_NavigationStarting(on_navigation.get(), &token); FAILED(hr)) {
      return std::unexpected(hresult_text("Registering the navigation handler", hr));
    }

    // A new document begins (the first, a reload, the reload after a failure),
    // before any of its scripts runs.
    auto on_content = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
          ++document_;
          if (setup_.on_document_start) {
            setup_.on_document_start();
          }
          return S_OK;
        });
    if (const HRESULT hr = web_view_->add_ContentLoading(on_content.get(), &token); FAILED(hr)) {
      return std::unexpected(hresult_text("Registering the document handler", hr));
    }

    auto on_failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          if (args == nullptr) {
            return E_POINTER;
          }
          COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
          if (FAILED(args->get_ProcessFailedKind(&kind))) {
            kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
          }
          dispatch([this, kind] { process_failed(kind); });
          return S_OK;
        });
    if (const HRESULT hr = web_view_->add_ProcessFailed(on_failed.get(), &token); FAILED(hr)) {
      return std::unexpected(hresult_text("Registering the process-failure handler", hr));
    }

    // The page opens no windows of its own: links go through the opener service.
    auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          return args != nullptr ? args->put_Handled(TRUE) : E_POINTER;
        });
    if (const HRESULT hr = web_view_->add_NewWindowRequested(on_new_window.get(), &token); FAILED(hr)) {
      return std::unexpected(hresult_text("Registering the new-window handler", hr));
    }
    return {};
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr || !environment_) {
      return E_POINTER;
    }
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) {
      return E_FAIL;
    }
    CoTaskString uri;
    if (FAILED(request->get_Uri(uri.put()))) {
      return E_FAIL;
    }
    const std::optional<std::string> path = page_path(uri.text());
    std::optional<PageFile> file =
        path && setup_.serve_page_file ? setup_.serve_page_file(*path) : std::optional<PageFile>();
    ComPtr<IStream> body;
    int status = path ? 404 : 403;
    const wchar_t* reason = path ? L"Not Found" : L"Forbidden";
    std::wstring headers;
    if (file) {
      body = ComPtr<IStream>::adopt(SHCreateMemStream(file->body.data(), static_cast<UINT>(file->body.size())));
      if (!body) {
        return E_OUTOFMEMORY;
      }
      status = 200;
      reason = L"OK";
      headers = L"Content-Type: " + to_wide(file->media_type);
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (const HRESULT hr =
            environment_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(), response.put());
        FAILED(hr) || !response) {
      return FAILED(hr) ? hr : E_FAIL;
    }
    return args->put_Response(response.get());
  }

  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr) {
      return E_POINTER;
    }
    // Only the page we serve may call the host.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put())) || !page_path(source.text())) {
      return S_OK;
    }
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.empty()) {
      return S_OK;  // not a text: not a message of the bridge
    }
    // Served from the window's own loop once this handler has returned to the
    // runtime: a command may show a dialog or wait for a child process, which must
    // not happen with the runtime's event handler on the stack. A message still
    // queued when a new document begins came from the page that is gone.
    dispatch([this, message = from_wide(text.text()), document = document_]() mutable {
      if (document == document_ && setup_.on_page_message) {
        setup_.on_page_message(std::move(message));
      }
    });
    return S_OK;
  }

  // The runtime's process failed. Served from the window's own loop, as the page's
  // messages are.
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const std::string what = process_failed_kind_name(kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // The web view is gone for good: the program ends as after a fatal start-up
      // failure rather than leave a blank window behind.
      log::error(kLogTarget, "The web view failed ({}); the program ends", what);
      const std::string report =
          fmt::format("{}: the web view failed ({})\n", startup::kApplicationFailure, what);
      (void)std::fwrite(report.data(), 1, report.size(), stderr);
      (void)std::fflush(stderr);
      end_code_ = startup::kFatalExitCode;
      PostQuitMessage(startup::kFatalExitCode);
      return;
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      // A fresh page starts again at its first step.
      log::warn(kLogTarget, "The web view failed ({}); the page is reloaded", what);
      if (web_view_) {
        web_view_->Reload();
      }
      return;
    }
    log::warn(kLogTarget, "The web view failed ({}); the page goes on", what);
  }

  // Files dropped on the window are the window's (its native handling is on): the
  // web view does not take them, so a drop never replaces the page. A runtime
  // without that setting still has its navigation refused.
  void take_file_drops(const WindowSettings& settings) {
    if (!settings.file_drop) {
      return;
    }
    DragAcceptFiles(window(), TRUE);
    if (auto drops = controller_.query<ICoreWebView2Controller4>()) {
      drops->put_AllowExternalDrop(FALSE);
    }
  }

  static void refuse_dropped_files(HDROP drop) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
      log::info(kLogTarget, "A file dropped on the window is not opened: {}", from_wide(path));
    }
    DragFinish(drop);
  }

  void fit_web_view() {
    if (HWND window = this->window(); controller_ && window != nullptr) {
      RECT client{};
      GetClientRect(window, &client);
      controller_->put_Bounds(client);
    }
  }

  void close_web_view() {
    if (web_view_ && has_message_token_) {
      web_view_->remove_WebMessageReceived(message_token_);
      has_message_token_ = false;
    }
    web_view_.reset();
    if (controller_) {
      controller_->Close();
      controller_.reset();
    }
    environment_.reset();
  }

  std::expected<std::string, std::string> read_clipboard_text() {
    if (!OpenClipboard(window())) {
      return std::unexpected(hresult_text("Opening the clipboard", HRESULT_FROM_WIN32(GetLastError())));
    }
    std::expected<std::string, std::string> text = std::unexpected("The clipboard holds no text");
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < capacity && units[length] != L'\0') {
          ++length;
        }
        text = from_wide(std::wstring_view(units, length));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return text;
  }

  // The window's thread reads the window directly; other threads only to post to it.
  HWND window() const { return window_.load(); }

  // The icon group at `dpi`, or (in a module without one) the default window icon.
  WindowIcons load_icons(UINT dpi) const {
    WindowIcons icons = icons_for_dpi(GetModuleHandleW(nullptr), dpi);
    if (icons.big == nullptr) {
      icons.big = icon_from_rgba(default_icon_);
    }
    if (icons.little == nullptr) {
      icons.little = icon_from_rgba(default_icon_);
    }
    return icons;
  }

  // The window's big and small icons for `dpi`; the ones they replace are destroyed.
  void set_window_icons(HWND window, UINT dpi) {
    const WindowIcons previous = icons_;
    icons_ = load_icons(dpi);
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons_.big));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons_.little));
    destroy_icons(previous);
  }

  static void destroy_icons(const WindowIcons& icons) {
    for (HICON icon : {icons.big, icons.little}) {
      if (icon != nullptr) {
        DestroyIcon(icon);
      }
    }
  }

  DWORD thread_;
  bool ole_ready_ = false;
  Runtime runtime_;
  std::atomic<HWND> window_{nullptr};
  WindowIcon default_icon_;
  WindowIcons class_icons_;  // the window class's, for the life of the backend
  WindowIcons icons_;        // the window's own, for its current monitor
  WebViewSetup setup_;
  // Counts the documents the web view has begun; a page message is served only to
  // the document that sent it.
  std::uint64_t document_ = 0;
  // Set when the event loop is to end with this code whatever else is queued.
  std::optional<int> end_code_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  EventRegistrationToken message_token_{};
  bool has_message_token_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_webview2_backend() { return std::make_unique<WebView2Backend>(); }

}  // namespace tally::shell::webview2
