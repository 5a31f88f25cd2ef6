#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/errors.h"
#include "test_support.h"

namespace tally::platform::win32::testing {
namespace {

// A window of this thread, made once for the suite (making and destroying windows
// is slow here), that records the mouse and character messages it gets.
class InputWindowTest : public ::testing::Test {
 protected:
  static constexpr int kLeft = 100;
  static constexpr int kTop = 80;

  static void SetUpTestSuite() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TallyInputTestWindow";
    RegisterClassW(&window_class);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"input", WS_POPUP | WS_VISIBLE, kLeft, kTop,
                            200, 150, nullptr, nullptr, window_class.hInstance, nullptr);
  }

  static void TearDownTestSuite() {
    if (hwnd_ != nullptr) {
      DestroyWindow(hwnd_);
      hwnd_ = nullptr;
    }
  }

  void SetUp() override {
    ASSERT_NE(hwnd_, nullptr);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    clicks_.clear();
    chars_.clear();
  }

  // Handles this thread's messages until `done` holds or `timeout_ms` passes.
  template <class Done>
  static bool pump_until(Done done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!done()) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (done()) {
        break;
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
        return false;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
    return true;
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
        clicks_.push_back({message, static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
        return 0;
      case WM_CHAR:
        chars_.push_back(static_cast<char16_t>(wparam));
        return 0;
      default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  struct Click {
    UINT message;
    int x;
    int y;
  };

  static inline HWND hwnd_ = nullptr;
  static inline std::vector<Click> clicks_;
  static inline std::u16string chars_;
};

Input mouse(std::int32_t dx, std::int32_t dy, std::uint32_t flags) {
  Input input;
  input.type = kINPUT_MOUSE;
  input.mouse = MouseInput{dx, dy, 0, flags, 0, 0};
  return input;
}

Input key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  Input input;
  input.type = kINPUT_KEYBOARD;
  input.keyboard = KeyboardInput{vk, scan, flags, 0, 0};
  return input;
}

TEST_F(InputWindowTest, AbsoluteClickArrivesAtThePoint) {
  const std::int64_t width = windows().get_system_metrics(kSM_CXSCREEN);
  const std::int64_t height = windows().get_system_metrics(kSM_CYSCREEN);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  const int x = kLeft + 50;
  const int y = kTop + 60;
  const auto nx = static_cast<std::int32_t>(x * 65535 / width);
  const auto ny = static_cast<std::int32_t>(y * 65535 / height);
  const std::vector<Input> click = {
      mouse(nx, ny, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTDOWN | kMOUSEEVENTF_ABSOLUTE),
      mouse(nx, ny, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTUP | kMOUSEEVENTF_ABSOLUTE),
  };
  ASSERT_EQ(windows().send_input(click, kInputRecordSize), 2u);
  ASSERT_TRUE(pump_until([&] { return clicks_.size() >= 2; }, 10000));
  EXPECT_EQ(clicks_[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(clicks_[1].message, static_cast<UINT>(WM_LBUTTONUP));
  // The normalised coordinates lose at most one pixel.
  EXPECT_NEAR(clicks_[0].x, 50, 1);
  EXPECT_NEAR(clicks_[0].y, 60, 1);
}

TEST_F(InputWindowTest, VirtualDeskClickArrivesAtThePoint) {
  const std::int64_t left = windows().get_system_metrics(kSM_XVIRTUALSCREEN);
  const std::int64_t top = windows().get_system_metrics(kSM_YVIRTUALSCREEN);
  const std::int64_t width = windows().get_system_metrics(kSM_CXVIRTUALSCREEN);
  const std::int64_t height = windows().get_system_metrics(kSM_CYVIRTUALSCREEN);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  // The virtual screen holds the primary one.
  EXPECT_LE(left, 0);
  EXPECT_LE(top, 0);
  EXPECT_GE(width, windows().get_system_metrics(kSM_CXSCREEN));
  const int x = kLeft + 70;
  const int y = kTop + 40;
  const auto nx = static_cast<std::int32_t>((x - left) * 65535 / width);
  const auto ny = static_cast<std::int32_t>((y - top) * 65535 / height);
  const std::uint32_t flags = kMOUSEEVENTF_MOVE | kMOUSEEVENTF_ABSOLUTE | kMOUSEEVENTF_VIRTUALDESK;
  const std::vector<Input> click = {mouse(nx, ny, flags | kMOUSEEVENTF_LEFTDOWN), mouse(nx, ny, flags | kMOUSEEVENTF_LEFTUP)};
  ASSERT_EQ(windows().send_input(click, kInputRecordSize), 2u);
  ASSERT_TRUE(pump_until([&] { return clicks_.size() >= 2; }, 10000));
  EXPECT_NEAR(clicks_[0].x, 70, 1);
  EXPECT_NEAR(clicks_[0].y, 40, 1);
}

TEST(Monitors, APointOnNoMonitorHasNone) {
  EXPECT_NE(windows().monitor_from_point(10, 10), 0u);
  // Where Windows parks a minimized window's contents.
  EXPECT_EQ(windows().monitor_from_point(-32000, -32000), 0u);
}

TEST_F(InputWindowTest, UnicodeKeysArriveAsCharactersSurrogatesIncluded) {
  // "é" and U+1F600 as its surrogate pair: down and up for each unit.
  std::vector<Input> keys;
  for (const char16_t unit : std::u16string(u"\u00E9\U0001F600")) {
    keys.push_back(key(0, unit, kKEYEVENTF_UNICODE));
    keys.push_back(key(0, unit, kKEYEVENTF_UNICODE | kKEYEVENTF_KEYUP));
  }
  ASSERT_EQ(windows().send_input(keys, kInputRecordSize), 6u);
  ASSERT_TRUE(pump_until([&] { return chars_.size() >= 3; }, 10000)) << "got " << chars_.size() << " characters";
  EXPECT_EQ(chars_, u"\u00E9\U0001F600");
}

TEST_F(InputWindowTest, VirtualKeysArriveAsKeys) {
  const std::vector<Input> tab = {key(kVK_TAB, 0, 0), key(kVK_TAB, 0, kKEYEVENTF_KEYUP)};
  ASSERT_EQ(windows().send_input(tab, kInputRecordSize), 2u);
  ASSERT_TRUE(pump_until([&] { return !chars_.empty(); }, 10000));
  EXPECT_EQ(chars_, u"\t");
  // SendInput refuses records of another size and inserts nothing.
  EXPECT_EQ(windows().send_input(tab, kInputRecordSize - 8), 0u);
}

// The sequence the driver uses to put a text on the clipboard.
void put_on_clipboard(const std::u16string& text) {
  std::u16string units = text;
  units.push_back(u'\0');
  const std::size_t bytes = units.size() * sizeof(char16_t);
  auto allocated = windows().global_alloc(kGMEM_MOVEABLE, bytes);
  ASSERT_TRUE(allocated);
  // Ours until the clipboard takes it.
  UniqueHGlobal block(reinterpret_cast<HGLOBAL>(*allocated));
  void* memory = windows().global_lock(*allocated);
  ASSERT_NE(memory, nullptr);
  std::memcpy(memory, units.data(), bytes);
  EXPECT_FALSE(windows().global_unlock(*allocated));
  ASSERT_TRUE(windows().open_clipboard(0));
  EXPECT_TRUE(windows().empty_clipboard());
  const auto set = windows().set_clipboard_data(kCF_UNICODETEXT, *allocated);
  EXPECT_TRUE(windows().close_clipboard());
  ASSERT_TRUE(set) << set.error().hresult;
  block.release();
}

// What another program reads: the units of the CF_UNICODETEXT block, all of them.
std::u16string read_clipboard_units() {
  if (OpenClipboard(nullptr) == FALSE) {
    return u"<cannot open>";
  }
  std::u16string units = u"<no text>";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const SIZE_T size = GlobalSize(data);
    if (const auto* memory = static_cast<const char16_t*>(GlobalLock(data))) {
      units.assign(memory, memory + size / sizeof(char16_t));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return units;
}

TEST(Clipboard, TextRoundTrip) {
  for (const std::u16string& text : {std::u16string(u"a\U0001F600b"), std::u16string()}) {
    put_on_clipboard(text);
    std::u16string expected = text;
    expected.push_back(u'\0');
    // The block may be larger than asked: what counts is the text and its terminator.
    const std::u16string read = read_clipboard_units();
    ASSERT_GE(read.size(), expected.size());
    EXPECT_EQ(read.substr(0, expected.size()), expected);
  }
}

// A pasted value stays out of clipboard history, the cloud clipboard and monitors.
TEST(Clipboard, TextIsMarkedPrivate) {
  put_on_clipboard(u"1234.56");
  ASSERT_NE(OpenClipboard(nullptr), FALSE);
  for (const wchar_t* name :
       {L"ExcludeClipboardContentFromMonitorProcessing", L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"}) {
    SCOPED_TRACE(to_utf8(name));
    const UINT format = RegisterClipboardFormatW(name);
    ASSERT_NE(format, 0u);
    HANDLE data = GetClipboardData(format);
    ASSERT_NE(data, nullptr);
    ASSERT_GE(GlobalSize(data), sizeof(DWORD));
    DWORD value = 1;
    if (const void* memory = GlobalLock(data)) {
      std::memcpy(&value, memory, sizeof value);
      GlobalUnlock(data);
    }
    EXPECT_EQ(value, 0u);
  }
  CloseClipboard();
  EXPECT_EQ(read_clipboard_units(), std::u16string(u"1234.56\0", 8));
}

TEST(Clipboard, FailuresCarryTheLastError) {
  auto block = windows().global_alloc(kGMEM_MOVEABLE, 2);
  ASSERT_TRUE(block);
  // Not opened: the block stays the caller's.
  const auto set = windows().set_clipboard_data(kCF_UNICODETEXT, *block);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), (ComError{hresult_from_win32(ERROR_CLIPBOARD_NOT_OPEN), std::nullopt}));
  EXPECT_TRUE(windows().global_free(*block));

  const auto huge = windows().global_alloc(kGMEM_MOVEABLE, SIZE_MAX / 2);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), (ComError{hresult_from_win32(ERROR_NOT_ENOUGH_MEMORY), std::nullopt}));
}

}  // namespace
}  // namespace tally::platform::win32::testing
