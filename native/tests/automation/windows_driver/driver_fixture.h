// Test support: a simulated desktop installed as the platform, a driver on it, and
// the driver's log records captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/windows_driver/connection.h"
#include "lib/log.h"
#include "platform/sim/desktop.h"

namespace tally::driver::testing_support {

namespace sim = platform::sim;
using namespace std::chrono_literals;

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

// Captures every record while it lives, then puts the previous logger back.
class LogCapture {
 public:
  LogCapture() : previous_(log::replace_for_testing(std::make_unique<Sink>(this))) {}
  ~LogCapture() { log::replace_for_testing(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // "LEVEL message" per record, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const CapturedRecord& record : records()) {
      out.push_back(std::string(log::level_name(record.level)) + " " + record.message);
    }
    return out;
  }
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const CapturedRecord& record : records()) {
      if (record.level == level) {
        out.push_back(record.message);
      }
    }
    return out;
  }
  bool all_from_driver() const {
    const auto all = records();
    return std::all_of(all.begin(), all.end(),
                       [](const CapturedRecord& r) { return r.target == log::kDriverTarget; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  class Sink : public log::Logger {
   public:
    explicit Sink(LogCapture* owner) : owner_(owner) {}
    bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Info; }
    void log(const log::Record& record) override {
      std::lock_guard lock(owner_->mutex_);
      owner_->records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }

   private:
    LogCapture* owner_;
  };

  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  std::unique_ptr<log::Logger> previous_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return content;
}

// A scenario whose window shows one screen and nothing else.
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
    ASSERT_TRUE(connected) << connected.error();
    desktop.clear_records();
    logs.clear();
  }

  // Only the driver's automation object is alive, and nothing else leaked.
  void expect_no_leaks() const {
    sim::LiveObjects expected;
    expected.automations = driver.uia ? 1 : 0;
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
