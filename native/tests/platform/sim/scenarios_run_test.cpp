// The scenario files are meant to exercise one recovery rule each: run every one
// with its guide and check that the run gets through by that rule, and that the
// default scenario needs none.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/executor/run.h"
#include "guide/guide.h"
#include "lib/log/log.h"
#include "platform/sim/desktop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tally::platform::sim {
namespace {

class Events final : public executor::ProgressSink {
 public:
  void progress(const executor::ProgressPayload& payload) override {
    {
      std::lock_guard lock(mutex);
      if (payload.status == executor::ProgressStatus::Skipped) ++skipped;
      if (payload.status == executor::ProgressStatus::Failed) ++failed;
    }
    if (on_event) on_event(payload);
  }
  // Called on the run's thread after each event, while the program shows what it
  // showed then.
  std::function<void(const executor::ProgressPayload&)> on_event;
  std::mutex mutex;
  int skipped = 0;
  int failed = 0;
};

std::string sample_guide() { return test_support::read_file_text(TALLY_SAMPLE_GUIDE); }

// One run of a built-in scenario with its guide (the sample guide when it has
// none), on the virtual clock and without a bundle folder, with the log captured.
struct ScenarioRun {
  using Hook = std::function<void(const executor::ProgressPayload&, const Desktop&)>;
  explicit ScenarioRun(const char* name, Hook hook = {}) {
    auto scenario = builtin_scenario(name);
    if (!scenario) {
      ADD_FAILURE() << name << ": " << scenario.error();
      return;
    }
    auto parsed = guide::guide_from_json(scenario->guide_json ? *scenario->guide_json : sample_guide());
    if (!parsed) {
      ADD_FAILURE() << name << ": " << parsed.error();
      return;
    }
    guide = std::move(*parsed);
    scenario->executable_path.reset();  // no bundle folder
    desktop = std::make_unique<Desktop>(std::move(*scenario), DesktopOptions{ClockMode::Virtual, false});
    if (hook) {
      events.on_event = [this, hook](const executor::ProgressPayload& payload) { hook(payload, *desktop); };
    }
    ScopedDesktop installed(*desktop);
    std::atomic<bool> stop{false};
    result = executor::run_guide(guide, std::nullopt, stop, events, std::nullopt);
  }
  guide::Guide guide;
  std::unique_ptr<Desktop> desktop;  // none when the scenario or its guide did not load
  test_support::LogCapture capture;
  Events events;
  executor::ExecutionResult result;
};

struct Case {
  const char* scenario;
  const char* rule_log;  // the start of the log line of the rule it needs; "" for none
  int skipped;           // "skipped" events expected
};

class ScenarioRuns : public ::testing::TestWithParam<Case> {};

TEST_P(ScenarioRuns, GetThroughByTheirRule) {
  const Case& c = GetParam();
  ScenarioRun run(c.scenario);
  ASSERT_TRUE(run.desktop);
  std::vector<std::string> logged;
  for (const test_support::CapturedRecord& record : run.capture.records()) {
    if (record.target == log::kExecutorTarget) logged.push_back(record.message);
  }

  EXPECT_EQ(run.result.error, std::nullopt);
  EXPECT_EQ(run.result.succeeded, run.guide.charities.size());
  EXPECT_EQ(run.events.failed, 0);
  EXPECT_EQ(run.events.skipped, c.skipped);
  // Rule lines are those other than the waits and the page-advance retries.
  auto is_rule = [](const std::string& line) {
    return !line.starts_with("wait_for_screen: ") && !line.starts_with("Page didn't advance");
  };
  bool seen = false;
  std::string rules;
  for (const std::string& line : logged) {
    if (line.starts_with("wait_for_screen: handling interstitial")) seen = seen || std::string(c.rule_log) == "interstitial";
    if (!is_rule(line)) continue;
    rules += line + "\n";
    if (*c.rule_log != 0 && line.starts_with(c.rule_log)) seen = true;
  }
  if (*c.rule_log == 0) {
    EXPECT_EQ(rules, "") << c.scenario;
  } else {
    EXPECT_TRUE(seen) << c.scenario << " logged:\n" << rules;
  }
  EXPECT_TRUE(run.desktop->misuse().empty());
  EXPECT_EQ(run.desktop->leaked_global_blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScenarioRuns,
    ::testing::Values(Case{"default", "", 0}, Case{"slow-screens", "", 0}, Case{"assistant-open", "", 0},
                      Case{"second-click", "", 0}, Case{"stuck-on-previous", "Recovered", 0},
                      Case{"skip-ahead-averted", "Skip-ahead averted", 0},
                      Case{"skip-ahead-committed", "Skip-ahead: committing", 1},
                      Case{"skipped-screen-later", "Recovering previously-skipped screen", 1},
                      Case{"optional-screen-absent", "Skipping optional screen", 1},
                      Case{"interstitial", "interstitial", 1}, Case{"charity-list-early", "", 1},
                      Case{"raced-screen", "Screen raced past us", 1}, Case{"heading-reads-fail", "", 0},
                      Case{"snapshot-fails", "Fill failed on", 0},
                      Case{"screen-changes-under-snapshot", "", 0}, Case{"slow-automation", "", 0},
                      Case{"input-latency", "", 0}, Case{"minimized-slow-restore", "", 0},
                      Case{"screen-reader-heading", "", 0}, Case{"collapsed-options", "", 0},
                      Case{"title-bar-final-click", "", 0}, Case{"list-beside-dropdown", "", 0},
                      Case{"popup-dropdown", "", 0}, Case{"follow-up-question", "", 0},
                      Case{"commit-reveals-lists", "", 0}, Case{"namesake-questions", "", 0}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      std::string name = param_info.param.scenario;
      std::erase(name, '-');
      return name;
    });

// The fill of the first cash screen fails once: the second fill enters it whole, so
// the program holds what a run without the fault leaves there.
TEST(FaultedScreenRuns, TheSecondFillEntersTheCashScreen) {
  // The values committed into the fields the cash screen's actions type, read when
  // the screen is reported completed.
  auto cash_entries = [](const char* name) {
    std::map<std::string, std::optional<std::string>> entries;
    ScenarioRun run(name, [&entries](const executor::ProgressPayload& payload, const Desktop& desktop) {
      if (payload.charity_index != 0 || payload.screen_index != 2 ||
          payload.status != executor::ProgressStatus::Completed) {
        return;
      }
      for (const std::string label : {"Total cash donations", "Date of donation"}) {
        entries[label] = desktop.entry(label);
      }
    });
    EXPECT_EQ(run.result.succeeded, 3u) << name;
    EXPECT_TRUE(run.result.incomplete_screens.empty()) << name;
    return entries;
  };
  const auto clean = cash_entries("default");
  ASSERT_EQ(clean.size(), 2u);
  for (const auto& [label, value] : clean) {
    EXPECT_TRUE(value.has_value()) << label;
  }
  for (const char* name : {"snapshot-fails", "screen-changes-under-snapshot"}) {
    EXPECT_EQ(cash_entries(name), clean) << name;
  }
}

// A field that the screen does not have fails both fills: the run presses on, and
// the screen is in the result with its charity, which is in neither count.
TEST(FaultedScreenRuns, AFieldTheScreenLacksLeavesItIncomplete) {
  ScenarioRun run("field-not-on-screen");
  ASSERT_TRUE(run.desktop);
  EXPECT_EQ(run.result.succeeded, 2u);
  EXPECT_EQ(run.result.failed, 0u);
  EXPECT_EQ(run.result.total, 3u);
  EXPECT_EQ(run.result.error, std::nullopt);
  ASSERT_EQ(run.result.incomplete_screens.size(), 1u);
  const executor::IncompleteScreen& screen = run.result.incomplete_screens[0];
  EXPECT_EQ(screen.charity_index, 1u);
  EXPECT_EQ(screen.charity_name, "Goodwill Industries");
  EXPECT_EQ(screen.screen_index, 4u);
  EXPECT_EQ(screen.screen_name, "What was the cost or other basis of the items?");
  EXPECT_TRUE(screen.error.starts_with("TextField not found: 'Appraisal fee'")) << screen.error;
  EXPECT_EQ(run.events.skipped, 1);
  EXPECT_EQ(run.events.failed, 0);
  EXPECT_TRUE(run.desktop->misuse().empty());
}

// What the run must not do on a real desktop: press the title bar's Minimize, set
// another drop-down, choose an item that a field's commit revealed in place of the
// drop-down's own, type into the window the user turned to.
TEST(RealDesktopRuns, KeepEveryInputOnTheTaxProgram) {
  {
    ScenarioRun run("title-bar-final-click");
    EXPECT_EQ(run.result.succeeded, 1u);
    EXPECT_FALSE(run.desktop->is_iconic(kProgramHwnd));
  }
  {
    ScenarioRun run("collapsed-options");
    EXPECT_EQ(run.result.succeeded, 3u);
    EXPECT_EQ(run.desktop->entry("State"), "Ohio");
    EXPECT_EQ(run.desktop->entry("State of registration"), std::nullopt);
  }
  {
    ScenarioRun run("commit-reveals-lists");
    EXPECT_EQ(run.result.succeeded, 3u);
    EXPECT_EQ(run.desktop->entry("State"), "Ohio");
    const std::vector<std::string> pressed = run.desktop->pressed_controls();
    for (const char* revealed : {"Ohio tax guide", "Which gifts can I deduct?", "Helping Hands of Ohio",
                                 "Hope for Columbus"}) {
      EXPECT_EQ(std::ranges::count(pressed, revealed), 0) << revealed;
    }
  }
  {
    // The user turned to the editor over the interview: no click or key reaches it.
    // Each screen then fails to fill, which the run takes for partial failures until
    // a heading no longer matches.
    ScenarioRun run("user-clicks-away");
    constexpr Hwnd kEditor = 0x50010;
    EXPECT_EQ(run.desktop->input_received(kEditor).clicks, 0u);
    EXPECT_EQ(run.desktop->input_received(kEditor).keys, 0u);
    EXPECT_GT(run.events.skipped, 0);
    ASSERT_TRUE(run.result.error);
    EXPECT_TRUE(run.result.error->starts_with("TurboTax is on ")) << *run.result.error;
    bool told = false;
    for (const test_support::CapturedRecord& r : run.capture.records()) {
      told = told || r.message.find("another window covers the TurboTax window") != std::string::npos;
    }
    EXPECT_TRUE(told);
  }
}

// The scenarios in which the run cannot get through: each ends with its error.
struct Failing {
  const char* scenario;
  const char* error_start;
  std::uint64_t succeeded;
};

class FailingScenarioRuns : public ::testing::TestWithParam<Failing> {};

TEST_P(FailingScenarioRuns, EndWithTheirError) {
  const Failing& c = GetParam();
  ScenarioRun run(c.scenario);
  ASSERT_TRUE(run.desktop);
  ASSERT_TRUE(run.result.error.has_value());
  EXPECT_TRUE(run.result.error->starts_with(c.error_start)) << *run.result.error;
  EXPECT_EQ(run.result.succeeded, c.succeeded);
  EXPECT_TRUE(run.desktop->misuse().empty());
  EXPECT_EQ(run.desktop->leaked_global_blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailingScenarioRuns,
    ::testing::Values(
        // A dialog of the program is its first visible window: the run connects to it.
        Failing{"modal-dialog", "TurboTax is on '' but expected 'Let's enter your charities one at a time'", 0},
        Failing{"helper-process-first", "Could not find TurboTax window", 0},
        // Not DPI aware: the clicks miss the charity name's field, so the heading lacks it.
        Failing{"display-scaling", "TurboTax is on 'What kind of donation did you make to ?'", 0},
        // The heading cannot be read once the program is gone: the check of whether the
        // last screen's click went through decides nothing.
        Failing{"program-quits",
                "Cannot read TurboTax's screen heading while expecting 'Tell us about the items you donated to "
                "Goodwill Industries': ",
                1}),
    [](const ::testing::TestParamInfo<Failing>& param_info) {
      std::string name = param_info.param.scenario;
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace tally::platform::sim
