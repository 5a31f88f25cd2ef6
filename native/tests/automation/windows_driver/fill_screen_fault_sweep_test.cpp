// Two sweeps of failures through fill_screen. Each fill must either fail or
// succeed with the screen exactly as the fault-free fill left it (every field, list
// and box; nothing else pressed, ticked or typed into, nothing typed into another
// window, no title-bar button pressed). A success with anything else is unsound.
//
// FillScreenFaultSweep, transient failures: every platform call of a fault-free
// fill is made to fail in turn, one occurrence at a time.
// TALLY_FAULT_SWEEP_STRIDE=n fails only every nth occurrence of each call, each way
// of failing starting at another one (the first, the second, ...), for slow builds.
// Without it every occurrence is failed, except in a build that sets another
// default (TALLY_FAULT_SWEEP_DEFAULT_STRIDE: the sanitizer build).
//
// FillScreenOutageSweep, outages of one element: one call on one named element
// fails from its 1st, 2nd or 3rd occurrence on, 11 times, 30 times or for good.
// TALLY_FAULT_SWEEP_OUTAGE_STRIDE=n tries one point in n of that grid (default 2,
// 8 in the sanitizer build); 1 tries them all.
#include "automation/windows_driver/fill_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "driver_fixture.h"
#include "guide_actions.h"
#include "support/case_name.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using guide::Action;
using guide::ActionType;

// Calls whose failure means nothing on the simulated desktop: a sleep only moves the
// virtual clock on, and the desktop gives the two window queries no failure (they
// answer a window, or none, as Windows does).
bool never_fails(std::string_view call) {
  return call == "Sleep" || call == "GetForegroundWindow" || call == "WindowFromPoint";
}

// One screen to fill and the guide's actions for it.
struct Situation {
  const char* what;
  sim::Scenario scenario;
  std::vector<Action> actions;
  // What the guide's actions leave on the screen, checked on the fault-free fill
  // (whose outcome is then the reference of every faulted one).
  std::function<void(const sim::Desktop&)> expect_filled;
  // The button the fault-free fill's final click presses.
  std::string final_press = "Continue";
};

// A built-in scenario shown at one screen, by default without the window's frame
// (fewer elements, the same interview). Its Continue stays on the screen, so that
// the state the fill left is still there to compare after the final click.
sim::Scenario shown_at(std::string_view name, const std::string& screen, bool frame = false) {
  auto loaded = sim::builtin_scenario(name);
  EXPECT_TRUE(loaded) << name << ": " << loaded.error();
  sim::Scenario scenario = loaded ? std::move(*loaded) : sim::Scenario{};
  scenario.chrome = frame;
  scenario.start_screen = screen;
  std::erase_if(scenario.screen(screen).transitions,
                [](const sim::Transition& t) { return t.control == "Continue"; });
  return scenario;
}

// commit-reveals-lists with its two revealed lists the other way round: the similar
// charity, which leads nowhere, before the help topic, which leads away.
sim::Scenario similar_charities_first() {
  sim::Scenario scenario = shown_at("commit-reveals-lists", "location");
  auto& controls = scenario.screen("location").controls;
  const auto at = [&](std::string_view name) {
    return std::find_if(controls.begin(), controls.end(), [&](const sim::Control& c) { return c.name == name; });
  };
  const auto help = at("Related help");
  const auto charities = at("Charities with a similar name");
  EXPECT_TRUE(help != controls.end() && charities != controls.end());
  if (help != controls.end() && charities != controls.end()) {
    std::iter_swap(help, charities);
  }
  return scenario;
}

// A form with a field of each kind, and near-namesakes the guide does not name: an
// "Amount of cash donation" beside "Amount", a "Receipt by email" beside "Receipt".
sim::Scenario plain_form(bool popup) {
  sim::Screen screen;
  screen.id = "main";
  screen.with_heading("Tell us about your donation");
  screen.add_edit("Charity name");
  screen.add_edit("Amount of cash donation", sim::FieldFormat::Amount);
  screen.add_edit("Amount", sim::FieldFormat::Amount);
  sim::Control state = sim::combo("State", {"Ohio", "Oklahoma", "Texas"});
  if (popup) {
    state.opening_popup();
  }
  screen.add(std::move(state));
  screen.add_checkbox("Receipt by email");
  screen.add_checkbox("Receipt");
  screen.add_checkbox("Newsletter", true);
  screen.add_checkbox("Gift Aid", true);
  screen.add_radio("Yes", "gift");
  screen.add_radio("No", "gift", true);
  screen.add_button("Continue");
  screen.add_button("Back", "back");
  sim::Scenario scenario = bare_scenario(std::move(screen));
  scenario.screen("back").with_heading("The previous screen of the interview");
  return scenario;
}

// Labels contained in others the other way round from the plain form: the shorter
// "Amount" and "Receipt" come first, and the guide names the longer ones.
sim::Scenario shorter_labels_first() {
  sim::Screen screen;
  screen.id = "main";
  screen.with_heading("Tell us about your cash donation");
  screen.add_edit("Amount", sim::FieldFormat::Amount);
  screen.add_edit("Amount of cash donation", sim::FieldFormat::Amount);
  screen.add_checkbox("Receipt");
  screen.add_checkbox("Receipt by email");
  screen.add_button("Continue");
  return bare_scenario(std::move(screen));
}

// The check states of the controls of this type and name, in tree order.
std::vector<bool> ticks(const sim::Desktop& desktop, platform::ControlType control_type, std::string_view name) {
  std::vector<bool> out;
  for (const sim::ControlState& c : desktop.controls()) {
    if (c.control_type == control_type && c.name == name) {
      out.push_back(c.checked);
    }
  }
  return out;
}

// The first control of this name, or none.
sim::ControlState state_of(const sim::Desktop& desktop, std::string_view name) {
  sim::ControlState none;
  none.name = "(none)";
  return desktop.control(name).value_or(none);
}

void expect_plain_form_filled(const sim::Desktop& d) {
  EXPECT_EQ(d.entry("Charity name"), "Helping Hands");
  EXPECT_EQ(d.entry("Amount"), "1250.50");
  EXPECT_EQ(d.entry("Amount of cash donation").value_or(""), "");
  EXPECT_EQ(state_of(d, "State").value, "Texas");
  EXPECT_FALSE(state_of(d, "Receipt by email").checked);
  EXPECT_TRUE(state_of(d, "Receipt").checked);
  EXPECT_FALSE(state_of(d, "Newsletter").checked);
  EXPECT_TRUE(state_of(d, "Gift Aid").checked);
  EXPECT_TRUE(state_of(d, "Yes").checked);
}

void expect_state_ohio(const sim::Desktop& d) {
  EXPECT_EQ(d.entry("City"), "Columbus");
  EXPECT_EQ(state_of(d, "State").value, "Ohio");
}

const std::vector<Situation>& situations() {
  static const std::vector<Situation> all = [] {
    const std::vector<Action> location = {type("City", "Columbus"), select("State", "OH"), click("Continue")};
    const std::vector<Action> form = {
        type("Charity name", "Helping Hands"), type("Amount", "$1,250.50"), select("State", "Texas"),
        check("Receipt"), uncheck("Newsletter"), check("Gift Aid"), radio("Yes"), click("Continue")};
    std::vector<Situation> out;
    out.push_back({"namesake check boxes revealed above", shown_at("namesake-questions", "start"),
                   {type("Charity name", "American Red Cross"), check("Yes"), click("Continue")},
                   [](const sim::Desktop& d) {
                     EXPECT_EQ(d.entry("Charity name"), "American Red Cross");
                     // the follow-up's Yes first, then the acknowledgment's
                     EXPECT_EQ(ticks(d, platform::ControlType::CheckBox, "Yes"), (std::vector{false, true}));
                   }});
    out.push_back({"namesake radio buttons revealed above", shown_at("namesake-questions", "cash"),
                   {type("Total cash donations", "250.00"), radio("Yes"), type("Date of donation", "03/15/2024"),
                    click("Continue")},
                   [](const sim::Desktop& d) {
                     EXPECT_EQ(d.entry("Total cash donations"), "250");
                     EXPECT_EQ(d.entry("Date of donation"), "03/15/2024");
                     EXPECT_EQ(ticks(d, platform::ControlType::RadioButton, "Yes"), (std::vector{false, true}));
                   }});
    out.push_back({"lists revealed beside a popup drop-down", shown_at("commit-reveals-lists", "location"), location,
                   expect_state_ohio});
    out.push_back({"lists revealed beside a popup drop-down, similar charities first", similar_charities_first(),
                   location, expect_state_ohio});
    out.push_back({"list before a drop-down", shown_at("list-beside-dropdown", "location"), location,
                   expect_state_ohio});
    out.push_back({"list before a popup drop-down", shown_at("popup-dropdown", "location"), location,
                   expect_state_ohio});
    out.push_back({"plain form with the list in the box", plain_form(false), form, expect_plain_form_filled});
    out.push_back({"plain form with a popup list", plain_form(true), form, expect_plain_form_filled});
    out.push_back({"shorter labels first, the guide naming the longer", shorter_labels_first(),
                   {type("Amount of cash donation", "$1,250.50"), check("Receipt by email"), click("Continue")},
                   [](const sim::Desktop& d) {
                     EXPECT_EQ(d.entry("Amount of cash donation"), "1250.50");
                     EXPECT_EQ(d.entry("Amount").value_or(""), "");
                     EXPECT_FALSE(state_of(d, "Receipt").checked);
                     EXPECT_TRUE(state_of(d, "Receipt by email").checked);
                   }});
    // Without a target the final click is the driver's own choice (the first of the
    // screen's buttons), with the title bar's Minimize, Maximize and Close among the
    // window's buttons.
    out.push_back({"window frame shown, final click without a target", shown_at("title-bar-final-click", "start", true),
                   {type("Charity name", "American Red Cross"), click()},
                   [](const sim::Desktop& d) { EXPECT_EQ(d.entry("Charity name"), "American Red Cross"); },
                   "Back"});
    return out;
  }();
  return all;
}

// How the call is made to fail from its chosen occurrence on.
struct Mode {
  const char* what;
  std::int32_t hresult;
  std::uint32_t count;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> all = {
      {"E_FAIL once", platform::kE_FAIL, 1},
      {"UIA_E_ELEMENTNOTAVAILABLE once", platform::kUIA_E_ELEMENTNOTAVAILABLE, 1},
      {"E_FAIL three in a row", platform::kE_FAIL, 3},
  };
  return all;
}

// What a fill left behind, as far as the guide is concerned.
struct Outcome {
  std::string screen;
  std::vector<sim::ControlState> controls;
  std::vector<std::string> pressed;
  // The committed entry of every edit field of the screen, by name.
  std::map<std::string, std::optional<std::string>> entries;
  // Input that reached a window other than the program's.
  std::vector<std::pair<platform::Hwnd, sim::WindowInput>> elsewhere;
  // The program's window: the title bar's buttons pressed, by name, and its state.
  std::vector<std::string> frame_pressed;
  bool minimized = false;
  bool maximized = false;
  bool closed = false;
};

Outcome outcome_of(const sim::Desktop& desktop, const sim::Scenario& scenario) {
  Outcome out;
  out.screen = desktop.current_screen();
  out.controls = desktop.controls();
  out.pressed = desktop.pressed_controls();
  for (const sim::ControlState& c : out.controls) {
    if (c.control_type == platform::ControlType::Edit) {
      out.entries[c.name] = desktop.entry(c.name);
    }
  }
  for (const sim::Window& w : scenario.windows) {
    const sim::WindowInput input = desktop.input_received(w.hwnd);
    if (w.hwnd != sim::kProgramHwnd && (input.clicks > 0 || input.keys > 0 || !input.text.empty())) {
      out.elsewhere.emplace_back(w.hwnd, input);
    }
  }
  out.frame_pressed = desktop.pressed_frame_buttons();
  const std::vector<platform::Hwnd> windows = desktop.z_order();
  out.closed = std::find(windows.begin(), windows.end(), sim::kProgramHwnd) == windows.end();
  out.minimized = desktop.is_minimized(sim::kProgramHwnd);
  out.maximized = desktop.is_maximized(sim::kProgramHwnd);
  return out;
}

std::string control_text(const sim::ControlState& c) {
  return fmt::format("{} {}", platform::control_type_name(c.control_type), text::quote_debug(c.name));
}

// What differs from the reference, one short text per difference.
std::vector<std::string> differences(const Outcome& want, const Outcome& got) {
  std::vector<std::string> out;
  if (got.screen != want.screen) {
    out.push_back(fmt::format("on screen '{}', not '{}'", got.screen, want.screen));
  }
  if (got.pressed != want.pressed) {
    out.push_back(fmt::format("pressed {}, not {}", text::quoted_list(got.pressed), text::quoted_list(want.pressed)));
  }
  const bool same_controls =
      got.controls.size() == want.controls.size() &&
      std::equal(got.controls.begin(), got.controls.end(), want.controls.begin(),
                 [](const sim::ControlState& a, const sim::ControlState& b) {
                   return a.control_type == b.control_type && a.name == b.name;
                 });
  if (!same_controls) {
    std::vector<std::string> shown;
    std::vector<std::string> wanted;
    for (const sim::ControlState& c : got.controls) {
      shown.push_back(control_text(c));
    }
    for (const sim::ControlState& c : want.controls) {
      wanted.push_back(control_text(c));
    }
    out.push_back(fmt::format("shows {}, not {}", text::quoted_list(shown), text::quoted_list(wanted)));
  } else {
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < got.controls.size(); ++i) {
      const sim::ControlState& g = got.controls[i];
      const sim::ControlState& w = want.controls[i];
      const std::string which = fmt::format("{} #{}", control_text(g), ++seen[control_text(g)]);
      if (g.checked != w.checked) {
        out.push_back(fmt::format("{} {}", which, g.checked ? "ticked" : "not ticked"));
      }
      if (g.value != w.value) {
        out.push_back(
            fmt::format("{} shows {}, not {}", which, text::quote_debug(g.value), text::quote_debug(w.value)));
      }
      if (g.list_open != w.list_open) {
        out.push_back(fmt::format("{} list {}", which, g.list_open ? "open" : "closed"));
      }
    }
  }
  // A field committed empty on the way (the focus passed through it) holds no
  // entry either.
  for (const auto& [name, entry] : want.entries) {
    const auto found = got.entries.find(name);
    const std::string got_entry = found == got.entries.end() ? std::string() : found->second.value_or("");
    if (got_entry != entry.value_or("")) {
      out.push_back(fmt::format("entry {} is {}, not {}", text::quote_debug(name), text::quote_debug(got_entry),
                                text::quote_debug(entry.value_or(""))));
    }
  }
  if (got.frame_pressed != want.frame_pressed) {
    out.push_back(fmt::format("pressed the title bar's {}", text::quoted_list(got.frame_pressed)));
  }
  for (const auto& [state, got_it, wanted] :
       {std::tuple{"minimized", got.minimized, want.minimized}, std::tuple{"maximized", got.maximized, want.maximized},
        std::tuple{"closed", got.closed, want.closed}}) {
    if (got_it != wanted) {
      out.push_back(fmt::format("the program's window is {}{}", got_it ? "" : "not ", state));
    }
  }
  for (const auto& [hwnd, input] : got.elsewhere) {
    out.push_back(fmt::format("window 0x{:x} got {} clicks, {} keys, text {}", hwnd, input.clicks, input.keys,
                              text::quote_debug(text::utf16_to_utf8(input.text))));
  }
  return out;
}

struct FillRun {
  Status result;
  Outcome outcome;
  std::vector<std::string> warnings;
  std::vector<sim::TraceEntry> trace;
};

FillRun run_fill(const Situation& situation, const std::optional<sim::Fault>& fault,
                 const std::function<void(const sim::Desktop&)>& inspect = {}) {
  SimDriver sim{situation.scenario};
  sim.connect_driver();
  if (fault) {
    sim.desktop.inject_fault(*fault);
  }
  FillRun run;
  run.result = fill_screen(sim.driver, situation.actions);
  if (inspect) {
    inspect(sim.desktop);
  }
  run.outcome = outcome_of(sim.desktop, situation.scenario);
  run.warnings = sim.logs.messages(log::Level::Warn);
  if (!fault) {
    run.trace = sim.desktop.trace();
  }
  return run;
}

std::string shortened(std::string_view text, std::size_t at_most = 110) {
  return text.size() <= at_most ? std::string(text) : std::string(text.substr(0, at_most)).append("...");
}

#ifndef TALLY_FAULT_SWEEP_DEFAULT_STRIDE
#define TALLY_FAULT_SWEEP_DEFAULT_STRIDE 1
#endif

std::uint32_t stride() {
  const char* set = std::getenv("TALLY_FAULT_SWEEP_STRIDE");
  const long n = set != nullptr ? std::strtol(set, nullptr, 10) : TALLY_FAULT_SWEEP_DEFAULT_STRIDE;
  return n >= 1 ? static_cast<std::uint32_t>(n) : 1u;
}

// The fault-free fill of a situation, the reference of every faulted one; what it
// left is checked against the guide first (a failed check fails the test).
FillRun reference_fill(const Situation& situation) {
  FillRun reference = run_fill(situation, std::nullopt, situation.expect_filled);
  EXPECT_TRUE(reference.result) << reference.result.error().text;
  EXPECT_EQ(reference.outcome.pressed, std::vector<std::string>{situation.final_press});
  EXPECT_TRUE(reference.outcome.elsewhere.empty());
  EXPECT_TRUE(reference.outcome.frame_pressed.empty());
  EXPECT_FALSE(reference.outcome.minimized || reference.outcome.maximized || reference.outcome.closed);
  return reference;
}

// The faulted fills of one case, judged against the reference: a failure is sound,
// and so is a success that left everything as the reference did.
struct Tally {
  explicit Tally(const FillRun& fault_free) : reference(fault_free) {}

  const FillRun& reference;
  std::size_t runs = 0;
  std::size_t successes = 0;
  std::size_t failures = 0;
  std::size_t failures_after_stray_input = 0;
  std::vector<std::string> unsound;
  std::map<std::string, std::size_t> unsound_by_call;
  std::map<std::string, std::size_t> unsound_by_element;

  // `what` names the fault in the report of an unsound run.
  void judge(const FillRun& run, const std::string& call, const std::string& element, const std::string& what) {
    ++runs;
    if (!run.result) {
      ++failures;
      // Told, not failed: a fill that fails may have pressed on its way (a list
      // item that leads away, say).
      const auto& pressed = run.outcome.pressed;
      const auto& wanted = reference.outcome.pressed;
      if (std::any_of(pressed.begin(), pressed.end(),
                      [&](const std::string& name) {
                        return std::find(wanted.begin(), wanted.end(), name) == wanted.end();
                      }) ||
          !run.outcome.elsewhere.empty() || !run.outcome.frame_pressed.empty() || run.outcome.minimized ||
          run.outcome.maximized || run.outcome.closed) {
        ++failures_after_stray_input;
      }
      return;
    }
    const std::vector<std::string> wrong = differences(reference.outcome, run.outcome);
    if (wrong.empty()) {
      ++successes;
      return;
    }
    ++unsound_by_call[call];
    if (!element.empty()) {
      ++unsound_by_element[element];
    }
    std::string line = fmt::format("  {}: success, but", what);
    for (const std::string& w : wrong) {
      line += "\n      " + shortened(w, 160);
    }
    for (const std::string& w : run.warnings) {
      line += "\n      warned: " + shortened(w);
    }
    unsound.push_back(std::move(line));
  }

  // One line for the log, and the test's failure when a run was unsound.
  void report(const std::string& what, const std::string& sample, std::size_t calls) const {
    const auto counts = [](const std::map<std::string, std::size_t>& by) {
      std::string out;
      for (const auto& [key, count] : by) {
        out += fmt::format("{}{} {}", out.empty() ? "" : ", ", key, count);
      }
      return out;
    };
    const std::string by_call = counts(unsound_by_call);
    const std::string by_element = counts(unsound_by_element);
    fmt::print("{}: {} runs ({} calls, {}), {} sound successes, {} failures ({} after a press or input the guide "
               "does not name), {} unsound{}{}{}{}\n",
               what, runs, calls, sample, successes, failures, failures_after_stray_input, unsound.size(),
               by_call.empty() ? "" : " by call: ", by_call, by_element.empty() ? "" : "; by element: ", by_element);
    std::fflush(stdout);
    if (!unsound.empty()) {
      std::string all;
      for (const std::string& line : unsound) {
        all += line + "\n";
      }
      ADD_FAILURE() << unsound.size() << " of " << runs << " fills of " << what
                    << " reported success with a wrong screen:\n"
                    << all;
    }
  }
};

struct SweepCase {
  std::size_t situation;
  std::size_t mode;
};

void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << situations()[c.situation].what << ", " << modes()[c.mode].what;
}

class FillScreenFaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(FillScreenFaultSweep, EveryFillFailsOrEntersWhatTheGuideSays) {
  const Situation& situation = situations()[GetParam().situation];
  const Mode& mode = modes()[GetParam().mode];

  const FillRun reference = reference_fill(situation);
  if (HasFailure()) {
    return;
  }

  // Each call name with its occurrences, in the order of first use.
  std::vector<std::string> calls;
  std::map<std::string, std::vector<const sim::TraceEntry*>> occurrences;
  for (const sim::TraceEntry& entry : reference.trace) {
    if (never_fails(entry.call)) {
      continue;
    }
    auto& list = occurrences[entry.call];
    if (list.empty()) {
      calls.push_back(entry.call);
    }
    list.push_back(&entry);
  }

  const std::uint32_t every = stride();
  Tally tally{reference};
  for (const std::string& call : calls) {
    const auto& list = occurrences[call];
    const std::uint32_t first = 1 + static_cast<std::uint32_t>(GetParam().mode) % every;
    for (std::uint32_t n = first <= list.size() ? first : 1; n <= list.size(); n += every) {
      sim::Fault fault = sim::Fault::nth(call, n, mode.hresult);
      fault.count = mode.count;
      tally.judge(run_fill(situation, fault), call, "",
                  fmt::format("{} #{} ({})", call, n, shortened(list[n - 1]->detail, 60)));
    }
  }
  tally.report(fmt::format("{}, {}", situation.what, mode.what),
               every == 1 ? std::string("every occurrence") : fmt::format("one occurrence in {}", every), calls.size());
}

std::vector<SweepCase> sweep_cases() {
  std::vector<SweepCase> out;
  for (std::size_t s = 0; s < situations().size(); ++s) {
    for (std::size_t m = 0; m < modes().size(); ++m) {
      out.push_back({s, m});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, FillScreenFaultSweep, testing::ValuesIn(sweep_cases()),
                         [](const testing::TestParamInfo<SweepCase>& param) {
                           return test_support::case_name_of(situations()[param.param.situation].what,
                                                             modes()[param.param.mode].what);
                         });

// Outages of one element: one call on one named element fails from its 1st, 2nd or
// 3rd occurrence on that element, just past the driver's retries of a read (11
// times), for longer (30) or for good, as a control being rebuilt, a busy provider
// or an element that throws for one property does.
struct Outage {
  const char* what;
  std::int32_t hresult;
  std::uint32_t count;  // 0: for good
};

const std::vector<Outage>& outages() {
  static const std::vector<Outage> all = {
      {"E_FAIL 11 times", platform::kE_FAIL, 11},
      {"E_FAIL 30 times", platform::kE_FAIL, 30},
      {"E_FAIL for good", platform::kE_FAIL, 0},
      {"UIA_E_ELEMENTNOTAVAILABLE 11 times", platform::kUIA_E_ELEMENTNOTAVAILABLE, 11},
      {"UIA_E_ELEMENTNOTAVAILABLE 30 times", platform::kUIA_E_ELEMENTNOTAVAILABLE, 30},
      {"UIA_E_ELEMENTNOTAVAILABLE for good", platform::kUIA_E_ELEMENTNOTAVAILABLE, 0},
  };
  return all;
}

constexpr std::uint32_t kOutageStarts = 3;

// The name of the element a traced call was made on (for a search, the element
// searched from), or none for a call on no element.
std::optional<std::string> element_of(const sim::TraceEntry& entry) {
  constexpr std::string_view kPrefix = "element=\"";
  const std::string_view detail = entry.detail;
  if (!detail.starts_with(kPrefix)) {
    return std::nullopt;
  }
  // The name ends at the quote that ends the detail or comes before its next argument.
  for (std::size_t end = detail.find('"', kPrefix.size()); end != std::string_view::npos;
       end = detail.find('"', end + 1)) {
    if (end + 1 == detail.size() || detail[end + 1] == ' ') {
      return std::string(detail.substr(kPrefix.size(), end - kPrefix.size()));
    }
  }
  return std::nullopt;
}

// One call on one name, as the fault-free fill made it. Calls on namesakes count
// together, as the fault counts them.
struct ElementCall {
  std::string element;
  std::string call;
  std::uint32_t occurrences = 0;
};

// The calls of the fault-free fill on named elements, in the order of first use.
// GetElement's trace names the index, not the element, so it is tried on every
// name, from each start: every element of a snapshot is fetched again in each of
// the fill's several snapshots. Not available is no answer of GetElement (the
// array hands out what it holds), so that one fails with E_FAIL only.
std::vector<ElementCall> element_calls(const std::vector<sim::TraceEntry>& trace, std::int32_t hresult) {
  std::vector<ElementCall> out;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  std::vector<std::string> names;
  for (const sim::TraceEntry& entry : trace) {
    const std::optional<std::string> name = element_of(entry);
    if (!name || name->empty() || never_fails(entry.call)) {
      continue;
    }
    const auto [it, added] = at.try_emplace({*name, entry.call}, out.size());
    if (added) {
      out.push_back({*name, entry.call, 0});
    }
    ++out[it->second].occurrences;
    if (std::find(names.begin(), names.end(), *name) == names.end()) {
      names.push_back(*name);
    }
  }
  if (hresult == platform::kE_FAIL) {
    for (const std::string& name : names) {
      out.push_back({name, "GetElement", kOutageStarts});
    }
  }
  return out;
}

#ifndef TALLY_FAULT_SWEEP_DEFAULT_OUTAGE_STRIDE
#define TALLY_FAULT_SWEEP_DEFAULT_OUTAGE_STRIDE 2
#endif

// Every nth point of the grid of element calls and their starts is tried
// (TALLY_FAULT_SWEEP_OUTAGE_STRIDE; 1 tries all). The default is 2: in the normal
// build that costs about as much as the sweep of transient failures, and the
// lengths of one error between them still try every point.
std::uint32_t outage_stride() {
  const char* set = std::getenv("TALLY_FAULT_SWEEP_OUTAGE_STRIDE");
  const long n = set != nullptr ? std::strtol(set, nullptr, 10) : TALLY_FAULT_SWEEP_DEFAULT_OUTAGE_STRIDE;
  return n >= 1 ? static_cast<std::uint32_t>(n) : 1u;
}

struct OutageCase {
  std::size_t situation;
  std::size_t outage;
};

void PrintTo(const OutageCase& c, std::ostream* out) {
  *out << situations()[c.situation].what << ", " << outages()[c.outage].what;
}

class FillScreenOutageSweep : public testing::TestWithParam<OutageCase> {};

TEST_P(FillScreenOutageSweep, EveryFillFailsOrEntersWhatTheGuideSays) {
  const Situation& situation = situations()[GetParam().situation];
  const Outage& outage = outages()[GetParam().outage];

  const FillRun reference = reference_fill(situation);
  if (HasFailure()) {
    return;
  }

  const std::vector<ElementCall> targets = element_calls(reference.trace, outage.hresult);
  const std::uint32_t every = outage_stride();
  Tally tally{reference};
  // The grid is walked element call by element call, each with its starts; the
  // sample takes every nth point of it, from a point that moves on with the outage,
  // so that for n up to 3 the three lengths of one error between them try every
  // start of every element call.
  std::size_t point = GetParam().outage;
  for (const ElementCall& target : targets) {
    const std::uint32_t starts = std::min(kOutageStarts, target.occurrences);
    for (std::uint32_t first = 1; first <= starts; ++first, ++point) {
      if (point % every != 0) {
        continue;
      }
      sim::Fault fault = sim::Fault::nth(target.call, first, target.call == "GetElement" ? platform::kE_FAIL
                                                                                           : outage.hresult);
      fault.count = outage.count;
      fault.on_element(target.element);
      tally.judge(run_fill(situation, fault), target.call, target.element,
                  fmt::format("{} on {} from #{} of {}", target.call, text::quote_debug(target.element), first,
                              target.occurrences));
    }
  }
  tally.report(fmt::format("{}, {}", situation.what, outage.what),
               every == 1 ? std::string("every start") : fmt::format("one start in {}", every), targets.size());
}

std::vector<OutageCase> outage_cases() {
  std::vector<OutageCase> out;
  for (std::size_t s = 0; s < situations().size(); ++s) {
    for (std::size_t o = 0; o < outages().size(); ++o) {
      out.push_back({s, o});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, FillScreenOutageSweep, testing::ValuesIn(outage_cases()),
                         [](const testing::TestParamInfo<OutageCase>& param) {
                           return test_support::case_name_of(situations()[param.param.situation].what,
                                                             outages()[param.param.outage].what);
                         });

}  // namespace
}  // namespace tally::driver
