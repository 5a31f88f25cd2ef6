// Whole runs of the sample guide on the default interview, on the virtual clock:
// once without faults, then with one platform call failing once (E_FAIL) at each of
// its occurrences in turn, and on three scenarios with one screen changing by itself
// after its 1st to 10th input. Whatever a run reports, the tax program must hold
// it: every charity the result counts as succeeded holds, on the screens the
// program was given, what the guide says; every screen left otherwise is one the
// result lists as incomplete or belongs to the failed charity; and nothing but the
// guide's own controls is pressed.
//
// Each call is one case, which runs an even sample of the call's occurrences:
// TALLY_RUN_SWEEP_SAMPLES of them (fewer by default in the sanitizer build), or
// every one with TALLY_RUN_SWEEP_ALL=1. Each scenario and direction of the screens
// that change by themselves is one case, which runs every screen at every input
// (every third input in the sanitizer build, unless TALLY_RUN_SWEEP_ALL=1).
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

// The default interview's first screen clears every entry and takes the charity's
// name: each charity's screens begin with it.
constexpr const char* kStartScreen = "start";
constexpr const char* kNameField = "Charity name";

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDefaultSamples = 8;
// Of the inputs after which a screen changes by itself, every third.
constexpr std::uint32_t kInputStride = 3;
#else
constexpr std::size_t kDefaultSamples = 400;
constexpr std::uint32_t kInputStride = 1;
#endif

// The scenarios on which each screen changes by itself: the default interview, one
// whose State drop-down opens a popup beside the form, and one whose donation-kind
// screen opens the digital assistant's panel on every visit.
constexpr const char* kChangingScenarios[] = {"default", "popup-dropdown", "assistant-open"};
// A screen changes by itself after its 1st to its 10th input.
constexpr std::uint32_t kLastChangingInput = 10;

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

bool sweep_all() {
  const char* all = std::getenv("TALLY_RUN_SWEEP_ALL");
  return all != nullptr && std::string(all) == "1";
}

std::size_t samples_to_take(std::size_t made) {
  if (sweep_all()) return made;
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
  std::string shown;  // the screen shown when the run ended
  std::vector<std::string> pressed;
  std::vector<std::string> calls;  // traced only when asked
};

// A scenario of the simulated desktop by name, without a bundle folder.
sim::Scenario scenario_named(const std::string& name) {
  auto scenario = sim::builtin_scenario(name);
  if (!scenario) throw std::runtime_error(scenario.error());
  scenario->executable_path.reset();
  return std::move(*scenario);
}

WholeRun run_once(sim::Scenario scenario, const std::optional<sim::Fault>& fault, bool trace) {
  sim::Desktop desktop(std::move(scenario), sim::DesktopOptions{sim::ClockMode::Virtual, trace});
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
  run.shown = desktop.current_screen();
  run.pressed = desktop.pressed_controls();
  if (trace) run.calls = desktop.trace_calls();
  return run;
}

// The sample guide on the default interview with one call failing (the sweep of
// failing calls), or none (the run it is held to, traced).
WholeRun run_once(const std::optional<sim::Fault>& fault) {
  return run_once(scenario_named("default"), fault, !fault.has_value());
}

// One visit of a screen as the program left it, and the screen it showed next.
struct Visit {
  sim::LeftScreen left;
  std::string next;
};

// The screens a run left, by entry: each entry begins where the first screen was
// shown, which empties the interview for a new one.
std::vector<std::vector<Visit>> by_entry(const WholeRun& run) {
  std::vector<std::vector<Visit>> out;
  for (std::size_t i = 0; i < run.left.size(); ++i) {
    const sim::LeftScreen& l = run.left[i];
    if (l.screen == kStartScreen) out.emplace_back();
    if (!out.empty()) out.back().push_back(Visit{l, i + 1 < run.left.size() ? run.left[i + 1].screen : run.shown});
  }
  return out;
}

// The charity's name as an entry's first screen was left with it; "" for none.
std::string name_of(const std::vector<Visit>& entry) {
  for (const sim::ControlState& c : entry.front().left.controls) {
    if (c.name == kNameField) return c.value;
  }
  return "";
}

// The entry the program holds for the k-th charity, whose name `name` the run
// without faults entered: the last entry under that name, else (no entry has the
// name) the k-th entry. A screen that goes back to the first screen by itself starts
// an entry the run did not mean, and the charities after it are found by name.
const std::vector<Visit>* entry_of(const std::vector<std::vector<Visit>>& entries, std::size_t k,
                                   const std::string& name) {
  const std::vector<Visit>* found = nullptr;
  for (const std::vector<Visit>& entry : entries) {
    if (!name.empty() && name_of(entry) == name) found = &entry;
  }
  if (found == nullptr && k < entries.size()) found = &entries[k];
  return found;
}

// What the program holds of a screen: the entry's last visit of that heading, else
// (a heading that shows another value) of the screen the run without faults left.
const Visit* last_visit(const std::vector<Visit>& entry, const std::string& heading,
                        const std::optional<Visit>& meant = std::nullopt) {
  const Visit* found = nullptr;
  for (const Visit& v : entry) {
    if (v.left.heading == heading) found = &v;
  }
  for (const Visit& v : entry) {
    if (found == nullptr && meant && v.left.screen == meant->left.screen) found = &v;
  }
  return found;
}

// How a visit differs from the run without faults' visit of the same screen, as
// short texts ("Date of donation \"\" for \"03/15/2024\"", "Cash unticked"); none
// when it holds the same. A screen the program left by itself, holding what the
// guide says, for the screen the guide's click leads to, holds the same. Where the
// charity's name is left to be finished by hand (`unnamed`: the name as the guide
// gives it), a heading may show any name in its place.
std::vector<std::string> differences(const Visit& held_visit, const Visit& meant_visit,
                                     const std::string& unnamed = "") {
  const sim::LeftScreen& held = held_visit.left;
  const sim::LeftScreen& meant = meant_visit.left;
  if (held.screen != meant.screen) return {"screen " + held.screen + " for " + meant.screen};
  std::vector<std::string> out;
  bool heading = held.heading == meant.heading;
  if (const std::size_t at = unnamed.empty() ? std::string::npos : meant.heading.find(unnamed);
      !heading && at != std::string::npos) {
    const std::string before = meant.heading.substr(0, at);
    const std::string after = meant.heading.substr(at + unnamed.size());
    heading = held.heading.size() >= before.size() + after.size() && held.heading.starts_with(before) &&
              held.heading.ends_with(after);
  }
  if (!heading) out.push_back(fmt::format("heading \"{}\"", held.heading));
  if (held.controls.size() != meant.controls.size()) out.push_back("other controls");
  for (std::size_t i = 0; i < held.controls.size() && i < meant.controls.size(); ++i) {
    const sim::ControlState& h = held.controls[i];
    const sim::ControlState& m = meant.controls[i];
    if (h.value != m.value) out.push_back(fmt::format("{} \"{}\" for \"{}\"", m.name, h.value, m.value));
    if (h.checked != m.checked) out.push_back(m.name + (h.checked ? " ticked" : " unticked"));
  }
  const bool moved_on = held.by == sim::LeftBy::Inputs && meant.by == sim::LeftBy::Press &&
                        held_visit.next == meant_visit.next;
  if ((held.by != meant.by || held.control != meant.control) && !moved_on) {
    out.push_back("left by " + sim::describe_leaving(held) + " for " + sim::describe_leaving(meant));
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

// The run without faults on a scenario: each charity's name and screens as it left
// them, and how often it made each call.
struct Reference {
  WholeRun run;
  std::vector<std::string> names;                          // [charity]
  std::vector<std::vector<std::optional<Visit>>> screens;  // [charity][screen]: its last visit
  std::map<std::string, std::size_t> made;
};

const Reference& reference(const std::string& scenario = "default") {
  static std::map<std::string, Reference> refs;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto it = refs.find(scenario); it != refs.end()) return it->second;
  Reference r;
  r.run = run_once(scenario_named(scenario), std::nullopt, true);
  const auto entries = by_entry(r.run);
  const auto& charities = sample_guide().charities;
  for (std::size_t k = 0; k < charities.size(); ++k) {
    r.names.push_back(k < entries.size() ? name_of(entries[k]) : "");
    auto& screens = r.screens.emplace_back();
    for (const guide::Screen& screen : charities[k].screens) {
      const Visit* visit = k < entries.size() ? last_visit(entries[k], screen.screen_name) : nullptr;
      screens.push_back(visit != nullptr ? std::optional(*visit) : std::nullopt);
    }
  }
  for (const std::string& call : r.run.calls) ++r.made[call];
  return refs.emplace(scenario, std::move(r)).first->second;
}

struct Verdict {
  bool failed = false;              // the run reports a failed charity or an error
  std::size_t sound_succeeded = 0;  // charities counted as succeeded that hold what the guide says
  std::size_t incomplete = 0;       // screens the result lists as incomplete
  std::vector<std::string> wrong;   // what the run reports that the program does not hold
};

Verdict judge(const WholeRun& run, const Reference& ref = reference()) {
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
  const auto entries = by_entry(run);
  for (std::uint64_t k = 0; k < through; ++k) {
    if (k >= guide.charities.size()) {
      v.wrong.push_back(fmt::format("{} charities got through of {}", through, guide.charities.size()));
      break;
    }
    const bool counted = !partial.contains(k);
    const std::vector<Visit>* entry = entry_of(entries, k, ref.names[k]);
    // The charity's name screen listed as incomplete: the headings that show the
    // name follow it once it is finished by hand.
    const bool name_listed = incomplete.contains({k, 0}) && ref.screens[k][0] &&
                             ref.screens[k][0]->left.screen == kStartScreen;
    bool whole = true;
    for (std::size_t j = 0; j < guide.charities[k].screens.size(); ++j) {
      const std::string& name = guide.charities[k].screens[j].screen_name;
      const std::optional<Visit>& meant = ref.screens[k][j];
      const Visit* visit = entry != nullptr ? last_visit(*entry, name, meant) : nullptr;
      std::vector<std::string> wrong;
      if (visit == nullptr || !meant) {
        wrong.push_back(visit == nullptr ? "never left" : "left, unlike without faults");
      } else {
        wrong = differences(*visit, *meant, name_listed ? ref.names[k] : "");
      }
      if (wrong.empty()) continue;
      whole = false;
      if (incomplete.contains({k, j})) continue;
      std::string text = fmt::format("charity {} screen {} ({}, {}):", k, j, meant ? meant->left.screen : name,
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
// guide, box by box and field by field, and presses the guide's clicks in order, on
// each scenario the sweep runs.
void expect_entered(const Reference& ref) {
  const guide::Guide& guide = sample_guide();
  EXPECT_EQ(ref.run.result.succeeded, guide.charities.size());
  EXPECT_EQ(ref.run.result.error, std::nullopt);
  EXPECT_TRUE(incomplete_of(ref.run.result).empty());
  std::vector<std::string> clicks;
  const auto entries = by_entry(ref.run);
  ASSERT_EQ(entries.size(), guide.charities.size());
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
      const Visit* found = last_visit(entries[k], screen.screen_name);
      ASSERT_NE(found, nullptr) << screen.screen_name;
      const sim::LeftScreen* visit = &found->left;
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
  EXPECT_TRUE(judge(ref.run, ref).wrong.empty());
}

TEST(RunFaultSweep, TheRunWithoutFaultsEntersTheGuide) {
  for (const char* scenario : kChangingScenarios) {
    SCOPED_TRACE(scenario);
    expect_entered(reference(scenario));
  }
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
  // The place in run.left of the first visit of a screen (the first charity's).
  auto first = [](const WholeRun& run, const std::string& screen) -> std::size_t {
    for (std::size_t i = 0; i < run.left.size(); ++i) {
      if (run.left[i].screen == screen) return i;
    }
    throw std::logic_error(screen);
  };
  auto value = [](sim::LeftScreen& l, const std::string& name) -> std::string& {
    for (sim::ControlState& c : l.controls) {
      if (c.name == name) return c.value;
    }
    throw std::logic_error(name);
  };
  auto by_itself = [](sim::LeftScreen& l) {
    l.by = sim::LeftBy::Inputs;
    l.control.clear();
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
      {"a screen left by itself, whole, for the screen its click leads to",
       [&](WholeRun& run) { by_itself(run.left[first(run, "cash")]); }, 3, ""},
      {"a screen left by itself, whole, for the screen before it and never shown again",
       [&](WholeRun& run) {
         const std::size_t cash = first(run, "cash");
         by_itself(run.left[cash]);
         run.left.insert(run.left.begin() + static_cast<std::ptrdiff_t>(cash) + 1, run.left[first(run, "kind")]);
       },
       2, "charity 0 screen 2 (cash, counted as succeeded): left by a change after inputs for \"Continue\";"},
      {"a screen left by itself before its date was in, then left whole",
       [&](WholeRun& run) {
         const std::size_t cash = first(run, "cash");
         sim::LeftScreen early = run.left[cash];
         by_itself(early);
         value(early, "Date of donation") = "";
         run.left.insert(run.left.begin() + static_cast<std::ptrdiff_t>(cash), early);
       },
       3, ""},
      {"a screen left whole, then left again with its date cleared",
       [&](WholeRun& run) {
         const std::size_t cash = first(run, "cash");
         sim::LeftScreen again = run.left[cash];
         value(again, "Date of donation") = "";
         run.left.insert(run.left.begin() + static_cast<std::ptrdiff_t>(cash) + 1, again);
       },
       2, "charity 0 screen 2 (cash, counted as succeeded): Date of donation \"\" for \"03/15/2024\";"},
      {"a new entry without a name in the middle of a charity",
       [&](WholeRun& run) {
         sim::LeftScreen emptied = run.left[first(run, kStartScreen)];
         value(emptied, kNameField) = "";
         run.left.insert(run.left.begin() + static_cast<std::ptrdiff_t>(first(run, "cash")), emptied);
       },
       2, "charity 0 screen 2 (cash, counted as succeeded): never left;"},
      {"the name screen listed as incomplete, and the headings without the name",
       [&](WholeRun& run) {
         for (sim::LeftScreen& l : run.left) {
           if (l.heading == "What kind of donation did you make to American Red Cross?") {
             l.heading = "What kind of donation did you make to ?";
           }
         }
         incomplete(run, 0, 0);
       },
       2, ""},
      {"another screen listed as incomplete, and the headings without the name",
       [&](WholeRun& run) {
         for (sim::LeftScreen& l : run.left) {
           if (l.heading == "What kind of donation did you make to American Red Cross?") {
             l.heading = "What kind of donation did you make to ?";
           }
         }
         incomplete(run, 0, 2);
       },
       2, "charity 0 screen 1 (kind, not listed as incomplete): heading \"What kind of donation did you make to ?\";"},
      {"a charity's name in no entry",
       [&](WholeRun& run) { value(run.left[first(run, kStartScreen)], kNameField) = ""; }, 2,
       "charity 0 screen 0 (start, counted as succeeded): Charity name \"\" for \"American Red Cross\";"},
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

// ---- Screens that change by themselves ---------------------------------------------

// Where a screen goes by itself after its nth input (first visit only): on to where
// the guide's click leads (it moves on early), back to the screen before it, or back
// to the first screen, which empties the interview for a new entry.
enum class Change { Forward, Back, BackToStart };

struct ChangingCase {
  const char* scenario;
  Change change;
};

std::string change_name(Change change) {
  switch (change) {
    case Change::Forward: return "forward";
    case Change::Back: return "back";
    case Change::BackToStart: return "back to start";
  }
  return "?";
}

void PrintTo(const ChangingCase& c, std::ostream* os) { *os << c.scenario << ", " << change_name(c.change); }

// Whether the guide gives the screen some input before the click that leaves it (a
// screen whose only input is that click has left before it could change by itself).
bool takes_input(const Reference& ref, const std::string& id) {
  const auto& charities = sample_guide().charities;
  for (std::size_t k = 0; k < charities.size(); ++k) {
    for (std::size_t j = 0; j < charities[k].screens.size(); ++j) {
      const std::optional<Visit>& visit = ref.screens[k][j];
      if (visit && visit->left.screen == id && charities[k].screens[j].actions.size() > 1) return true;
    }
  }
  return false;
}

// The screens the sample guide passes through on a scenario and gives some input,
// in the order of their first visits (the only one on which a screen changes by
// itself), each with the screen it goes to; none where there is nowhere to go that
// another direction does not already go.
std::vector<std::pair<std::string, std::string>> changing_screens(const Reference& ref, Change change) {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < ref.run.left.size(); ++i) {
    const std::string& id = ref.run.left[i].screen;
    if (!seen.insert(id).second || !takes_input(ref, id)) continue;
    const std::string forward = i + 1 < ref.run.left.size() ? ref.run.left[i + 1].screen : ref.run.shown;
    const std::string back = i > 0 ? ref.run.left[i - 1].screen : "";
    std::string to;
    switch (change) {
      case Change::Forward: to = forward; break;
      case Change::Back: to = back; break;
      case Change::BackToStart: to = back.empty() || back == kStartScreen || forward == kStartScreen ? "" : kStartScreen; break;
    }
    if (!to.empty()) out.emplace_back(id, to);
  }
  return out;
}

class ScreenChangesByItself : public ::testing::TestWithParam<ChangingCase> {};

TEST_P(ScreenChangesByItself, NeverCountsACharityTheProgramDoesNotHold) {
  const ChangingCase& c = GetParam();
  const Reference& ref = reference(c.scenario);
  const auto screens = changing_screens(ref, c.change);
  ASSERT_FALSE(screens.empty());
  std::size_t runs = 0, changed = 0, sound = 0, incomplete = 0, failed = 0;
  std::vector<std::string> unsound;
  for (const auto& [screen, to] : screens) {
    bool ever_changed = false;
    for (std::uint32_t n = 1; n <= kLastChangingInput; n += sweep_all() ? 1 : kInputStride) {
      sim::Scenario scenario = scenario_named(c.scenario);
      scenario.screen(screen).changes_after_input(n, to);
      const WholeRun run = run_once(std::move(scenario), std::nullopt, false);
      // A run on which the screen never changed (fewer inputs than n) is the run
      // without faults again; it is counted but proves nothing.
      const bool did_change = std::ranges::any_of(run.left, [&](const sim::LeftScreen& l) {
        return l.screen == screen && l.by == sim::LeftBy::Inputs;
      });
      ever_changed = ever_changed || did_change;
      ++runs;
      changed += did_change ? 1 : 0;
      const Verdict v = judge(run, ref);
      sound += v.sound_succeeded;
      incomplete += v.incomplete;
      failed += v.failed ? 1 : 0;
      if (v.wrong.empty()) continue;
      std::string line = fmt::format("{} to {} after input {}: {} of {} succeeded, {} incomplete:", screen, to,
                                     n, run.result.succeeded, run.result.total, v.incomplete);
      for (const std::string& w : v.wrong) line += " " + w;
      unsound.push_back(line);
    }
    EXPECT_TRUE(ever_changed) << screen << " never changed by itself to " << to;
  }
  std::cout << fmt::format("sweep {} {}: {} screens, {} runs, {} with the change, {} sound succeeded charities, "
                           "{} incomplete screens shown, {} failed runs, {} unsound runs\n",
                           c.scenario, change_name(c.change), screens.size(), runs, changed, sound, incomplete,
                           failed, unsound.size());
  std::string listed;
  for (const std::string& line : unsound) listed += line + "\n";
  EXPECT_TRUE(unsound.empty()) << unsound.size() << " of " << runs << " runs unsound:\n" << listed;
}

std::vector<ChangingCase> changing_cases() {
  std::vector<ChangingCase> out;
  for (const char* scenario : kChangingScenarios) {
    for (Change change : {Change::Forward, Change::Back, Change::BackToStart}) out.push_back({scenario, change});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScreenChangesByItself, ::testing::ValuesIn(changing_cases()),
                         [](const ::testing::TestParamInfo<ChangingCase>& param_info) {
                           return test_support::case_name(std::string(param_info.param.scenario) + " " +
                                                          change_name(param_info.param.change));
                         });

}  // namespace
}  // namespace tally::executor
