// Whole runs of the sample guide on the default interview, on the virtual clock:
// once without faults, then with one platform call failing once (E_FAIL) at each of
// its occurrences in turn. Whatever a run reports, the tax program must hold it:
// every charity the result counts as succeeded holds, on the screens the program
// was given, what the guide says; every screen left otherwise is one the result
// lists as incomplete or belongs to the failed charity; and nothing but the guide's
// own controls is pressed.
//
// Each call is one case, which runs an even sample of the call's occurrences:
// TALLY_RUN_SWEEP_SAMPLES of them (fewer by default in the sanitizer build), or
// every one with TALLY_RUN_SWEEP_ALL=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "automation/executor/run.h"
#include "guide/guide.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace tally::executor {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;

// The default interview's first screen clears every entry: each charity's screens
// begin with it.
constexpr const char* kStartScreen = "start";

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDefaultSamples = 8;
#else
constexpr std::size_t kDefaultSamples = 400;
#endif

// The seam calls the run makes that can be made to fail, each swept on its own (a
// call the run comes to make is added here: EveryCallTheRunMakesIsSwept says so).
constexpr const char* kSweptCalls[] = {
    "CoInitializeEx", "CoCreateInstance", "CreateToolhelp32Snapshot", "Process32FirstW", "Process32NextW",
    "CloseHandle", "EnumWindows", "GetWindowThreadProcessId", "IsWindowVisible", "IsIconic",
    "SetForegroundWindow", "SendInput", "GetSystemMetrics", "GlobalAlloc", "GlobalLock", "GlobalUnlock",
    "OpenClipboard", "EmptyClipboard", "SetClipboardData", "CloseClipboard", "SetThreadExecutionState",
    "ElementFromHandle", "ElementFromPoint", "CreatePropertyCondition", "CreateOrCondition", "QueryCondition",
    "FindAll", "FindFirst", "GetCurrentPatternAs(Invoke)", "GetCurrentPatternAs(Value)",
    "GetCurrentPatternAs(Toggle)", "CurrentName", "CurrentControlType", "CurrentBoundingRectangle",
    "GetRuntimeId", "Length", "GetElement", "Invoke", "CurrentValue", "CurrentToggleState", "GetCurrentPropertyValue",
};
// Calls that report no failure of their own: a fault never fires on them.
constexpr const char* kUnfailingCalls[] = {"Sleep", "GetForegroundWindow", "WindowFromPoint", "CoUninitialize",
                                           "GetCurrentProcessId", "MonitorFromPoint"};

std::size_t samples_to_take(std::size_t made) {
  if (const char* all = std::getenv("TALLY_RUN_SWEEP_ALL"); all != nullptr && std::string(all) == "1") return made;
  std::size_t samples = kDefaultSamples;
  if (const char* given = std::getenv("TALLY_RUN_SWEEP_SAMPLES"); given != nullptr) {
    samples = static_cast<std::size_t>(std::strtoul(given, nullptr, 10));
  }
  return std::min(std::max<std::size_t>(samples, 1), made);
}

// `count` of the occurrences 1 to `made`, spread evenly, the first and the last
// among them.
std::vector<std::uint32_t> even_sample(std::size_t made, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = count == 1 ? 1 : 1 + i * (made - 1) / (count - 1);
    if (out.empty() || out.back() != n) out.push_back(static_cast<std::uint32_t>(n));
  }
  return out;
}

const guide::Guide& sample_guide() {
  static const guide::Guide guide = [] {
    auto parsed = guide::guide_from_json(
        test_support::read_file_text(fs::path(TALLY_SOURCE_DIR) / "examples/sample-guide.json"));
    if (!parsed) throw std::runtime_error(parsed.error());
    return std::move(*parsed);
  }();
  return guide;
}

// What the run's events tell of each charity (by position) and screen: the
// charities whose screen failed, and the screens reported as skipped.
class RunEvents final : public ProgressSink {
 public:
  void progress(const ProgressPayload& payload) override {
    std::lock_guard lock(mutex_);
    if (payload.status == ProgressStatus::Failed) failed_.insert(payload.charity_index);
    if (payload.status == ProgressStatus::Skipped) {
      skipped_[{payload.charity_index, payload.screen_index}] = payload.message.value_or("");
    }
  }
  std::set<std::uint64_t> failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::uint64_t> failed_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> skipped_;
};

struct WholeRun {
  ExecutionResult result;
  std::set<std::uint64_t> failed;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> skipped;
  std::vector<sim::LeftScreen> left;
  std::vector<std::string> pressed;
  std::vector<std::string> calls;  // traced only in the run without a fault
};

WholeRun run_once(const std::optional<sim::Fault>& fault) {
  sim::Scenario scenario = sim::default_scenario();
  scenario.executable_path.reset();  // no bundle folder
  sim::Desktop desktop(std::move(scenario), sim::DesktopOptions{sim::ClockMode::Virtual, !fault.has_value()});
  if (fault) desktop.inject_fault(*fault);
  RunEvents events;
  WholeRun run;
  {
    sim::ScopedDesktop installed(desktop);
    std::atomic<bool> stop{false};
    run.result = run_guide(sample_guide(), std::nullopt, stop, events, std::nullopt);
  }
  run.failed = events.failed();
  run.skipped = events.skipped();
  run.left = desktop.left_screens();
  run.pressed = desktop.pressed_controls();
  if (!fault) run.calls = desktop.trace_calls();
  return run;
}

// The screens a run left, by charity in run order.
std::vector<std::vector<sim::LeftScreen>> by_charity(const std::vector<sim::LeftScreen>& left) {
  std::vector<std::vector<sim::LeftScreen>> out;
  for (const sim::LeftScreen& l : left) {
    if (l.screen == kStartScreen) out.emplace_back();
    if (!out.empty()) out.back().push_back(l);
  }
  return out;
}

// What the program holds of a screen: its charity's last visit of that heading, else
// (a heading that shows another value) of the screen the run without faults left.
const sim::LeftScreen* last_visit(const std::vector<sim::LeftScreen>& screens, const std::string& heading,
                                  const std::optional<sim::LeftScreen>& meant = std::nullopt) {
  const sim::LeftScreen* found = nullptr;
  for (const sim::LeftScreen& l : screens) {
    if (l.heading == heading) found = &l;
  }
  for (const sim::LeftScreen& l : screens) {
    if (found == nullptr && meant && l.screen == meant->screen) found = &l;
  }
  return found;
}

// What left a screen, in words.
std::string left_by(const sim::LeftScreen& l) {
  switch (l.by) {
    case sim::LeftBy::Press: return "\"" + l.control + "\"";
    case sim::LeftBy::Time: return "a timed change";
    case sim::LeftBy::Inputs: return "a change after inputs";
    case sim::LeftBy::Search: return "a change after searches";
    case sim::LeftBy::GoTo: return "go_to_screen";
    case sim::LeftBy::Quit: return "the program quitting";
  }
  return "?";
}

// How a visit differs from the run without faults' visit of the same screen, as
// short texts ("Date of donation \"\" for \"03/15/2024\"", "Cash unticked"); none
// when it holds the same.
std::vector<std::string> differences(const sim::LeftScreen& held, const sim::LeftScreen& meant) {
  if (held.screen != meant.screen) return {"screen " + held.screen + " for " + meant.screen};
  std::vector<std::string> out;
  if (held.heading != meant.heading) out.push_back(fmt::format("heading \"{}\"", held.heading));
  if (held.controls.size() != meant.controls.size()) out.push_back("other controls");
  for (std::size_t i = 0; i < held.controls.size() && i < meant.controls.size(); ++i) {
    const sim::ControlState& h = held.controls[i];
    const sim::ControlState& m = meant.controls[i];
    if (h.value != m.value) out.push_back(fmt::format("{} \"{}\" for \"{}\"", m.name, h.value, m.value));
    if (h.checked != m.checked) out.push_back(m.name + (h.checked ? " ticked" : " unticked"));
  }
  if (held.by != meant.by || held.control != meant.control) {
    out.push_back("left by " + left_by(held) + " for " + left_by(meant));
  }
  return out;
}

// The screens the result lists as entered only in part, as (charity, screen).
std::set<std::pair<std::uint64_t, std::uint64_t>> incomplete_of(const ExecutionResult& result) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const IncompleteScreen& screen : result.incomplete_screens) {
    out.emplace(screen.charity_index, screen.screen_index);
  }
  return out;
}

// The run without faults: each charity's screens as it left them, and how often it
// made each call.
struct Reference {
  WholeRun run;
  std::vector<std::vector<std::optional<sim::LeftScreen>>> screens;  // [charity][screen]: its last visit
  std::map<std::string, std::size_t> made;
};

const Reference& reference() {
  static const Reference ref = [] {
    Reference r;
    r.run = run_once(std::nullopt);
    const auto parts = by_charity(r.run.left);
    const auto& charities = sample_guide().charities;
    for (std::size_t k = 0; k < charities.size(); ++k) {
      auto& screens = r.screens.emplace_back();
      for (const guide::Screen& screen : charities[k].screens) {
        const sim::LeftScreen* visit = k < parts.size() ? last_visit(parts[k], screen.screen_name) : nullptr;
        screens.push_back(visit != nullptr ? std::optional(*visit) : std::nullopt);
      }
    }
    for (const std::string& call : r.run.calls) ++r.made[call];
    return r;
  }();
  return ref;
}

struct Verdict {
  bool failed = false;              // the run reports a failed charity or an error
  std::size_t sound_succeeded = 0;  // charities counted as succeeded that hold what the guide says
  std::size_t incomplete = 0;       // screens the result lists as incomplete
  std::vector<std::string> wrong;   // what the run reports that the program does not hold
};

Verdict judge(const WholeRun& run) {
  const Reference& ref = reference();
  const guide::Guide& guide = sample_guide();
  Verdict v;
  v.failed = run.result.failed > 0 || run.result.error.has_value();
  const auto incomplete = incomplete_of(run.result);
  v.incomplete = incomplete.size();
  std::set<std::uint64_t> partial;  // charities with an incomplete screen that did not fail
  for (const auto& [charity, screen] : incomplete) {
    if (!run.failed.contains(charity)) partial.insert(charity);
  }
  // The charities the run got through come first, the failed one after them.
  const std::uint64_t through = run.result.succeeded + partial.size();
  const auto parts = by_charity(run.left);
  for (std::uint64_t k = 0; k < through; ++k) {
    if (k >= guide.charities.size()) {
      v.wrong.push_back(fmt::format("{} charities got through of {}", through, guide.charities.size()));
      break;
    }
    const bool counted = !partial.contains(k);
    bool whole = true;
    for (std::size_t j = 0; j < guide.charities[k].screens.size(); ++j) {
      const std::string& name = guide.charities[k].screens[j].screen_name;
      const std::optional<sim::LeftScreen>& meant = ref.screens[k][j];
      const sim::LeftScreen* visit = k < parts.size() ? last_visit(parts[k], name, meant) : nullptr;
      std::vector<std::string> wrong;
      if (visit == nullptr || !meant) {
        wrong.push_back(visit == nullptr ? "never left" : "left, unlike without faults");
      } else {
        wrong = differences(*visit, *meant);
      }
      if (wrong.empty()) continue;
      whole = false;
      if (incomplete.contains({k, j})) continue;
      std::string text = fmt::format("charity {} screen {} ({}, {}):", k, j, meant ? meant->screen : name,
                                     counted ? "counted as succeeded" : "not listed as incomplete");
      for (const std::string& w : wrong) text += " " + w + ",";
      // What the run said of the screen: skipped (and why), or nothing.
      if (auto said = run.skipped.find({k, j}); said != run.skipped.end()) {
        text += " skipped \"" + said->second.substr(0, 60) + "\",";
      }
      text.back() = ';';
      v.wrong.push_back(text);
    }
    if (whole && counted) ++v.sound_succeeded;
  }
  std::set<std::string> targets;
  for (const guide::Charity& charity : guide.charities) {
    for (const guide::Screen& screen : charity.screens) {
      for (const guide::Action& action : screen.actions) {
        if (action.type == guide::ActionType::Click && action.target) targets.insert(*action.target);
      }
    }
  }
  for (const std::string& pressed : run.pressed) {
    if (!targets.contains(pressed)) v.wrong.push_back(fmt::format("pressed \"{}\";", pressed));
  }
  return v;
}

// ---- The run without faults ----------------------------------------------------

// The reference the sweep holds every run to: the run without faults enters the
// guide, box by box and field by field, and presses the guide's clicks in order.
TEST(RunFaultSweep, TheRunWithoutFaultsEntersTheGuide) {
  const Reference& ref = reference();
  const guide::Guide& guide = sample_guide();
  EXPECT_EQ(ref.run.result.succeeded, guide.charities.size());
  EXPECT_EQ(ref.run.result.error, std::nullopt);
  EXPECT_TRUE(incomplete_of(ref.run.result).empty());
  std::vector<std::string> clicks;
  const auto parts = by_charity(ref.run.left);
  ASSERT_EQ(parts.size(), guide.charities.size());
  // A typed amount shows without its dollar sign, thousands commas and zero cents;
  // a state chosen by its postal code shows its name.
  auto shows = [](const std::string& given, const std::string& value) {
    std::string plain;
    for (char c : given) {
      if (c != '$' && c != ',') plain += c;
    }
    if (plain.ends_with(".00")) plain.resize(plain.size() - 3);
    return value == given || value == plain || (given == "OH" && value == "Ohio");
  };
  for (std::size_t k = 0; k < guide.charities.size(); ++k) {
    for (const guide::Screen& screen : guide.charities[k].screens) {
      const sim::LeftScreen* visit = last_visit(parts[k], screen.screen_name);
      ASSERT_NE(visit, nullptr) << screen.screen_name;
      std::set<std::string> named;
      for (const guide::Action& action : screen.actions) {
        const std::string name = action.field_label ? *action.field_label : action.target.value_or("");
        if (action.type == guide::ActionType::Click) {
          clicks.push_back(name);
          EXPECT_EQ(visit->by, sim::LeftBy::Press);
          EXPECT_EQ(visit->control, name);
          continue;
        }
        named.insert(name);
        const sim::ControlState* control = nullptr;
        for (const sim::ControlState& c : visit->controls) {
          if (c.name == name) control = &c;
        }
        ASSERT_NE(control, nullptr) << name << " on " << screen.screen_name;
        switch (action.type) {
          case guide::ActionType::Type:
          case guide::ActionType::Select:
            EXPECT_TRUE(shows(*action.value, control->value)) << name << " shows " << control->value;
            break;
          case guide::ActionType::Check:
          case guide::ActionType::Radio:
            EXPECT_TRUE(control->checked) << name;
            break;
          case guide::ActionType::Uncheck:
            EXPECT_FALSE(control->checked) << name;
            break;
          case guide::ActionType::Click:
            break;
        }
      }
      for (const sim::ControlState& c : visit->controls) {
        if (named.contains(c.name)) continue;
        EXPECT_FALSE(c.checked) << c.name << " on " << screen.screen_name;
        if (c.control_type == platform::ControlType::Edit) {
          EXPECT_EQ(c.value, "") << c.name;
        }
      }
    }
  }
  EXPECT_EQ(ref.run.pressed, clicks);
  EXPECT_TRUE(judge(ref.run).wrong.empty());
}

// The judgement itself, on the run without faults changed after the fact: what the
// program does not hold is told apart from what the result admits.
TEST(RunFaultSweep, TheJudgementTellsWhatTheProgramDoesNotHold) {
  struct Case {
    const char* what;
    std::function<void(WholeRun&)> change;
    std::size_t sound;   // succeeded charities that hold the guide
    const char* wrong;   // the start of the first text of what is wrong; "" for none
  };
  auto field = [](WholeRun& run, const std::string& screen, const std::string& name) -> sim::ControlState& {
    for (sim::LeftScreen& l : run.left) {
      for (sim::ControlState& c : l.controls) {
        if (l.screen == screen && c.name == name) return c;
      }
    }
    throw std::logic_error(name);
  };
  auto incomplete = [](WholeRun& run, std::uint64_t charity, std::uint64_t screen) {
    run.result.incomplete_screens.push_back(IncompleteScreen{charity, "", screen, "", "error"});
    --run.result.succeeded;
  };
  const Case cases[] = {
      {"as it is", [](WholeRun&) {}, 3, ""},
      {"a date left empty",
       [&](WholeRun& run) { field(run, "cash", "Date of donation").value = ""; }, 2,
       "charity 0 screen 2 (cash, counted as succeeded): Date of donation \"\" for \"03/15/2024\";"},
      {"a radio button the guide does not name",
       [&](WholeRun& run) { field(run, "fmv", "Appraisal").checked = true; }, 2,
       "charity 1 screen 5 (fmv, counted as succeeded): Appraisal ticked;"},
      {"the screen listed as incomplete",
       [&](WholeRun& run) {
         field(run, "cash", "Date of donation").value = "";
         incomplete(run, 0, 2);
       },
       2, ""},
      {"another screen listed as incomplete",
       [&](WholeRun& run) {
         field(run, "cash", "Date of donation").value = "";
         incomplete(run, 0, 1);
       },
       2, "charity 0 screen 2 (cash, not listed as incomplete): Date of donation"},
      {"the failed charity's screens",
       [&](WholeRun& run) {
         field(run, "miles", "Miles driven").value = "";
         run.result.succeeded = 2;
         run.result.failed = 1;
         run.failed = {2};
       },
       2, ""},
      {"a charity's name in no heading",
       [](WholeRun& run) {
         for (sim::LeftScreen& l : run.left) {
           if (l.heading == "What kind of donation did you make to Goodwill Industries?") {
             l.heading = "What kind of donation did you make to ?";
           }
         }
       },
       2, "charity 1 screen 1 (kind, counted as succeeded): heading \"What kind of donation did you make to ?\";"},
      {"a link the guide does not name",
       [](WholeRun& run) { run.pressed.push_back("Delete"); }, 3, "pressed \"Delete\";"},
  };
  for (const Case& c : cases) {
    WholeRun run = reference().run;
    c.change(run);
    const Verdict v = judge(run);
    EXPECT_EQ(v.sound_succeeded, c.sound) << c.what;
    if (*c.wrong == 0) {
      EXPECT_TRUE(v.wrong.empty()) << c.what << ": " << (v.wrong.empty() ? "" : v.wrong.front());
    } else {
      ASSERT_FALSE(v.wrong.empty()) << c.what;
      EXPECT_TRUE(v.wrong.front().starts_with(c.wrong)) << c.what << ": " << v.wrong.front();
    }
  }
}

// Every call the run makes is swept, unless it cannot fail.
TEST(RunFaultSweep, EveryCallTheRunMakesIsSwept) {
  std::set<std::string> known(std::begin(kSweptCalls), std::end(kSweptCalls));
  known.insert(std::begin(kUnfailingCalls), std::end(kUnfailingCalls));
  for (const auto& [call, made] : reference().made) {
    EXPECT_TRUE(known.contains(call)) << call << " (" << made << " calls)";
  }
}

// ---- One call failing once ---------------------------------------------------------

class OneFailingCall : public ::testing::TestWithParam<const char*> {};

TEST_P(OneFailingCall, NeverCountsACharityTheProgramDoesNotHold) {
  const std::string call = GetParam();
  const auto it = reference().made.find(call);
  ASSERT_NE(it, reference().made.end()) << "the run makes no " << call << " call";
  const std::vector<std::uint32_t> occurrences = even_sample(it->second, samples_to_take(it->second));
  std::size_t sound = 0, incomplete = 0, failed = 0;
  std::vector<std::string> unsound;
  for (std::uint32_t n : occurrences) {
    const Verdict v = judge(run_once(sim::Fault::nth(call, n)));
    sound += v.sound_succeeded;
    incomplete += v.incomplete;
    failed += v.failed ? 1 : 0;
    if (v.wrong.empty()) continue;
    std::string line = fmt::format("{} #{}:", call, n);
    for (const std::string& w : v.wrong) line += " " + w;
    unsound.push_back(line);
  }
  std::cout << fmt::format("sweep {}: {} of {} occurrences run, {} sound succeeded charities, "
                           "{} incomplete screens shown, {} failed runs, {} unsound runs\n",
                           call, occurrences.size(), it->second, sound, incomplete, failed, unsound.size());
  std::string listed;
  for (const std::string& line : unsound) listed += line + "\n";
  EXPECT_TRUE(unsound.empty()) << unsound.size() << " of " << occurrences.size() << " runs unsound:\n" << listed;
}

INSTANTIATE_TEST_SUITE_P(Calls, OneFailingCall, ::testing::ValuesIn(kSweptCalls),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return test_support::case_name(param_info.param);
                         });

}  // namespace
}  // namespace tally::executor
