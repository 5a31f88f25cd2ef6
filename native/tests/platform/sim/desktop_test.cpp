// The desktop around the program: processes, windows, clipboard and global memory,
// COM and power state per thread, system messages, child processes.
#include "platform/sim/desktop.h"

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "hand.h"

namespace tally::platform::sim {
namespace {

using testing::Hand;

Scenario bare() {
  Scenario s;
  s.screen("only").with_heading("A plain screen for the desktop tests");
  return s;
}

TEST(Processes, SnapshotWalksInScenarioOrderAndKeepsUnpairedSurrogates) {
  Scenario s = bare();
  s.processes = {{4, u"System"}, {77, std::u16string(u"Turbo\xD800Tax.exe")}, {78, u"x\0y"}};
  s.processes[2].exe_file = std::u16string(u"x\0y", 3);
  s.processes.push_back({79, std::u16string(300, u'a')});
  Desktop d(s);
  auto snap = d.create_process_snapshot();
  ASSERT_TRUE(snap.has_value());
  auto first = (*snap)->first();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->process_id, 4u);
  auto second = (*snap)->next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exe_file, std::u16string(u"Turbo\xD800Tax.exe"));
  EXPECT_EQ((*snap)->next()->exe_file, u"x");  // up to the first zero unit
  EXPECT_EQ((*snap)->next()->exe_file.size(), 259u);
  EXPECT_FALSE((*snap)->next());  // end of the list
  EXPECT_TRUE((*snap)->close());
  EXPECT_FALSE((*snap)->close());
  EXPECT_EQ(d.misuse().size(), 1u);  // closed twice
  snap->reset();
  EXPECT_EQ(d.live_objects().process_snapshots, 0u);
}

bool collect(Hwnd hwnd, std::intptr_t lparam) {
  auto* out = reinterpret_cast<std::vector<Hwnd>*>(lparam);
  out->push_back(hwnd);
  return out->size() < 2;
}

TEST(Windows, EnumerationFollowsZOrderAndStopsWhenAsked) {
  Scenario s = bare();
  Window extra;
  extra.hwnd = 0x999;
  extra.pid = 5;
  s.windows.push_back(extra);
  Desktop d(s);
  std::vector<Hwnd> seen;
  EXPECT_FALSE(d.enum_windows(&collect, reinterpret_cast<std::intptr_t>(&seen)));
  EXPECT_EQ(seen, (std::vector<Hwnd>{0x20a1c, kProgramHwnd}));

  // A window brought forward goes to the top of the windows that are not always
  // on top: our own window stays in front of it.
  EXPECT_TRUE(d.set_foreground_window(0x999));
  EXPECT_EQ(d.foreground_window(), 0x999u);
  seen.clear();
  d.enum_windows(&collect, reinterpret_cast<std::intptr_t>(&seen));
  EXPECT_EQ(seen, (std::vector<Hwnd>{kOwnHwnd, 0x999}));
  EXPECT_EQ(d.z_order(), (std::vector<Hwnd>{kOwnHwnd, 0x999, kProgramHwnd}));

  EXPECT_EQ(d.get_window_thread_process_id(kProgramHwnd), kProgramPid);
  EXPECT_EQ(d.get_window_thread_process_id(0x12345), 0u);
  EXPECT_TRUE(d.is_window_visible(kProgramHwnd));
  EXPECT_FALSE(d.is_window_visible(0x12345));
}

TEST(Windows, RestoreUnminimizesAndInvisibleWindowsCannotComeForward) {
  Desktop d(bare());
  d.set_minimized(kProgramHwnd, true);
  EXPECT_TRUE(d.is_iconic(kProgramHwnd));
  EXPECT_TRUE(d.show_window(kProgramHwnd, kSW_RESTORE));  // was visible
  EXPECT_FALSE(d.is_iconic(kProgramHwnd));
  d.set_visible(kProgramHwnd, false);
  EXPECT_FALSE(d.set_foreground_window(kProgramHwnd));
  EXPECT_NE(d.foreground_window(), kProgramHwnd);
}

TEST(Windows, ClosedProgramLeavesNoProcessWindowOrElements) {
  Desktop d(bare());
  Hand hand(d);
  auto texts = hand.all(50020);
  ASSERT_FALSE(texts.empty());
  d.close_program();
  EXPECT_EQ(d.get_window_thread_process_id(kProgramHwnd), 0u);
  EXPECT_EQ(texts.front()->current_name().error().hresult, kUIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(hand.root().current_name().error().hresult, kUIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_FALSE(hand.uia().element_from_handle(kProgramHwnd).has_value());
  auto snap = d.create_process_snapshot();
  for (auto e = (*snap)->first(); e; e = (*snap)->next()) EXPECT_NE(e->process_id, kProgramPid);
}

// Writes a text into a new movable block.
HGlobal block_with(Desktop& d, std::u16string text) {
  text.push_back(0);
  HGlobal h = *d.global_alloc(kGMEM_MOVEABLE, text.size() * 2);
  std::memcpy(d.global_lock(h), text.data(), text.size() * 2);
  d.global_unlock(h);
  return h;
}

TEST(Clipboard, SetDataTakesTheBlockAndReplacingFreesTheOldOne) {
  Desktop d(bare());
  HGlobal first = block_with(d, u"one");
  ASSERT_TRUE(d.open_clipboard(0));
  EXPECT_TRUE(d.empty_clipboard());
  ASSERT_TRUE(d.set_clipboard_data(kCF_UNICODETEXT, first));
  EXPECT_TRUE(d.close_clipboard());
  EXPECT_EQ(d.clipboard_text(), u"one");
  EXPECT_EQ(d.leaked_global_blocks(), 0u);

  HGlobal second = block_with(d, u"two\xD83D\xDE00");
  d.open_clipboard(0);
  d.empty_clipboard();
  d.set_clipboard_data(kCF_UNICODETEXT, second);
  d.close_clipboard();
  EXPECT_EQ(d.clipboard_text(), u"two\xD83D\xDE00");
  EXPECT_EQ(d.global_lock(first), nullptr);  // the system freed it
  auto writes = d.clipboard_writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].text, u"two\xD83D\xDE00");
  EXPECT_EQ(writes[1].bytes.size(), 12u);  // five units and the terminator
  EXPECT_EQ(d.leaked_global_blocks(), 0u);
}

TEST(Clipboard, WindowsRulesAreEnforcedAndMisuseRecorded) {
  Desktop d(bare());
  HGlobal h = block_with(d, u"x");
  // Not open: EmptyClipboard and SetClipboardData fail.
  EXPECT_FALSE(d.empty_clipboard());
  auto not_open = d.set_clipboard_data(kCF_UNICODETEXT, h);
  ASSERT_FALSE(not_open);
  EXPECT_EQ(not_open.error().hresult, hresult_from_win32(kERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_EQ(d.leaked_global_blocks(), 1u);  // still the caller's
  EXPECT_TRUE(d.global_free(h));
  EXPECT_EQ(d.leaked_global_blocks(), 0u);
  EXPECT_FALSE(d.global_free(h));  // twice

  // One owner at a time: another thread cannot open it meanwhile.
  ASSERT_TRUE(d.open_clipboard(0));
  std::thread other([&] {
    auto r = d.open_clipboard(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().hresult, hresult_from_win32(kERROR_ACCESS_DENIED));
  });
  other.join();
  EXPECT_TRUE(d.close_clipboard());
  EXPECT_FALSE(d.close_clipboard());

  // Another program holding it.
  d.hold_clipboard(true);
  EXPECT_FALSE(d.open_clipboard(0));
  d.hold_clipboard(false);
  EXPECT_TRUE(d.open_clipboard(0));
  d.close_clipboard();

  // A block handed to the clipboard is no longer the caller's to free.
  HGlobal owned = block_with(d, u"y");
  d.open_clipboard(0);
  d.empty_clipboard();
  d.set_clipboard_data(kCF_UNICODETEXT, owned);
  d.close_clipboard();
  EXPECT_FALSE(d.global_free(owned));
  EXPECT_EQ(d.misuse().size(), 5u);
}

TEST(GlobalMemory, LockCountsAndRealBytes) {
  Desktop d(bare());
  HGlobal h = *d.global_alloc(kGMEM_MOVEABLE, 4);
  auto* p = static_cast<unsigned char*>(d.global_lock(h));
  ASSERT_NE(p, nullptr);
  p[0] = 0x41;
  EXPECT_EQ(d.global_lock(h), p);
  EXPECT_TRUE(d.global_unlock(h));   // still locked once
  EXPECT_FALSE(d.global_unlock(h));  // now unlocked
  EXPECT_TRUE(d.misuse().empty());
  EXPECT_FALSE(d.global_unlock(h));  // not locked
  EXPECT_EQ(d.misuse().size(), 1u);
  EXPECT_EQ(d.global_lock(*d.global_alloc(kGMEM_MOVEABLE, 0)), nullptr);
}

TEST(Threads, ComAndExecutionStateArePerThread) {
  Desktop d(bare());
  EXPECT_EQ(d.co_initialize_multithreaded(), kS_OK);
  EXPECT_EQ(d.co_initialize_multithreaded(), kS_FALSE);
  EXPECT_TRUE(d.com_initialized(std::this_thread::get_id()));
  std::uint32_t flags = kES_CONTINUOUS | kES_DISPLAY_REQUIRED | kES_SYSTEM_REQUIRED;
  EXPECT_NE(d.set_thread_execution_state(flags), 0u);
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    EXPECT_FALSE(d.com_initialized(worker));
    // UI Automation without COM on this thread is recorded.
    auto uia = d.create_uia_automation();
    ASSERT_TRUE(uia);
    (void)(*uia)->create_true_condition();
  });
  t.join();
  EXPECT_EQ(d.execution_state(std::this_thread::get_id()), flags);
  EXPECT_EQ(d.execution_state(worker), 0u);
  EXPECT_EQ(d.execution_state_requests(), 1u);
  ASSERT_EQ(d.misuse().size(), 1u);
  EXPECT_NE(d.misuse()[0].find("CoInitializeEx"), std::string::npos);

  std::thread sta([&] {
    d.set_single_threaded_apartment(std::this_thread::get_id());
    EXPECT_EQ(d.co_initialize_multithreaded(), kRPC_E_CHANGED_MODE);
  });
  sta.join();
}

TEST(Threads, EveryUninitialiseMatchesAnInitialiseThatSucceeded) {
  Desktop d(bare());
  const std::thread::id me = std::this_thread::get_id();
  ASSERT_EQ(d.co_initialize_multithreaded(), kS_OK);
  ASSERT_EQ(d.co_initialize_multithreaded(), kS_FALSE);
  d.co_uninitialize();
  EXPECT_TRUE(d.com_initialized(me));
  d.co_uninitialize();
  EXPECT_FALSE(d.com_initialized(me));
  EXPECT_EQ(d.com_calls(me), (ComCalls{2, 2}));
  EXPECT_TRUE(d.misuse().empty());

  d.co_uninitialize();  // one too many
  EXPECT_EQ(d.com_calls(me), (ComCalls{2, 2}));
  ASSERT_EQ(d.misuse().size(), 1u);
  EXPECT_NE(d.misuse()[0].find("CoUninitialize"), std::string::npos);

  // UI Automation after the last uninitialise is a use without COM.
  auto uia = d.create_uia_automation();
  ASSERT_TRUE(uia);
  (void)(*uia)->create_true_condition();
  ASSERT_EQ(d.misuse().size(), 2u);
  EXPECT_NE(d.misuse()[1].find("undone by CoUninitialize"), std::string::npos) << d.misuse()[1];
}

TEST(SystemMessage, TextsOfTheCodesTheProgramMeets) {
  Desktop d(bare());
  struct Case {
    std::int32_t hresult;
    const char* text;
  } cases[] = {
      {kS_OK, "The operation completed successfully.\r\n"},
      {kE_FAIL, "Unspecified error\r\n"},
      {kREGDB_E_CLASSNOTREG, "Class not registered\r\n"},
      {hresult_from_win32(kERROR_ACCESS_DENIED), "Access is denied.\r\n"},
      {kE_INVALIDARG, "The parameter is incorrect.\r\n"},
      {kUIA_E_ELEMENTNOTAVAILABLE, ""},
      {static_cast<std::int32_t>(0x80041234u), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(d.system_message(c.hresult), c.text) << std::hex << c.hresult;
}

TEST(Paths, ExecutablePathIsSettableAndCanBeMissing) {
  Desktop d(bare());
  EXPECT_EQ(d.executable_path(), std::filesystem::path("/opt/tally-desk/tally-desk.exe"));
  d.set_executable_path(std::nullopt);
  EXPECT_FALSE(d.executable_path());
}

TEST(ChildProcesses, RealProcessesWithExitCodesAndAddedEnvironment) {
  Desktop d(bare());
  auto code = d.run_process(ChildProcess{"sh", {"-c", "exit 3"}, {}});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3u);
  auto env = d.run_process(
      ChildProcess{"sh", {"-c", "test \"$BUNDLE_DIR\" = \"a b'$\" && test -n \"$PATH\""}, {{"BUNDLE_DIR", "a b'$"}}});
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, 0u);
  auto missing = d.run_process(ChildProcess{"no-such-program-here", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
  EXPECT_TRUE(d.spawn_detached(ChildProcess{"true", {}, {}}));
  EXPECT_FALSE(d.spawn_detached(ChildProcess{"no-such-program-here", {}, {}}));
}

}  // namespace
}  // namespace tally::platform::sim
