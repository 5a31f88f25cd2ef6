// Whole runs of the scenario files in which the tax program moves on, goes back or
// cannot be read while a charity is entered. Each run is judged by what the
// simulated program holds, not by what the run says: every screen as it was left
// (and the one still shown when a charity ends) is compared with the guide's actions
// for it. A charity counted as succeeded must hold every screen it showed as the
// guide says, a screen shown and not filled whole must be listed as incomplete, and
// no field may hold a value that the guide types into another field.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/executor/run.h"
#include "automation/executor/screens.h"
#include "automation/windows_driver/values.h"
#include "executor_test_support.h"
#include "guide/guide.h"
#include "lib/log/log.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "text/case.h"

namespace tally::executor {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using guide::ActionType;

// One visit of a screen as the program showed it when it was left, or when the
// charity ended while it was still shown.
struct Visit {
  std::string heading;
  std::vector<sim::ControlState> controls;
  std::string left_by;  // what left it; "still shown" for the screen the charity ended on
};

// Records each event with how many screens the program had left by then, and the
// screen shown when each charity begins (the one the previous charity ended on).
class WatchingSink final : public ProgressSink {
 public:
  void progress(const ProgressPayload& payload) override {
    std::lock_guard lock(mutex_);
    if (payload.status == ProgressStatus::Failed) failed_.insert(payload.charity_index);
    if (starts_.size() == payload.charity_index) {
      starts_.push_back(desktop->left_screens().size());
      ended_on_.push_back(shown());
    }
    summaries_.push_back(testing_support::summarize_event(payload));
  }
  Visit shown() const {
    Visit v{desktop->current_heading_text(), {}, "still shown"};
    for (const sim::ControlState& c : desktop->controls()) {
      if (c.control_type == platform::ControlType::Edit || c.control_type == platform::ControlType::ComboBox ||
          c.control_type == platform::ControlType::CheckBox || c.control_type == platform::ControlType::RadioButton) {
        v.controls.push_back(c);
      }
    }
    return v;
  }

  const sim::Desktop* desktop = nullptr;
  std::mutex mutex_;
  std::vector<std::size_t> starts_;  // left_screens().size() at each charity's first event
  std::vector<Visit> ended_on_;      // the screen shown at each charity's first event
  std::set<std::uint64_t> failed_;   // charities with a "failed" event
  std::vector<std::string> summaries_;
};

// One run of a built-in scenario with its own guide (the sample guide when it has
// none), on the virtual clock, with the log captured.
struct ScenarioRun {
  explicit ScenarioRun(const std::string& name) {
    auto scenario = sim::builtin_scenario(name);
    if (!scenario) {
      ADD_FAILURE() << scenario.error();
      return;
    }
    auto parsed = guide::guide_from_json(
        scenario->guide_json ? *scenario->guide_json
                             : test_support::read_file_text(fs::path(TALLY_SOURCE_DIR) / "examples/sample-guide.json"));
    if (!parsed) {
      ADD_FAILURE() << parsed.error();
      return;
    }
    guide = std::move(*parsed);
    scenario->executable_path = folder.path() / "tally-desk.exe";
    desktop = std::make_unique<sim::Desktop>(std::move(*scenario), sim::DesktopOptions{sim::ClockMode::Virtual, false});
    sink.desktop = desktop.get();
    sim::ScopedDesktop installed(*desktop);
    std::atomic<bool> stop{false};
    result = run_guide(guide, std::nullopt, stop, sink, program_paths_for(platform::os().executable_path()));
    sink.starts_.push_back(desktop->left_screens().size());
    sink.ended_on_.push_back(sink.shown());
  }

  // The charities that ran, each with the screens it left, in order, and the one
  // it ended on.
  std::vector<std::vector<Visit>> visits_by_charity() const {
    const std::vector<sim::LeftScreen> left = desktop->left_screens();
    std::vector<std::vector<Visit>> out;
    for (std::size_t p = 0; p + 1 < sink.starts_.size(); ++p) {
      std::vector<Visit> visits;
      for (std::size_t i = sink.starts_[p]; i < sink.starts_[p + 1] && i < left.size(); ++i) {
        visits.push_back(Visit{left[i].heading, left[i].controls, sim::describe_leaving(left[i])});
      }
      // The screen shown when the next charity begins is this charity's, unless it is
      // where a charity begins (the program shows it empty for the next entry).
      const Visit& still = sink.ended_on_[p + 1];
      bool begins_a_charity = false;
      for (const guide::Charity& charity : guide.charities) {
        begins_a_charity = begins_a_charity ||
                           (!charity.screens.empty() && headings_match(still.heading, charity.screens[0].screen_name));
      }
      if (!begins_a_charity) visits.push_back(still);
      out.push_back(std::move(visits));
    }
    return out;
  }

  // What went on, for a failure message: the events and the executor's log.
  std::string story() const {
    std::string out = "events:\n";
    for (const std::string& s : sink.summaries_) out += "  " + s + "\n";
    out += "executor log:\n";
    for (const std::string& line : capture.lines(log::kExecutorTarget)) {
      if (!line.starts_with("INFO wait_for_screen: at ")) out += "  " + line + "\n";
    }
    return out;
  }

  test_support::TempDir folder{"tally-record-scenarios"};
  test_support::LogCapture capture;
  guide::Guide guide;
  std::unique_ptr<sim::Desktop> desktop;
  WatchingSink sink;
  ExecutionResult result;
};

const sim::ControlState* find_control(const Visit& visit, platform::ControlType type, const std::string& name) {
  for (const sim::ControlState& c : visit.controls) {
    if (c.control_type == type && c.name == name) return &c;
  }
  return nullptr;
}

// "" when the visit holds the action as the guide says, else what it shows instead.
std::string action_fault(const Visit& visit, const guide::Action& action) {
  const std::string label = action.field_label.value_or(action.target.value_or(""));
  switch (action.type) {
    case ActionType::Type: {
      const sim::ControlState* c = find_control(visit, platform::ControlType::Edit, label);
      const std::string expected = driver::prepare_value(action);
      if (c == nullptr) return "no field '" + label + "'";
      return driver::values_match(expected, c->value) ? "" : "'" + label + "' shows '" + c->value + "'";
    }
    case ActionType::Select: {
      const sim::ControlState* c = find_control(visit, platform::ControlType::ComboBox, label);
      if (c == nullptr) return "no drop-down '" + label + "'";
      const std::string shown = text::to_lower(c->value);
      const std::string option = text::to_lower(driver::resolve_select_value(action));
      const bool right = !shown.empty() && shown.find("select") == std::string::npos &&
                         (shown.find(option) != std::string::npos || option.find(shown) != std::string::npos);
      return right ? "" : "'" + label + "' shows '" + c->value + "'";
    }
    case ActionType::Check:
    case ActionType::Uncheck:
    case ActionType::Radio: {
      const sim::ControlState* c = find_control(
          visit, action.type == ActionType::Radio ? platform::ControlType::RadioButton : platform::ControlType::CheckBox,
          label);
      if (c == nullptr) return "no box '" + label + "'";
      const bool wanted = action.type != ActionType::Uncheck;
      return c->checked == wanted ? "" : "'" + label + "' is " + (c->checked ? "ticked" : "clear");
    }
    case ActionType::Click: return "";
  }
  return "";
}

// The actions before a screen's last Click.
std::vector<guide::Action> work_of(const guide::Screen& screen) {
  std::vector<guide::Action> work = screen.actions;
  for (std::size_t i = work.size(); i-- > 0;) {
    if (work[i].type == ActionType::Click) {
      work.resize(i);
      break;
    }
  }
  return work;
}

using Listed = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct Expected {
  std::uint64_t succeeded;
  std::uint64_t failed;
  bool error;
  // The (charity position, screen index) of every incomplete screen, in order;
  // none: not looked at (a run whose charity failed).
  std::optional<Listed> incomplete;
};

struct Case {
  const char* scenario;
  Expected expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario; }

class RecordScenarios : public ::testing::TestWithParam<Case> {};

TEST_P(RecordScenarios, CountOnlyWhatTheProgramHolds) {
  const Case& c = GetParam();
  ScenarioRun run(c.scenario);
  ASSERT_TRUE(run.desktop);
  const ExecutionResult& result = run.result;

  // What the run reports.
  EXPECT_EQ(result.succeeded, c.expected.succeeded);
  EXPECT_EQ(result.failed, c.expected.failed);
  EXPECT_EQ(result.error.has_value(), c.expected.error) << result.error.value_or("");
  Listed listed;
  for (const IncompleteScreen& screen : result.incomplete_screens) {
    listed.emplace_back(screen.charity_index, screen.screen_index);
    EXPECT_FALSE(screen.error.empty()) << screen.screen_name;
  }
  if (c.expected.incomplete) {
    EXPECT_EQ(listed, *c.expected.incomplete);
  }
  // The first incomplete screen, or the failure, writes the bundle.
  EXPECT_EQ(result.debug_bundle_dir.has_value(), result.error.has_value() || !listed.empty());

  // What the program holds. The labels the guide types into, with what it types.
  std::vector<const guide::Action*> typed;
  for (const guide::Charity& charity : run.guide.charities) {
    for (const guide::Screen& screen : charity.screens) {
      for (const guide::Action& action : screen.actions) {
        if (action.type == ActionType::Type) typed.push_back(&action);
      }
    }
  }
  const std::vector<std::vector<Visit>> visits = run.visits_by_charity();
  std::uint64_t counted = 0;
  for (std::size_t p = 0; p < visits.size(); ++p) {
    const guide::Charity& charity = run.guide.charities[p];
    // No key landed in another field: whatever a field shows, the guide types there.
    for (const Visit& visit : visits[p]) {
      for (const sim::ControlState& control : visit.controls) {
        if (control.control_type != platform::ControlType::Edit || control.value.empty()) continue;
        bool meant = false;
        for (const guide::Action* action : typed) {
          meant = meant || (action->field_label == control.name &&
                            driver::values_match(driver::prepare_value(*action), control.value));
        }
        EXPECT_TRUE(meant) << "charity " << p << ": '" << control.name << "' holds '" << control.value
                           << "' on the screen '" << visit.heading << "' (" << visit.left_by << ")";
      }
    }
    bool listed_here = false;
    for (const IncompleteScreen& screen : result.incomplete_screens) listed_here |= screen.charity_index == p;
    if (run.sink.failed_.contains(p) || listed_here) continue;
    ++counted;
    // Counted as succeeded: the last visit of each screen of the charity holds it whole.
    for (const guide::Screen& screen : charity.screens) {
      const std::vector<guide::Action> work = work_of(screen);
      const Visit* last = nullptr;
      for (const Visit& visit : visits[p]) {
        if (headings_match(visit.heading, screen.screen_name)) last = &visit;
      }
      if (last == nullptr || work.empty()) continue;
      for (const guide::Action& action : work) {
        const std::string fault = action_fault(*last, action);
        EXPECT_EQ(fault, "") << charity.charity_name << " is counted as entered, but the screen '"
                             << screen.screen_name << "' was left by " << last->left_by << " with " << fault;
      }
    }
  }
  EXPECT_EQ(counted, result.succeeded) << "charities that ran without a failure or an incomplete screen";
  EXPECT_TRUE(run.desktop->misuse().empty());
  if (HasFailure()) std::cerr << c.scenario << ": " << run.story();
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecordScenarios,
    ::testing::Values(
        // The interviews without a fault: what the checks below accept.
        Case{"default", {3, 0, false, Listed{}}}, Case{"gift-receipt", {2, 0, false, Listed{}}},
        // The cash screen's heading cannot be read for good: nothing is decided from
        // another text of the screen, and the charity fails where it stands.
        Case{"heading-unreadable-later", {0, 1, true, std::nullopt}},
        // The miles screen goes back to the location screen at the click on its first
        // field: the trip date is not pasted into the city, and once the location
        // screen reads back whole its Continue brings the miles screen again.
        Case{"back-at-field-click", {3, 0, false, Listed{}}},
        // The same with the gift screen going back to the name screen: the amount is
        // not pasted into the charity's name.
        Case{"back-to-name-at-field-click", {2, 0, false, Listed{}}},
        // The first screen moves on before the name is in and is skipped ahead of:
        // it is listed, and its charity is in neither count.
        Case{"raced-then-skipped", {2, 0, false, Listed{{0, 0}}}},
        // Raced, skipped ahead of, then shown again: the recovery fills it whole.
        Case{"raced-then-shown-again", {2, 0, false, Listed{}}},
        // An interstitial whose fill failed at its box is filled whole by a later poll.
        Case{"interstitial-fill-fails", {1, 0, false, Listed{}}},
        // A typed field already right does not stand for the whole screen.
        Case{"kept-amount-box-clear", {2, 0, false, Listed{}}},
        // A screen left by the program after its fields were in and read back, before
        // the final click, was filled whole.
        Case{"left-before-final-click", {3, 0, false, Listed{}}},
        // A screen goes back to the first screen, which the program emptied: nothing
        // is pressed there, and the charity fails.
        Case{"back-to-emptied-first", {0, 1, true, std::nullopt}}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      std::string name = param_info.param.scenario;
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace tally::executor
