// The calls that keep input on the tax program's window: which window is at a
// point, which is in front, and taking a window in and out of always-on-top.
#include <gtest/gtest.h>

#include "test_support.h"

namespace tally::platform::win32::testing {
namespace {

// A visible top-level window with a child control that fills it.
struct TopWindow {
  TopWindow(int left, int top, DWORD ex_style) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TallyStackingTestWindow";
    RegisterClassW(&window_class);  // fails harmlessly the second time
    hwnd = CreateWindowExW(ex_style, window_class.lpszClassName, L"stacking", WS_POPUP | WS_VISIBLE, left, top, 200,
                           150, nullptr, nullptr, window_class.hInstance, nullptr);
    child = CreateWindowExW(0, L"STATIC", L"child", WS_CHILD | WS_VISIBLE, 0, 0, 200, 150, hwnd, nullptr,
                            window_class.hInstance, nullptr);
  }
  ~TopWindow() { DestroyWindow(hwnd); }
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;
  Hwnd id() const { return reinterpret_cast<Hwnd>(hwnd); }
  bool topmost() const { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

  HWND hwnd = nullptr;
  HWND child = nullptr;
};

TEST(Stacking, PointsForegroundAndAlwaysOnTop) {
  // Two overlapping windows: `low` from 100,100, `high` (always on top) from 200,150.
  TopWindow low(100, 100, 0);
  TopWindow high(200, 150, WS_EX_TOPMOST);
  ASSERT_NE(low.hwnd, nullptr);
  ASSERT_NE(high.hwnd, nullptr);
  ASSERT_NE(low.child, nullptr);

  // Over a child control the answer is the top-level window, not the control.
  EXPECT_EQ(windows().window_from_point(120, 120), low.id());
  // Where they overlap, the always-on-top window is in front even when the other
  // one is brought forward.
  windows().set_foreground_window(low.id());
  EXPECT_EQ(windows().window_from_point(250, 200), high.id());

  // Out of always-on-top, the window brought forward covers it.
  EXPECT_TRUE(high.topmost());
  ASSERT_TRUE(windows().set_window_topmost(high.id(), false));
  EXPECT_FALSE(high.topmost());
  SetWindowPos(low.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(windows().window_from_point(250, 200), low.id());
  ASSERT_TRUE(windows().set_window_topmost(high.id(), true));
  EXPECT_TRUE(high.topmost());
  EXPECT_EQ(windows().window_from_point(250, 200), high.id());

  // Nowhere near either window: not one of ours.
  const Hwnd elsewhere = windows().window_from_point(5000, 5000);
  EXPECT_NE(elsewhere, low.id());
  EXPECT_NE(elsewhere, high.id());

  EXPECT_EQ(windows().current_process_id(), GetCurrentProcessId());
  EXPECT_EQ(windows().get_window_thread_process_id(low.id()), windows().current_process_id());
  EXPECT_EQ(windows().get_foreground_window(), reinterpret_cast<Hwnd>(GetForegroundWindow()));
}

}  // namespace
}  // namespace tally::platform::win32::testing
