// Test support: a simulated desktop installed as the platform, a driver on it, and
// the driver's log records captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/timings.h"
#include "automation/windows_driver/connection.h"
#include "lib/log/log.h"
#include "platform/sim/desktop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tally::driver::testing_support {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using automation::Timings;

using test_support::CapturedRecord;
using test_support::LogCapture;
using test_support::read_file_text;
using test_support::TempDir;

// Whether every record came from the driver.
inline bool all_from_driver(const LogCapture& logs) {
  const auto all = logs.records();
  return std::all_of(all.begin(), all.end(), [](const CapturedRecord& r) { return r.target == log::kDriverTarget; });
}

// Whether each control of the shown screen with this name is ticked (or selected),
// in tree order.
inline std::vector<bool> ticked_named(const sim::Desktop& desktop, std::string_view name) {
  std::vector<bool> ticked;
  for (const sim::ControlState& state : desktop.controls()) {
    if (state.name == name) ticked.push_back(state.checked);
  }
  return ticked;
}

// A scenario whose window shows one screen and nothing else.
// One screen, id "main", holding the given controls.
inline sim::Screen screen_with(std::vector<sim::Control> controls) {
  sim::Screen screen;
  screen.id = "main";
  screen.controls = std::move(controls);
  return screen;
}

inline sim::Scenario bare_scenario(sim::Screen screen) {
  sim::Scenario scenario;
  scenario.name = "test";
  scenario.chrome = false;
  if (screen.id.empty()) {
    screen.id = "main";
  }
  scenario.start_screen = screen.id;
  scenario.screens.push_back(std::move(screen));
  return scenario;
}

// One simulated desktop with a driver. Members are destroyed in reverse order, so
// the driver releases its objects while the desktop is still installed.
struct SimDriver {
  explicit SimDriver(sim::Scenario scenario) : desktop(std::move(scenario)) {}
  explicit SimDriver(sim::Screen screen) : desktop(bare_scenario(std::move(screen))) {}

  // Connects and forgets what connecting recorded.
  void connect_driver() {
    auto connected = connect(driver);
    ASSERT_TRUE(connected) << connected.error().text;
    desktop.clear_records();
    logs.clear();
  }

  // Only the driver's automation object is alive, and nothing else leaked.
  void expect_no_leaks() const {
    sim::LiveObjects expected;
    expected.automations = driver.uia() != nullptr ? 1 : 0;
    EXPECT_EQ(desktop.live_objects(), expected);
    EXPECT_EQ(desktop.leaked_global_blocks(), 0u);
    EXPECT_TRUE(desktop.misuse().empty()) << desktop.misuse().front();
  }

  std::vector<std::chrono::milliseconds> sleeps_ms() const {
    std::vector<std::chrono::milliseconds> out;
    for (const sim::SleepRecord& record : desktop.sleeps()) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(record.duration));
    }
    return out;
  }

  std::size_t count_calls(std::string_view call) const {
    const auto calls = desktop.trace_calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  sim::Desktop desktop;
  sim::ScopedDesktop installed{desktop};
  LogCapture logs;
  WindowsDriver driver;
};

}  // namespace tally::driver::testing_support
