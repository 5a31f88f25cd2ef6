/*
 * Starts one helper process that shows a visible window once for the whole suite, then checks the
 * process walk, window enumeration and show-state calls against that process. SetUpTestSuite
 * launches the helper and waits for its named event before any test runs. It records the handle
 * and id in the shared static fields, which every test reads to pick out the helper's entries.
 * TearDownTestSuite ends the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "test_support.h"

namespace tally::platform::win32::testing {
namespace {

constexpr wchar_t kTitle[] = L"Tally helper window";

// One helper process with a visible window for the whole suite.
class HelperWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Per-run unique name, so another test or run cannot set or share this event.
    const std::wstring event_name = unique_name(L"tally-helper-window");
    const UniqueHandle shown = make_event(event_name);
    ASSERT_TRUE(shown);
    std::wstring command_line =
        L"\"" + helper_path().wstring() + L"\" window " + event_name + L" \"" + kTitle + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The command line goes in as a mutable buffer (`data()` of a non-const string), because
    // CreateProcessW may write into it.
    ASSERT_NE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &info),
              FALSE);
    process_ = UniqueHandle(info.hProcess);
    // Wrapped only so the thread handle is closed when setup returns; nothing uses it.
    UniqueHandle thread(info.hThread);
    process_id_ = info.dwProcessId;
    const HANDLE waits[] = {shown.get(), info.hProcess};
    // Waiting on the process handle as well makes a helper that exits early return WAIT_OBJECT_0 +
    // 1 at once, failing the assertion instead of waiting the full 60 seconds.
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "the helper window did not show";
  }

  static void TearDownTestSuite() {
    // Empty when setup failed before the process existed.
    if (process_) {
      TerminateProcess(process_.get(), 0);
      // Waits up to 10 seconds for the termination to finish before the handle is released.
      WaitForSingleObject(process_.get(), 10000);
      process_.reset();
    }
  }

  struct Search {
    std::uint32_t process_id = 0;
    std::vector<Hwnd> visible;
    bool stop_at_first = false;
  };

  static bool collect(Hwnd hwnd, std::intptr_t lparam) {
    auto* search = reinterpret_cast<Search*>(lparam);
    if (windows().get_window_thread_process_id(hwnd) == search->process_id && windows().is_window_visible(hwnd)) {
      search->visible.push_back(hwnd);
      // Returning false ends the enumeration after the first match when `stop_at_first` is set;
      // non-matching windows always continue it.
      return !search->stop_at_first;
    }
    return true;
  }

  static Hwnd helper_window() {
    Search search{process_id_, {}, true};
    windows().enum_windows(collect, reinterpret_cast<std::intptr_t>(&search));
    // 0 when the helper has no visible window.
    return search.visible.empty() ? 0 : search.visible.front();
  }

  static inline UniqueHandle process_;
  static inline std::uint32_t process_id_ = 0;
};

TEST_F(HelperWindowTest, ProcessWalkFindsTheHelperAndThisProgram) {
  auto snapshot = windows().create_process_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().hresult;
  std::optional<std::u16string> helper_name;
  bool found_self = false;
  int entries = 0;
  for (auto entry = (*snapshot)->first(); entry; entry = (*snapshot)->next()) {
    ++entries;
    EXPECT_LE(entry->exe_file.size(), 260u);
    // Entries carry the name without the fixed buffer's trailing zeros.
    EXPECT_EQ(entry->exe_file.find(u'\0'), std::u16string::npos);
    if (entry->process_id == process_id_) {
      helper_name = entry->exe_file;
    }
    found_self = found_self || entry->process_id == GetCurrentProcessId();
  }
  EXPECT_GT(entries, 1);
  EXPECT_EQ(helper_name, u"tally_win32_test_helper.exe");
  EXPECT_TRUE(found_self);
  EXPECT_TRUE((*snapshot)->close());
  // Past its end and after closing, the walk reports no entry.
  EXPECT_FALSE((*snapshot)->next());
}

TEST_F(HelperWindowTest, EnumWindowsFindsTheVisibleWindowAndReportsAStop) {
  Search stopping{process_id_, {}, true};
  // enum_windows answers false when the callback stopped it early, so exactly one window is
  // collected.
  EXPECT_FALSE(windows().enum_windows(collect, reinterpret_cast<std::intptr_t>(&stopping)));
  ASSERT_EQ(stopping.visible.size(), 1u);

  wchar_t title[64] = {};
  GetWindowTextW(reinterpret_cast<HWND>(stopping.visible.front()), title, 64);
  EXPECT_STREQ(title, kTitle);

  Search complete{process_id_, {}, false};
  EXPECT_TRUE(windows().enum_windows(collect, reinterpret_cast<std::intptr_t>(&complete)));
  // A full walk that finds the same single window shows the helper has only that one visible
  // window.
  EXPECT_EQ(complete.visible, stopping.visible);

  // Handle 0 gives process id 0 and counts as not visible.
  EXPECT_EQ(windows().get_window_thread_process_id(0), 0u);
  EXPECT_FALSE(windows().is_window_visible(0));
}

TEST_F(HelperWindowTest, MinimizeAndRestore) {
  const Hwnd hwnd = helper_window();
  ASSERT_NE(hwnd, 0u);
  // The helper starts shown normally, not minimized.
  EXPECT_FALSE(windows().is_iconic(hwnd));

  windows().show_window(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(windows().is_iconic(hwnd));

  // ShowWindow answers whether the window was visible before.
  EXPECT_TRUE(windows().show_window(hwnd, kSW_RESTORE));
  EXPECT_FALSE(windows().is_iconic(hwnd));
  EXPECT_TRUE(windows().is_window_visible(hwnd));
  EXPECT_TRUE(windows().set_foreground_window(hwnd));
}

}  // namespace
}  // namespace tally::platform::win32::testing
