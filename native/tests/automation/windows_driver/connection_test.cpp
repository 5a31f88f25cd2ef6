#include "automation/windows_driver/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

sim::Scenario with_processes(std::vector<sim::Process> processes, std::vector<sim::Window> windows) {
  sim::Scenario scenario = bare_scenario(sim::Screen{});
  scenario.processes = std::move(processes);
  scenario.windows = std::move(windows);
  return scenario;
}

sim::Window window_of(std::uint32_t pid, platform::Hwnd hwnd, bool visible = true) {
  sim::Window window;
  window.pid = pid;
  window.hwnd = hwnd;
  window.visible = visible;
  window.program = pid == sim::kProgramPid;
  return window;
}

TEST(Connect, FillsTheDriverLogsAndAsksForTheKeepAlive) {
  SimDriver sim{sim::Screen{}};
  ASSERT_TRUE(connect(sim.driver));

  EXPECT_EQ(sim.driver.hwnd(), sim::kProgramHwnd);
  EXPECT_NE(sim.driver.uia(), nullptr);
  EXPECT_THAT(sim.logs.lines(), ElementsAre("INFO Connected to TurboTax Desktop (PID 4242, HWND HWND(0x30142))",
                                            "INFO Power keepalive enabled (display + system stay active)"));
  EXPECT_TRUE(all_from_driver(sim.logs));
  EXPECT_EQ(sim.desktop.execution_state(std::this_thread::get_id()),
            platform::kES_CONTINUOUS | platform::kES_DISPLAY_REQUIRED | platform::kES_SYSTEM_REQUIRED);
  EXPECT_TRUE(sim.desktop.com_initialized(std::this_thread::get_id()));

  // The walk stops at the first match and the snapshot is closed before the window search.
  const auto calls = sim.desktop.trace_calls();
  const std::vector<std::string> head(calls.begin(), calls.begin() + 3);
  EXPECT_THAT(head, ElementsAre("CoInitializeEx", "CoCreateInstance", "CreateToolhelp32Snapshot"));
  const auto close = std::find(calls.begin(), calls.end(), "CloseHandle");
  const auto enumerate = std::find(calls.begin(), calls.end(), "EnumWindows");
  EXPECT_LT(close, enumerate);
  EXPECT_EQ(calls.back(), "SetThreadExecutionState");
  sim.expect_no_leaks();
}

struct ProcessCase {
  const char* what;
  std::vector<sim::Process> processes;
  std::vector<sim::Window> windows;
  std::optional<std::uint32_t> connected_pid;  // none: the error below
  std::string error;
};

class ConnectProcesses : public testing::TestWithParam<ProcessCase> {};

TEST_P(ConnectProcesses, ChoosesTheFirstImageHoldingTheName) {
  const ProcessCase& c = GetParam();
  SimDriver sim{with_processes(c.processes, c.windows)};
  auto connected = connect(sim.driver);
  if (c.connected_pid) {
    ASSERT_TRUE(connected) << connected.error().text;
    EXPECT_EQ(sim.desktop.get_window_thread_process_id(*sim.driver.hwnd()), *c.connected_pid);
  } else {
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().text, c.error);
    EXPECT_FALSE(sim.driver.hwnd());
    EXPECT_EQ(sim.driver.uia(), nullptr);
    EXPECT_EQ(sim.desktop.execution_state_requests(), 0u);
  }
  sim.expect_no_leaks();  // the new automation object of a failed connect is released
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectProcesses,
    testing::Values(
        ProcessCase{"mixed case anywhere in the name",
                    {{10, u"explorer.exe"}, {11, u"MyTurboTAXHelper.EXE"}, {12, u"turbotax.exe"}},
                    {window_of(11, 0x111), window_of(12, 0x222)},
                    11,
                    ""},
        ProcessCase{"an unpaired surrogate does not hide the name",
                    {{10, std::u16string(u"\xD800TurboTax.exe")}},
                    {window_of(10, 0x111)},
                    10,
                    ""},
        ProcessCase{"no image holds the name", {{10, u"explorer.exe"}, {11, u"turbo.exe"}}, {}, std::nullopt,
                    "TurboTax Desktop is not running"},
        ProcessCase{"the first match has only a hidden window; a later match is not tried",
                    {{10, u"turbotax.exe"}, {11, u"TurboTax.exe"}},
                    {window_of(10, 0x111, false), window_of(11, 0x222)},
                    std::nullopt,
                    "Could not find TurboTax window"},
        ProcessCase{"the first visible window of the process",
                    {{10, u"TurboTax.exe"}},
                    {window_of(10, 0x111, false), window_of(10, 0x222), window_of(10, 0x333)},
                    10,
                    ""}),
    test_support::named_by(&ProcessCase::what));

struct ConnectFault {
  sim::Fault fault;
  std::string error;
  std::size_t snapshots_closed;
};

class ConnectFaults : public testing::TestWithParam<ConnectFault> {};

TEST_P(ConnectFaults, ReportTheirTextAndLeaveTheDriverEmpty) {
  SimDriver sim{sim::Screen{}};
  sim.desktop.inject_fault(GetParam().fault);
  auto connected = connect(sim.driver);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text, GetParam().error);
  EXPECT_FALSE(sim.driver.hwnd());
  EXPECT_EQ(sim.driver.uia(), nullptr);
  EXPECT_EQ(sim.count_calls("CloseHandle"), GetParam().snapshots_closed);
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFaults,
    testing::Values(
        ConnectFault{sim::Fault::once("CoCreateInstance", platform::kREGDB_E_CLASSNOTREG, "Class not registered  \r\n"),
                     "Failed to create UIAutomation: Class not registered (0x80040154)", 0},
        ConnectFault{sim::Fault::once("CreateToolhelp32Snapshot", platform::hresult_from_win32(5)),
                     "TurboTax Desktop is not running", 0},
        ConnectFault{sim::Fault::once("Process32FirstW"), "TurboTax Desktop is not running", 1},
        ConnectFault{sim::Fault::always("Process32NextW"), "TurboTax Desktop is not running", 1},
        ConnectFault{sim::Fault::always("IsWindowVisible"), "Could not find TurboTax window", 1}),
    [](const auto& p) { return test_support::case_name(p.param.fault.call); });

TEST(Connect, IgnoresTheResultsOfTheCallsItDoesNotCheck) {
  SimDriver sim{sim::Screen{}};
  for (const char* call : {"CoInitializeEx", "CloseHandle", "SetThreadExecutionState"}) {
    sim.desktop.inject_fault(sim::Fault::always(call));
  }
  EXPECT_TRUE(connect(sim.driver));
}

TEST(Connect, AgainReplacesTheObjectOrKeepsTheEarlierConnection) {
  SimDriver sim{sim::Screen{}};
  ASSERT_TRUE(connect(sim.driver));
  ASSERT_TRUE(connect(sim.driver));
  EXPECT_EQ(sim.desktop.live_objects().automations, 1u);
  EXPECT_EQ(sim.desktop.execution_state_requests(), 2u);

  const platform::UiaAutomation* kept = sim.driver.uia();
  sim.desktop.inject_fault(sim::Fault::once("Process32FirstW"));
  EXPECT_FALSE(connect(sim.driver));
  EXPECT_EQ(sim.driver.uia(), kept);
  EXPECT_EQ(sim.driver.hwnd(), sim::kProgramHwnd);
  sim.expect_no_leaks();
}

TEST(Connect, TheDriverLeavesTheApartmentsItEnteredWhenItGoes) {
  SimDriver sim{sim::Screen{}};
  std::thread([&] {
    const std::thread::id me = std::this_thread::get_id();
    {
      WindowsDriver driver;
      ASSERT_TRUE(connect(driver));
      ASSERT_TRUE(connect(driver));  // S_FALSE: held as well, the first entry left
      sim.desktop.inject_fault(sim::Fault::once("Process32FirstW"));
      EXPECT_FALSE(connect(driver));  // its own entry left at once
      EXPECT_TRUE(sim.desktop.com_initialized(me));
      EXPECT_EQ(sim.desktop.com_calls(me), (sim::ComCalls{3, 2}));
    }
    EXPECT_EQ(sim.desktop.com_calls(me), (sim::ComCalls{3, 3}));
    EXPECT_FALSE(sim.desktop.com_initialized(me));
  }).join();

  // A thread of another kind of apartment keeps it, and nothing is undone there.
  std::thread([&] {
    const std::thread::id me = std::this_thread::get_id();
    sim.desktop.set_single_threaded_apartment(me);
    const sim::ComCalls before = sim.desktop.com_calls(me);  // the id may be the ended thread's
    {
      WindowsDriver driver;
      ASSERT_TRUE(connect(driver));
    }
    EXPECT_EQ(sim.desktop.com_calls(me), before);
  }).join();
  EXPECT_TRUE(sim.desktop.misuse().empty()) << sim.desktop.misuse().front();
}

TEST(Activate, RestoresOnlyAMinimizedWindowThenWaits) {
  for (bool minimized : {false, true}) {
    SimDriver sim{sim::Screen{}};
    sim.connect_driver();
    sim.desktop.set_minimized(sim::kProgramHwnd, minimized);
    sim.desktop.clear_records();

    ASSERT_TRUE(activate(sim.driver));
    std::vector<std::string> expected = {"IsIconic", "SetForegroundWindow", "Sleep"};
    if (minimized) {
      expected.insert(expected.begin() + 1, "ShowWindow");
    }
    EXPECT_EQ(sim.desktop.trace_calls(), expected) << "minimized=" << minimized;
    EXPECT_EQ(sim.sleeps_ms(), std::vector{Timings::kAfterActivate});
    EXPECT_EQ(sim.desktop.foreground_window(), sim::kProgramHwnd);
    if (minimized) {
      EXPECT_EQ(sim.desktop.trace()[1].detail.find("command=9") != std::string::npos, true);
    }
  }
}

TEST(Activate, SucceedsWhenTheForegroundIsRefused) {
  SimDriver sim{sim::Screen{}};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::always("SetForegroundWindow"));
  EXPECT_TRUE(activate(sim.driver));
  EXPECT_EQ(sim.desktop.total_slept(), Timings::kAfterActivate);
}

TEST(NotConnected, EveryEntryFailsAtOnce) {
  SimDriver sim{sim::Screen{}};
  EXPECT_EQ(activate(sim.driver).error().text, "Not connected");
  EXPECT_EQ(root_element(sim.driver).error().text, "Not connected");
  EXPECT_TRUE(sim.desktop.trace().empty());
  EXPECT_EQ(sim.desktop.total_slept(), 0ns);
}

TEST(RootElement, ReportsAFailedOrStaleWindow) {
  SimDriver sim{sim::Screen{}};
  sim.connect_driver();
  ASSERT_TRUE(root_element(sim.driver));

  sim.desktop.inject_fault(sim::Fault::once("ElementFromHandle", platform::kE_FAIL, "Unspecified error"));
  EXPECT_EQ(root_element(sim.driver).error().text, "Cannot get root element: Unspecified error (0x80004005)");

  sim.desktop.close_program();
  EXPECT_TRUE(activate(sim.driver));  // an invalid handle is not noticed here
  auto root = root_element(sim.driver);
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().text.starts_with("Cannot get root element: ")) << root.error().text;
  sim.expect_no_leaks();
}

TEST(RootElement, SuccessWithoutAnElementIsAFailureOfHresultZero) {
  SimDriver sim{sim::Screen{}};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::null_result("ElementFromHandle"));
  auto root = root_element(sim.driver);
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().text.ends_with("(0x00000000)")) << root.error().text;
}

}  // namespace
}  // namespace tally::driver
