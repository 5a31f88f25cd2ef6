// Display scaling: the program's click lands on an element's centre, as UI
// Automation gives it in physical pixels, when the system runs at 150%.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/win32/dpi.h"
#include "test_support.h"

namespace tally::platform::win32::testing {
namespace {

// Sets the system DPI that processes started from now on run at (Wine reads it at
// a process's start), and puts the earlier value back at the end.
class SystemDpi {
 public:
  explicit SystemDpi(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_CONFIG, L"Software\\Fonts", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
           ERROR_SUCCESS;
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
           ERROR_SUCCESS;
  }
  SystemDpi(const SystemDpi&) = delete;
  SystemDpi& operator=(const SystemDpi&) = delete;
  ~SystemDpi() {
    if (key_ == nullptr) {
      return;
    }
    if (had_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_ = false;
  bool set_ = false;
};

// A window of this (unscaled) process that records where it is clicked.
class TargetWindow {
 public:
  static constexpr int kLeft = 600;
  static constexpr int kTop = 400;
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 200;

  TargetWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TallyDpiTargetWindow";
    RegisterClassW(&window_class);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"target", WS_POPUP | WS_VISIBLE, kLeft,
                            kTop, kWidth, kHeight, nullptr, nullptr, window_class.hInstance, nullptr);
    SetForegroundWindow(hwnd_);
    pump();
    clicked_ = false;
  }
  TargetWindow(const TargetWindow&) = delete;
  TargetWindow& operator=(const TargetWindow&) = delete;
  ~TargetWindow() { DestroyWindow(hwnd_); }

  bool valid() const { return hwnd_ != nullptr; }

  // Handles messages until the click arrives or `timeout_ms` passes.
  bool wait_for_click(DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!clicked_) {
      pump();
      const ULONGLONG now = GetTickCount64();
      if (clicked_ || now >= deadline) {
        break;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
    return clicked_;
  }

  static inline bool clicked_ = false;
  static inline POINT at_{};

 private:
  static void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LBUTTONDOWN && !clicked_) {
      at_ = POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      clicked_ = true;
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
};

TEST(DisplayScaling, AClickAtAnElementsCentreLandsThereAt150Percent) {
  TargetWindow target;
  ASSERT_TRUE(target.valid());
  const std::filesystem::path helper = helper_path().parent_path() / "tally_win32_dpi_helper.exe";
  TempDir scratch{"tally-win32-dpi"};
  const std::filesystem::path out = scratch.path() / "dpi.txt";
  // The centre in physical pixels, as UI Automation reports an element's rectangle.
  const int x = TargetWindow::kLeft + TargetWindow::kWidth / 2;
  const int y = TargetWindow::kTop + TargetWindow::kHeight / 2;
  std::uint32_t exit_code = 99;
  {
    SystemDpi scaled(144);
    ASSERT_TRUE(scaled.set());
    auto ran = windows().run_process(
        ChildProcess{utf8_path(helper), {std::to_string(x), std::to_string(y), utf8_path(out)}, {}});
    ASSERT_TRUE(ran) << ran.error().message();
    exit_code = *ran;
  }
  ASSERT_EQ(exit_code, 0u);
  std::istringstream report(test_support::read_file_text(out));
  int dpi = 0;
  int process = -1;
  int worker = -1;
  report >> dpi >> process >> worker;
  // The child did run scaled, and aware of it on every thread.
  EXPECT_EQ(dpi, 144);
  // Per monitor (Wine does not tell v2 from v1).
  EXPECT_GE(process, static_cast<int>(DpiAwareness::kPerMonitor));
  EXPECT_GE(worker, static_cast<int>(DpiAwareness::kPerMonitor));

  ASSERT_TRUE(target.wait_for_click(10000)) << "the click missed the element";
  EXPECT_NEAR(TargetWindow::at_.x, TargetWindow::kWidth / 2, 1);
  EXPECT_NEAR(TargetWindow::at_.y, TargetWindow::kHeight / 2, 1);
}

// A thread that did not get the process's awareness is made per-monitor aware
// when it connects to UI Automation, before any rectangle or click.
TEST(DisplayScaling, TheAutomationThreadIsMadePerMonitorAware) {
  DpiAwareness before = DpiAwareness::kPerMonitorV2;
  DpiAwareness after = DpiAwareness::kUnaware;
  std::thread([&] {
    using SetThreadContext = HANDLE(WINAPI*)(HANDLE);
    const auto set_thread = reinterpret_cast<SetThreadContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
    ASSERT_NE(set_thread, nullptr);
    set_thread(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)));  // DPI_AWARENESS_CONTEXT_UNAWARE
    before = thread_dpi_awareness();
    (void)windows().create_uia_automation();  // fails here: no UI Automation under this system
    after = thread_dpi_awareness();
  }).join();
  EXPECT_EQ(before, DpiAwareness::kUnaware);
  EXPECT_TRUE(after == DpiAwareness::kPerMonitor || after == DpiAwareness::kPerMonitorV2);
}

}  // namespace
}  // namespace tally::platform::win32::testing
