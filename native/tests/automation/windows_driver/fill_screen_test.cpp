/*
 * Tests fill_screen and screen_holds against a simulated desktop. Each test builds a sim::Scenario
 * of screens and controls, connects the driver, and may inject faults or screen changes. It then
 * runs a list of guide actions and checks what the desktop recorded: entries, ticks, the current
 * screen, SendInput calls, pauses, log lines and leaks. The shared helpers build a donation screen
 * whose Continue and Back lead to their own screens, drop the click-coordinate lines from the log,
 * and set how often a fault fires. The suites cover pauses, the pre-check that skips straight to
 * the final click, toggles, refreshes and retries after a radio, typing retries, read-back
 * verification, drop-downs, the assistant panel's dismissal and the errors the fill passes on.
 */
#include "automation/windows_driver/fill_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "driver_fixture.h"
#include "guide_actions.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using guide::Action;
using guide::ActionType;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::ControlType;


// A donation screen whose Continue leads to "next" and whose Back leads to "back".
sim::Scenario donation_scenario(std::vector<sim::Control> extra = {}) {
  // Charity name and Amount of donation are always added first, so controls[0] and controls[1] are
  // those two fields whatever `extra` holds. prefilled_scenario, whole_screen and valueless_fields
  // rely on that order.
  sim::Screen screen;
  screen.id = "main";
  screen.with_heading("Tell us about your donation");
  screen.add_edit("Charity name");
  screen.add_edit("Amount of donation", sim::FieldFormat::Amount);
  // `extra` is taken by value, so moving its controls into the screen leaves the caller's vector
  // as it was.
  for (sim::Control& control : extra) {
    screen.add(std::move(control));
  }
  screen.add_button("Continue", "next");
  screen.add_button("Back", "back");
  sim::Scenario scenario = bare_scenario(std::move(screen));
  // The two target screens let current_screen() and screen_history() show which button took
  // effect: "next" for Continue, "back" for Back.
  scenario.screen("next").with_heading("The next screen of the interview");
  scenario.screen("back").with_heading("The previous screen of the interview");
  return scenario;
}

// The log lines without the click coordinates.
std::vector<std::string> events(const SimDriver& sim) {
  // Filters out only the lines that start with "INFO send_click at", which carry coordinates.
  // Every other line stays, in order, so ElementsAre below checks the full event sequence.
  std::vector<std::string> out;
  for (const std::string& line : sim.logs.lines()) {
    if (!line.starts_with("INFO send_click at")) {
      out.push_back(line);
    }
  }
  return out;
}

// Sets how many times the fault fires. In the cases below, a count of 0 goes with an expected
// failure, that is, a fault that keeps firing.
sim::Fault from(sim::Fault fault, std::uint32_t count) {
  fault.count = count;
  return fault;
}

// Passes the simulated driver, so a test writes fill(sim, actions) and gets the fill's Status
// back.
Status fill(SimDriver& sim, const std::vector<Action>& actions) { return fill_screen(sim.driver, actions); }

// Checks the whole successful path: two typed fields, then Continue. It also pins down the exact
// sequence of pauses and their total.
TEST(FillScreen, TwoTypedFieldsAndAFinalClickSpendThreeSecondsInPauses) {
  SimDriver sim{donation_scenario()};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {type("Charity name", "Helping Hands"), type("Amount of donation", "25.00"),
                         click("Continue")}));

  EXPECT_EQ(sim.desktop.current_screen(), "next");
  EXPECT_EQ(sim.desktop.entry("Charity name"), "Helping Hands");
  // The amount field is of Amount format: the typed "25.00" is logged as '$25.00' but the field
  // keeps "25".
  EXPECT_EQ(sim.desktop.entry("Amount of donation"), "25");
  EXPECT_THAT(events(sim), ElementsAre("INFO Typed 'Helping Hands' into 'Charity name'",
                                       "INFO Typed '$25.00' into 'Amount of donation'", "INFO Clicked 'Continue'"));
  EXPECT_TRUE(all_from_driver(sim.logs));
  // activation; per field: click, focus, paste, Tab; activation; after the click
  const std::vector<std::chrono::milliseconds> field = {Timings::kAfterClick,      Timings::kAfterFieldClick,
                                                        Timings::kBeforeSelectAll, Timings::kAfterSelectAll,
                                                        Timings::kAfterPaste,      Timings::kAfterFieldCommit};
  // One kAfterActivate to start, six pauses for each typed field, then kAfterActivate before the
  // final click and kAfterFinalClick after it: 1 + 6 + 6 + 2 = 15 entries.
  std::vector<std::chrono::milliseconds> expected = {Timings::kAfterActivate};
  expected.insert(expected.end(), field.begin(), field.end());
  expected.insert(expected.end(), field.begin(), field.end());
  expected.insert(expected.end(), {Timings::kAfterActivate, Timings::kAfterFinalClick});
  EXPECT_EQ(sim.sleeps_ms(), expected);
  // The pauses must add up to exactly three seconds, so changing any Timings value used above
  // breaks this check.
  EXPECT_EQ(sim.desktop.total_slept(), 3s);
  sim.expect_no_leaks();
}

// An empty action list still activates the window, tries to dismiss the assistant and takes one
// snapshot, but sends no input and logs no event.
TEST(FillScreen, AnEmptyListActivatesDismissesAndSnapshotsOnly) {
  SimDriver sim{donation_scenario()};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {}));
  // The dismissal's search; the snapshot's look for the title bar searches the children only.
  const auto trace = sim.desktop.trace();
  // Exactly one FindFirst ends with "scope=4": the dismissal's search. The snapshot's title-bar
  // search uses another scope, so it is not counted.
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const sim::TraceEntry& e) { return e.call == "FindFirst" && e.detail.ends_with("scope=4"); }),
            1);
  EXPECT_EQ(sim.count_calls("FindAll"), 1u);
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
  EXPECT_EQ(sim.sleeps_ms(), std::vector{Timings::kAfterActivate});
  EXPECT_THAT(events(sim), IsEmpty());
}

TEST(FillScreen, AListOfOneClickMakesOnlyTheFinalClick) {
  SimDriver sim{donation_scenario()};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {click("Continue")}));
  EXPECT_EQ(sim.desktop.current_screen(), "next");
  // A lone Click takes two snapshots against the empty list's one, and pays kAfterActivate twice:
  // at the start and again before the final click.
  EXPECT_EQ(sim.count_calls("FindAll"), 2u);
  EXPECT_EQ(sim.sleeps_ms(),
            (std::vector{Timings::kAfterActivate, Timings::kAfterActivate, Timings::kAfterFinalClick}));
  EXPECT_THAT(events(sim), ElementsAre("INFO Clicked 'Continue'"));
}

// Only the last Click is the final click. Back earlier in the list is never pressed, and the Type
// after Continue is never performed.
TEST(FillScreen, ActionsAfterTheLastClickAreNeverPerformedAndEarlierClicksDoNothing) {
  SimDriver sim{donation_scenario()};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {click("Back"), type("Charity name", "Helping Hands"), click("Continue"),
                         type("Amount of donation", "25")}));
  EXPECT_EQ(sim.desktop.screen_history(), (std::vector<std::string>{"main", "next"}));
  EXPECT_EQ(sim.desktop.entry("Charity name"), "Helping Hands");
  EXPECT_EQ(sim.desktop.entry("Amount of donation").value_or(""), "");
  // A single clipboard write shows that only the first Type pasted anything.
  EXPECT_EQ(sim.desktop.clipboard_writes().size(), 1u);
}

// A list of only a Select and a Check still goes through setting and verification. The Select's
// log names its route as "(list item)".
TEST(FillScreen, WithoutTypeActionsTheScreenIsAlwaysFilledAndVerified) {
  SimDriver sim{donation_scenario({sim::combo("State", {"Ohio", "Texas"}), sim::checkbox("Receipt")})};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {select("State", "Ohio"), check("Receipt")}));
  EXPECT_EQ(sim.desktop.control("State")->value, "Ohio");
  EXPECT_TRUE(sim.desktop.control("Receipt")->checked);
  EXPECT_THAT(events(sim), ElementsAre("INFO Selected 'Ohio' in 'State' (list item)", "INFO Check 'Receipt'"));
}

// Charity name and Amount already show their values, while State and Receipt keep their defaults.
sim::Scenario prefilled_scenario() {
  sim::Scenario scenario = donation_scenario({sim::combo("State", {"Ohio", "Texas"}), sim::checkbox("Receipt")});
  sim::Screen& main = scenario.screen("main");
  main.controls[0].value = "Helping Hands";
  main.controls[1].value = "25";
  return scenario;
}

// What the donation screen shows of the controls that whole_screen_actions() set.
struct Shown {
  // The defaults describe a screen that already holds every value whole_screen_actions() sets, so
  // a case names only the one member that differs.
  const char* what;
  std::string name = "Helping Hands";
  std::string state = "Ohio";
  bool receipt = true;
  bool anonymous = false;
  bool yes = true;
  // Lets gtest print a case by its `what` label instead of its raw bytes.
  friend void PrintTo(const Shown& shown, std::ostream* out) { *out << shown.what; }
};

// Control order on "main": Charity name, Amount of donation, State, Receipt, Anonymous, Yes, No,
// then the buttons. The Amount always shows "25".
sim::Scenario whole_screen(const Shown& shown) {
  sim::Scenario scenario = donation_scenario(
      {sim::combo("State", {"Ohio", "Texas"}, shown.state), sim::checkbox("Receipt", shown.receipt),
       sim::checkbox("Anonymous", shown.anonymous), sim::radio("Yes", "first", shown.yes),
       sim::radio("No", "first", !shown.yes)});
  sim::Screen& main = scenario.screen("main");
  main.controls[0].value = shown.name;
  main.controls[1].value = "25";
  return scenario;
}

// The final click() has no target. The tests below show an untargeted click pressing the first
// named button, Continue on this screen.
std::vector<Action> whole_screen_actions() {
  return {type("Charity name", "Helping Hands"), select("State", "Ohio"), check("Receipt"), uncheck("Anonymous"),
          radio("Yes"), type("Amount of donation", "$25.00"), click()};
}

TEST(FillScreen, PreCheckPassesWhenTheWholeScreenAlreadyHolds) {
  SimDriver sim{whole_screen({"all"})};
  sim.connect_driver();
  // screen_holds only reads: it returns true when every action already holds, or an error when a
  // read fails.
  auto holds = screen_holds(sim.driver, whole_screen_actions());
  ASSERT_TRUE(holds) << holds.error().text;
  EXPECT_TRUE(*holds);
  // Clears what the desktop recorded during the pre-check, so the checks below see only the fill's
  // own records.
  sim.desktop.clear_records();

  ASSERT_TRUE(fill(sim, whole_screen_actions()));
  EXPECT_EQ(sim.desktop.current_screen(), "next");
  // "all 2 fields" counts the two Type actions. The typed "$25.00" is taken as holding against the
  // "25" the field shows.
  EXPECT_THAT(events(sim), ElementsAre("INFO Pre-check: all 2 fields already correct \u2014 skipping to Continue",
                                       "INFO Clicked 'Continue'"));
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());  // the button was invoked
  // no activation before the click, no pause after it
  EXPECT_EQ(sim.sleeps_ms(), std::vector{Timings::kAfterActivate});
  sim.expect_no_leaks();
}

// When the pre-check holds and there is no final Click, the fill ends there, and the screen stays
// "main".
TEST(FillScreen, PreCheckWithoutFinalClickOnlySucceeds) {
  SimDriver sim{whole_screen({"all"})};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {type("Charity name", "Helping Hands"), check("Receipt")}));
  EXPECT_EQ(sim.desktop.current_screen(), "main");
  EXPECT_THAT(events(sim), ElementsAre("INFO Pre-check: all 1 fields already correct \u2014 skipping to Continue"));
}

// A typed field that already shows its value (the program kept it) says nothing of
// the other controls: one that does not hold, or cannot be read, sends the fill
// through the action pass, which sets it.
class FillScreenPartlyHeld : public testing::TestWithParam<Shown> {};

TEST_P(FillScreenPartlyHeld, ScreenIsFilledWhole) {
  const Shown& c = GetParam();
  SimDriver sim{whole_screen(c)};
  sim.connect_driver();
  auto holds = screen_holds(sim.driver, whole_screen_actions());
  ASSERT_TRUE(holds) << c.what << ": " << holds.error().text;
  // A screen that does not hold gives false rather than an error, and reading it sends no input
  // and leaves the screen in place.
  EXPECT_FALSE(*holds) << c.what;
  EXPECT_TRUE(sim.desktop.send_input_calls().empty()) << c.what;
  EXPECT_EQ(sim.desktop.current_screen(), "main") << c.what;

  auto filled = fill(sim, whole_screen_actions());
  ASSERT_TRUE(filled) << c.what << ": " << filled.error().text;
  // The absence of the pre-check line shows that the fill ran the full action pass.
  EXPECT_THAT(events(sim), Not(Contains(::testing::StartsWith("INFO Pre-check")))) << c.what;
  ASSERT_EQ(sim.desktop.left_screens().size(), 1u) << c.what;
  EXPECT_EQ(sim.desktop.current_screen(), "next") << c.what;
  // What the screen held when it was left.
  std::vector<std::pair<std::string, std::string>> left;
  const std::vector<sim::LeftScreen> left_screens = sim.desktop.left_screens();
  for (const sim::ControlState& state : left_screens[0].controls) {
    // Fields and drop-downs are compared by value; boxes and radio buttons by "ticked" or "clear".
    left.emplace_back(state.name, state.control_type == ControlType::Edit || state.control_type == ControlType::ComboBox
                                      ? state.value
                                      : (state.checked ? "ticked" : "clear"));
  }
  // Every case must end in the same state when Continue leaves the screen, whichever control
  // differed at the start.
  EXPECT_THAT(left, ElementsAre(std::pair{"Charity name", "Helping Hands"}, std::pair{"Amount of donation", "25"},
                                std::pair{"State", "Ohio"}, std::pair{"Receipt", "ticked"},
                                std::pair{"Anonymous", "clear"}, std::pair{"Yes", "ticked"},
                                std::pair{"No", "clear"}))
      << c.what;
}

// Each case changes exactly one member from Shown's defaults, so exactly one control fails to
// hold.
INSTANTIATE_TEST_SUITE_P(Cases, FillScreenPartlyHeld,
                         testing::Values(Shown{.what = "a list not set", .state = "Select"},
                                         Shown{.what = "a box to tick clear", .receipt = false},
                                         Shown{.what = "a box to untick ticked", .anonymous = true},
                                         Shown{.what = "a radio button not selected", .yes = false},
                                         Shown{.what = "a typed field that differs", .name = "Other"}),
                         test_support::named_by(&Shown::what));

// A control whose state cannot be read is never taken as holding: the fill performs
// the actions, and screen_holds fails with what could not be read.
TEST(FillScreen, AReadThatFailsInThePreCheckIsNoHold) {
  struct Case {
    const char* what;
    sim::Fault fault;
    std::string error;
  };
  // Each case makes one kind of state read fail without end, on a control that
  // whole_screen_actions() sets.
  const Case cases[] = {
      {"the radio button's selection", sim::Fault::always("GetCurrentPropertyValue").on_element("Yes"),
       "Cannot read whether 'Yes' is selected: Unspecified error (0x80004005)"},
      {"a typed field's value", sim::Fault::always("CurrentValue").on_element("Charity name"),
       "Cannot read what 'Charity name' shows: Unspecified error (0x80004005)"},
      {"a box's state", sim::Fault::always("CurrentToggleState").on_element("Anonymous"),
       "Cannot read whether 'Anonymous' is ticked: Unspecified error (0x80004005)"},
  };
  for (const Case& c : cases) {
    SimDriver sim{whole_screen({c.what})};
    sim.connect_driver();
    sim.desktop.inject_fault(c.fault);
    auto holds = screen_holds(sim.driver, whole_screen_actions());
    // A failed read makes screen_holds return an error, not false.
    ASSERT_FALSE(holds) << c.what;
    EXPECT_EQ(holds.error().text, c.error) << c.what;
    EXPECT_TRUE(sim.desktop.send_input_calls().empty()) << c.what;

    // The fault is injected anew so the fill meets the same failing read the pre-check met.
    sim.desktop.clear_faults();
    sim.desktop.inject_fault(c.fault);
    (void)fill(sim, whole_screen_actions());
    EXPECT_THAT(events(sim), Not(Contains(::testing::StartsWith("INFO Pre-check")))) << c.what;
    EXPECT_FALSE(sim.desktop.send_input_calls().empty()) << c.what;
  }
}

// The program leaves the screen by itself after the fill's nth input, back to a
// screen whose first field lies where the fill's field was. Keys sent after that
// would land in the other screen's fields (a Tab gives the first of them the
// focus, a paste then fills it): nothing is typed once the field has lost the
// keyboard focus, for a Type (its paste, its Tab, its second attempt) and for the
// keyboard route of a drop-down (its Escape, the typed option, its Tab).
TEST(FillScreen, NoKeyLandsInAFieldItWasNotMeantFor) {
  // One way of setting a field by the keyboard. `inputs` bounds n, so the screen can change after
  // each of the route's inputs in turn.
  struct Route {
    const char* what;
    std::function<void(sim::Screen&)> add;
    std::vector<Action> actions;
    std::uint32_t inputs;  // SendInput calls of the fill when the screen stays
  };
  const Route routes[] = {
      {"a Type", [](sim::Screen& s) { s.add_edit("Amount", sim::FieldFormat::Amount); },
       {type("Amount", "25"), click("Continue")}, 4},
      {"a drop-down set by the keyboard", [](sim::Screen& s) { s.add_combo("State", {"Ohio", "Texas"}); },
       {select("State", "Utah"), click("Continue")}, 6},
  };
  for (const Route& route : routes) {
    // n runs from 1 to route.inputs. For the Type route that covers its click, Ctrl+A, Ctrl+V and
    // Tab.
    for (std::uint32_t n = 1; n <= route.inputs; ++n) {
      sim::Screen screen;
      screen.id = "main";
      screen.with_heading("About your donation");
      route.add(screen);
      screen.add_button("Continue", "next");
      // After the fill's nth SendInput call, the program shows the "name" screen without any
      // action from the fill.
      screen.changes_after_input(n, "name");
      sim::Scenario scenario = bare_scenario(std::move(screen));
      // Charity name is the first field of the "name" screen, the one a stray Tab followed by a
      // paste would fill.
      scenario.screen("name").with_heading("About the charity").add_edit("Charity name").add_edit("City");
      scenario.screen("next").with_heading("The next screen of the interview");
      SimDriver sim{std::move(scenario)};
      sim.connect_driver();

      (void)fill(sim, route.actions);
      const auto calls = sim.desktop.send_input_calls();
      ASSERT_GE(calls.size(), n) << route.what << ", leaving after input " << n;
      // Each SendInput call after the nth is checked through its first input record only. It must
      // not be keyboard input; mouse input may still be sent.
      for (std::size_t i = n; i < calls.size(); ++i) {
        EXPECT_NE(calls[i].inputs.at(0).type, platform::kINPUT_KEYBOARD)
            << route.what << ", leaving after input " << n << ": keys sent in call " << i + 1;
      }
      // Staying on "name" shows that no click reached a Continue after the screen changed.
      EXPECT_EQ(sim.desktop.current_screen(), "name") << route.what << ", leaving after input " << n;
      for (const sim::ControlState& control : sim.desktop.controls()) {
        EXPECT_EQ(control.value, "") << route.what << ", leaving after input " << n << ": " << control.name;
      }
      EXPECT_EQ(sim.desktop.entry("Charity name").value_or(""), "") << route.what << ", leaving after input " << n;
    }
  }
}

// Once the pre-check fails, the untargeted click is logged with an empty label, and it still
// presses the first named button.
TEST(FillScreen, AFailedPreCheckGivesTheFinalClickTheEmptyLabel) {
  SimDriver sim{prefilled_scenario()};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {type("Charity name", "Other name"), click()}));
  EXPECT_EQ(sim.desktop.entry("Charity name"), "Other name");
  EXPECT_EQ(sim.desktop.current_screen(), "next");  // the first named button
  EXPECT_THAT(events(sim), ElementsAre("INFO Typed 'Other name' into 'Charity name'", "INFO Clicked ''"));
}

struct ToggleCase {
  const char* what;
  sim::Control box;
  Action action;
  // Whether exactly one SendInput call is expected, as opposed to none.
  bool clicked;
  std::string record;
};

class FillScreenToggles : public testing::TestWithParam<ToggleCase> {};

TEST_P(FillScreenToggles, ClickOnlyWhenTheStateMustChange) {
  const ToggleCase& c = GetParam();
  SimDriver sim{donation_scenario({c.box})};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {c.action}));
  EXPECT_EQ(sim.desktop.send_input_calls().size(), c.clicked ? 1u : 0u) << c.what;
  EXPECT_THAT(events(sim), ElementsAre(c.record)) << c.what;
  // The toggle is the only action, so no refresh snapshot follows it: just the working snapshot
  // and the verification snapshot.
  const std::size_t snapshots = 1 /* working */ + 1 /* verification */;
  EXPECT_EQ(sim.count_calls("FindAll"), snapshots) << c.what;  // the last work action: no refresh
}

// For example, a box whose Value pattern shows "TRUE" counts as ticked, so Check sends nothing. A
// radio button is clicked even when it is already selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillScreenToggles,
    testing::Values(
        ToggleCase{"check a ticked box", sim::checkbox("Receipt", true), check("Receipt"), false, "INFO Check 'Receipt'"},
        ToggleCase{"check an unticked box", sim::checkbox("Receipt"), check("Receipt"), true, "INFO Check 'Receipt'"},
        ToggleCase{"true in any case counts as ticked",
                   sim::checkbox("Receipt").with_value_pattern(true).with_value("TRUE"), check("Receipt"), false,
                   "INFO Check 'Receipt'"},
        ToggleCase{"uncheck a ticked box", sim::checkbox("Receipt", true), uncheck("Receipt"), true,
                   "INFO Uncheck 'Receipt'"},
        ToggleCase{"uncheck an unticked box", sim::checkbox("Receipt"), uncheck("Receipt"), false,
                   "INFO Uncheck 'Receipt'"},
        ToggleCase{"uncheck an empty value", sim::checkbox("Receipt").with_toggle(false), uncheck("Receipt"), false,
                   "INFO Uncheck 'Receipt'"},
        ToggleCase{"a radio is always clicked", sim::radio("Yes", "g", true), radio("Yes"), true, "INFO Radio 'Yes'"}),
    test_support::named_by(&ToggleCase::what));

// A snapshot is taken again after a radio button that non-final actions follow. Its line is logged
// before the "Radio" line. No refresh follows radio 'No', which only the final click follows.
TEST(FillScreen, RefreshesAfterAClickedRadioThatMoreActionsFollow) {
  SimDriver sim{donation_scenario({sim::radio("Yes", "g"), sim::radio("No", "g")})};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {radio("Yes"), type("Charity name", "Helping Hands"), radio("No"), click("Continue")}));
  EXPECT_THAT(events(sim),
              ElementsAre("INFO After radio 'Yes': 2 edit fields: [\"Charity name\", \"Amount of donation\"]",
                          "INFO Radio 'Yes'", "INFO Typed 'Helping Hands' into 'Charity name'", "INFO Radio 'No'",
                          "INFO Clicked 'Continue'"));
}

// Check on a missing box only warns; the Type after it still runs. "Available" lists the check
// boxes found, none on this screen.
TEST(FillScreen, MissingTogglesAreSoftSkipped) {
  SimDriver sim{donation_scenario()};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {check("Receipt"), type("Charity name", "Helping Hands")}));
  EXPECT_THAT(sim.logs.messages(log::Level::Warn),
              ElementsAre("Soft-skip Check 'Receipt': CheckBox not found: 'Receipt'. Available: []"));
  EXPECT_EQ(sim.desktop.entry("Charity name"), "Helping Hands");
}

// A read of the working snapshot that fails for a moment is no evidence that the
// box or field is not there, nor that a near-namesake is the one meant: the
// snapshot is taken again after a pause.
struct MomentaryCase {
  const char* what;
  sim::Fault fault;
  bool receipt_ticked;
  std::vector<std::string> warnings;
};

class FillScreenMomentaryReads : public testing::TestWithParam<MomentaryCase> {};

// "Amount" must get the 25 and "Amount of donation" must stay empty: a failed read may never send
// a Type to the near-namesake.
TEST_P(FillScreenMomentaryReads, DecideNothing) {
  const MomentaryCase& c = GetParam();
  SimDriver sim{donation_scenario({sim::edit("Amount", sim::FieldFormat::Amount), sim::checkbox("Receipt")})};
  sim.connect_driver();
  sim.desktop.inject_fault(c.fault);
  auto filled = fill(sim, {type("Amount", "25"), check("Receipt")});
  ASSERT_TRUE(filled) << c.what << ": " << filled.error().text;
  EXPECT_EQ(sim.desktop.control("Receipt")->checked, c.receipt_ticked) << c.what;
  EXPECT_EQ(sim.desktop.entry("Amount"), "25") << c.what;
  EXPECT_EQ(sim.desktop.entry("Amount of donation").value_or(""), "") << c.what;
  EXPECT_EQ(sim.logs.messages(log::Level::Warn), c.warnings) << c.what;
  const auto sleeps = sim.sleeps_ms();
  // At least one kReadRetryPause shows the snapshot was taken again rather than trusted after a
  // failed read.
  EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), Timings::kReadRetryPause), 1) << c.what;
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillScreenMomentaryReads,
    testing::Values(
        MomentaryCase{"the box's control type", sim::Fault::once("CurrentControlType").on_element("Receipt"), true, {}},
        MomentaryCase{"the box's name, three times", from(sim::Fault::once("CurrentName").on_element("Receipt"), 3),
                      true, {}},
        MomentaryCase{"the field's name, its near-namesake readable",
                      // its caption's is read first
                      sim::Fault::nth("CurrentName", 2, platform::kUIA_E_ELEMENTNOTAVAILABLE).on_element("Amount"),
                      true, {}},
        MomentaryCase{"the snapshot's length", sim::Fault::once("Length"), true, {}},
        // the heading, two fields and their captions, then the caption of "Amount" and its field
        MomentaryCase{"an element fetched from the snapshot's array", sim::Fault::nth("GetElement", 7), true, {}}),
    test_support::named_by(&MomentaryCase::what));

// Every try of the snapshot has some unreadable element, so the fill gives up, reports the failure
// and clicks nothing.
TEST(FillScreen, ASnapshotThatNeverReadsWholeFailsTheFill) {
  SimDriver sim{donation_scenario({sim::checkbox("Receipt"), sim::checkbox("Newsletter")})};
  // Some element fails in every try, but never the same one throughout.
  sim.desktop.inject_fault(from(sim::Fault::once("CurrentName").on_element("Receipt"), 6));
  sim::Fault later = sim::Fault::nth("CurrentName", 6).on_element("Newsletter");
  // As in the other cases here where a count of 0 ends in failure, the Newsletter fault keeps
  // firing.
  later.count = 0;
  sim.desktop.inject_fault(later);
  sim.connect_driver();
  auto filled = fill(sim, {check("Receipt")});
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().text,
            "Cannot read the screen whole: 1 element(s) could not be read, CurrentName failed: Unspecified error "
            "(0x80004005)");
  EXPECT_FALSE(sim.desktop.control("Receipt")->checked);
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
}

// A box's state is read from the box before a Check or Uncheck decides: the
// snapshot's value may be the fallback of a read that failed.
TEST(FillScreen, ACheckStateIsReadFromTheBoxBeforeTheClickIsDecided) {
  struct Case {
    const char* what;
    Action action;
    bool ticked;             // at the start
    std::uint32_t failures;  // CurrentToggleState calls on the box in a row that fail
    std::string error;       // "" : the box ends as the action says, with one click at most
  };
  // Three failed reads in a row still end with the box as the action asks, so the state read is
  // retried at least three times. A count of 0 fails without end.
  const Case cases[] = {
      {"uncheck a ticked box", uncheck("Receipt"), true, 1, ""},
      {"check a ticked box", check("Receipt"), true, 1, ""},
      {"check an unticked box, three failures", check("Receipt"), false, 3, ""},
      {"a state that cannot be read", uncheck("Receipt"), true, 0,
       "Cannot read whether 'Receipt' is ticked: Unspecified error (0x80004005)"},
  };
  for (const Case& c : cases) {
    SimDriver sim{donation_scenario({sim::checkbox("Receipt", c.ticked)})};
    sim.desktop.inject_fault(
        from(sim::Fault::once("CurrentToggleState", platform::kE_FAIL, "Unspecified error").on_element("Receipt"),
             c.failures));
    sim.connect_driver();
    auto filled = fill(sim, {c.action});
    if (c.error.empty()) {
      ASSERT_TRUE(filled) << c.what << ": " << filled.error().text;
      EXPECT_EQ(sim.desktop.control("Receipt")->checked, c.action.type == ActionType::Check) << c.what;
      // A click is needed only when the starting state differs from what the action asks. For
      // example, ticked with Uncheck gives one click; ticked with Check gives none.
      const bool must_click = c.ticked != (c.action.type == ActionType::Check);
      EXPECT_EQ(sim.desktop.send_input_calls().size(), must_click ? 1u : 0u) << c.what;
      EXPECT_THAT(sim.logs.messages(log::Level::Warn), IsEmpty()) << c.what;
    } else {
      ASSERT_FALSE(filled) << c.what;
      EXPECT_EQ(filled.error().text, c.error);
      EXPECT_TRUE(sim.desktop.send_input_calls().empty()) << c.what;
    }
  }
}

// The verification pass reads back every box a Check or Uncheck found and clicks
// one that shows the other state once more; one still wrong fails the fill.
TEST(FillScreen, TheVerificationReadsEveryBoxBackAndRetriesItOnce) {
  // Receipt is disabled, so clicks do not tick it. Newsletter starts ticked and is unticked by its
  // click.
  SimDriver sim{donation_scenario({sim::checkbox("Receipt").disabled(), sim::checkbox("Newsletter", true)})};
  sim.connect_driver();
  auto filled = fill(sim, {check("Receipt"), uncheck("Newsletter"), click("Continue")});
  ASSERT_FALSE(filled);
  const std::string failure = "Check box 'Receipt': expected ticked, still unticked";
  EXPECT_EQ(filled.error().text, "Data entry verification failed \u2014 1 field(s) not set correctly: " + failure);
  EXPECT_THAT(events(sim), ElementsAre("INFO Check 'Receipt'", "INFO Uncheck 'Newsletter'",
                                       "WARN VERIFY FAIL: check box 'Receipt' is unticked, expected ticked \u2014 "
                                       "retrying",
                                       "ERROR VERIFY FAILED after retry: " + failure));
  EXPECT_FALSE(sim.desktop.control("Newsletter")->checked);
  // Three clicks: Receipt, Newsletter, then Receipt once more in verification. No fourth try
  // follows.
  EXPECT_EQ(sim.desktop.send_input_calls().size(), 3u);  // Receipt, Newsletter, Receipt again
  // A failed verification leaves Continue unpressed.
  EXPECT_EQ(sim.desktop.current_screen(), "main");
  sim.expect_no_leaks();
}

// A typing attempt that fails takes the working snapshot again after the field's
// commit, which revealed a follow-up question above answered by namesakes: "Yes"
// still names the question's own answer, which the first working snapshot held.
TEST(FillScreen, ALabelNamesTheElementTheFirstWorkingSnapshotHeld) {
  // The same layout is run with check boxes and with radio buttons named "Yes".
  for (const ControlType kind : {ControlType::CheckBox, ControlType::RadioButton}) {
    const auto answer = [&](std::string group) {
      return kind == ControlType::CheckBox ? sim::checkbox("Yes") : sim::radio("Yes", std::move(group));
    };
    sim::Screen screen;
    screen.id = "main";
    screen.add_edit("Name");
    // The first paste into Name is lost, so typing is retried and the working snapshot is taken
    // again after Name's commit.
    screen.last().dropping_first_paste();
    // This "Yes" is revealed by Name's commit, above the question's own "Yes", which the first
    // snapshot already held.
    screen.add(answer("follow-up").appearing_after_commit_of("Name"));
    screen.add(answer("question"));
    screen.add_button("Continue");
    SimDriver sim{bare_scenario(screen)};
    sim.connect_driver();
    const Action act = kind == ControlType::CheckBox ? check("Yes") : radio("Yes");
    auto filled = fill(sim, {type("Name", "Ann"), act});
    ASSERT_TRUE(filled) << filled.error().text;
    // Exactly one retry warning: the first attempt shows '' and the second takes.
    EXPECT_THAT(sim.logs.messages(log::Level::Warn), ElementsAre("Retry typing 'Ann' into 'Name' (shows '')"));
    // the follow-up's first
    EXPECT_EQ(ticked_named(sim.desktop, "Yes"), (std::vector<bool>{false, true})) << platform::control_type_name(kind);
  }
}

// A Tab after a paste that SendInput did not insert is sent again after a pause;
// one that cannot be sent at all fails the Type instead of leaving the field
// uncommitted.
TEST(FillScreen, ATabThatWasNotSentIsSentAgainOrFailsTheType) {
  struct Case {
    const char* what;
    std::uint32_t count;  // SendInput calls in a row from the Tab on that insert nothing
    std::string error;
  };
  // The Tab is the fill's fourth SendInput call; `count` is how many calls in a row from there
  // insert nothing.
  const Case cases[] = {
      {"lost once", 1, ""},
      {"lost three times", 3, ""},
      {"never sent", 0, "SendInput failed for key input: 2 of 2 key records could not be sent"},
  };
  for (const Case& c : cases) {
    SimDriver sim{donation_scenario()};
    sim.connect_driver();
    // The field's click, Ctrl+A, Ctrl+V, then the Tab.
    sim.desktop.inject_fault(from(sim::Fault::nth("SendInput", 4), c.count));
    auto filled = fill(sim, {type("Charity name", "Helping Hands")});
    if (c.error.empty()) {
      ASSERT_TRUE(filled) << c.what << ": " << filled.error().text;
      EXPECT_EQ(sim.desktop.entry("Charity name"), "Helping Hands") << c.what;
      // Expected: one kReadRetryPause per lost Tab, plus one when kAfterFieldCommit happens to
      // equal kReadRetryPause. For count 3 that is 3, or 4.
      const auto sleeps = sim.sleeps_ms();
      // a pause before each new try, then the commit's own
      EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), Timings::kReadRetryPause),
                c.count + (Timings::kReadRetryPause == Timings::kAfterFieldCommit ? 1 : 0))
          << c.what;
    } else {
      ASSERT_FALSE(filled) << c.what;
      EXPECT_EQ(filled.error().code, ErrorCode::InputFailed);
      EXPECT_EQ(filled.error().text, c.error);
      // A Tab that was never sent leaves no committed entry at all: nullopt rather than an empty
      // string.
      EXPECT_EQ(sim.desktop.entry("Charity name"), std::nullopt);
    }
  }
}

// The missing radio is soft-skipped. The missing Gift field then gets one refresh after
// kRadioRevealsFields, logged as 1.5s, before the not-found error is returned.
TEST(FillScreen, AFieldMissingAfterARadioGetsOneRetryAfterOnePointFiveSeconds) {
  SimDriver sim{donation_scenario()};
  sim.connect_driver();
  auto filled = fill(sim, {radio("Maybe"), type("Gift", "1")});
  ASSERT_FALSE(filled);
  const std::string not_found =
      "TextField not found: 'Gift'. Available: [\"Charity name\", \"Amount of donation\"]";
  EXPECT_EQ(filled.error().text, not_found);
  EXPECT_THAT(events(sim),
              ElementsAre("WARN Soft-skip Radio 'Maybe': RadioButton not found: 'Maybe'. Available: []",
                          "WARN find_element failed after radio click: " + not_found + " \u2014 waiting 1.5s and retrying",
                          "INFO After radio retry refresh: 2 edit fields: [\"Charity name\", \"Amount of donation\"]"));
  // The only pauses are the starting activation and the one radio wait.
  EXPECT_EQ(sim.sleeps_ms(), (std::vector{Timings::kAfterActivate, Timings::kRadioRevealsFields}));
  sim.expect_no_leaks();
}

// The screen turns into "more", which adds Gift, 1000 ms after start. That is inside the radio
// wait, so the retry refresh finds three fields.
TEST(FillScreen, TheRetryFindsAFieldThatAppearedMeanwhile) {
  sim::Scenario scenario = donation_scenario({sim::radio("Yes", "g")});
  scenario.screen("main").changes_to_after(1000ms, "more");
  sim::Screen& more = scenario.screen("more");
  more.like_screen("main");
  more.controls = scenario.screen("main").controls;
  more.add_edit("Gift");
  SimDriver sim{std::move(scenario)};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {radio("Yes"), type("Gift", "a book")}));
  EXPECT_EQ(sim.desktop.entry("Gift"), "a book");
  EXPECT_THAT(events(sim), Contains("INFO After radio retry refresh: 3 edit fields: [\"Charity name\", "
                                    "\"Amount of donation\", \"Gift\"]"));
}

// With a Click between the radio and the Type, no radio wait is taken. Back is not pressed either,
// since the fill fails before its final click.
TEST(FillScreen, AClickBetweenRadioAndTypeClearsTheRetry) {
  SimDriver sim{donation_scenario({sim::radio("Yes", "g")})};
  sim.connect_driver();
  auto filled = fill(sim, {radio("Yes"), click("Back"), type("Gift", "1"), click("Continue")});
  ASSERT_FALSE(filled);
  EXPECT_TRUE(filled.error().text.starts_with("TextField not found: 'Gift'")) << filled.error().text;
  const auto sleeps = sim.sleeps_ms();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), Timings::kRadioRevealsFields), 0);
  EXPECT_EQ(sim.desktop.current_screen(), "main");
}

// The field drops the first paste, so the Type tries twice: two clipboard writes and one retry
// warning.
TEST(FillScreen, ASecondTypingAttemptFollowsALostPaste) {
  sim::Scenario scenario = donation_scenario();
  scenario.screen("main").controls[0].dropping_first_paste();
  SimDriver sim{std::move(scenario)};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {type("Charity name", "Helping Hands"), click("Continue")}));
  EXPECT_THAT(events(sim), ElementsAre("WARN Retry typing 'Helping Hands' into 'Charity name' (shows '')",
                                       "INFO Typed 'Helping Hands' into 'Charity name'", "INFO Clicked 'Continue'"));
  EXPECT_EQ(sim.desktop.clipboard_writes().size(), 2u);
  EXPECT_EQ(sim.desktop.current_screen(), "next");
}

// Fields that take their keys but show no value: they have no Value pattern.
sim::Scenario valueless_fields(std::vector<std::string> names, std::vector<sim::Control> extra = {}) {
  // Names are matched exactly. A field without a Value pattern takes keys but reads back as empty.
  sim::Scenario scenario = donation_scenario(std::move(extra));
  for (sim::Control& control : scenario.screen("main").controls) {
    if (std::find(names.begin(), names.end(), control.name) != names.end()) {
      control.with_value_pattern(false);
    }
  }
  return scenario;
}

TEST(FillScreen, AFieldThatNeverShowsItsValueFailsVerificationWithoutTheFinalClick) {
  SimDriver sim{valueless_fields({"Amount of donation"})};
  sim.connect_driver();
  auto filled = fill(sim, {type("Amount of donation", "25"), click("Continue")});
  ASSERT_FALSE(filled);
  const std::string failure = "Field 'Amount of donation': expected '$25', got ''";
  EXPECT_EQ(filled.error().text, "Data entry verification failed \u2014 1 field(s) not set correctly: " + failure);
  EXPECT_THAT(events(sim),
              ElementsAre("WARN Retry typing '$25' into 'Amount of donation' (shows '')",
                          "INFO Typed '$25' into 'Amount of donation'",
                          "WARN VERIFY FAIL: 'Amount of donation' expected '$25', got '' \u2014 retrying",
                          "ERROR VERIFY FAILED after retry: " + failure));
  // Three writes: the first attempt, the typing retry and verification's retry.
  EXPECT_EQ(sim.desktop.clipboard_writes().size(), 3u);
  // The verification retry: click, Ctrl+A, Ctrl+V and no Tab.
  const auto calls = sim.desktop.send_input_calls();
  ASSERT_GE(calls.size(), 3u);
  // The last call's second record is V and its last record is Control: verification's retry ends
  // with the paste and sends no Tab.
  EXPECT_EQ(calls.back().inputs.back().keyboard.vk, platform::kVK_CONTROL);
  EXPECT_EQ(calls.back().inputs[1].keyboard.vk, platform::kVK_V);
  EXPECT_EQ(sim.desktop.current_screen(), "main");
  sim.expect_no_leaks();
}

// Each failure is listed in action order and joined with "; ". The State list holds only Ohio, so
// "Texas" leaves it showing 'Select'.
TEST(FillScreen, EveryFailureOfTheVerificationIsListed) {
  SimDriver sim{valueless_fields({"Charity name", "Amount of donation"}, {sim::combo("State", {"Ohio"})})};
  sim.connect_driver();
  auto filled = fill(sim, {type("Charity name", "Helping Hands"), type("Amount of donation", "25"),
                           select("State", "Texas"), click("Continue")});
  ASSERT_FALSE(filled);
  const std::vector<std::string> failures = {
      "Field 'Charity name': expected 'Helping Hands', got ''",
      "Field 'Amount of donation': expected '$25', got ''",
      "Dropdown 'State': expected 'Texas', still shows 'Select'",
  };
  EXPECT_EQ(filled.error().text, "Data entry verification failed \u2014 3 field(s) not set correctly: " + failures[0] +
                                "; " + failures[1] + "; " + failures[2]);
  EXPECT_THAT(sim.logs.messages(log::Level::Error),
              ElementsAre("VERIFY FAILED after retry: " + failures[0], "VERIFY FAILED after retry: " + failures[1],
                          "VERIFY FAILED after retry: " + failures[2]));
  EXPECT_THAT(sim.logs.messages(log::Level::Warn),
              Contains("VERIFY FAIL: dropdown 'State' shows 'Select', expected 'Texas' \u2014 retrying"));
  EXPECT_EQ(sim.desktop.current_screen(), "main");
  sim.expect_no_leaks();
}

TEST(FillScreen, AFieldMissingDuringVerificationIsReported) {
  // The second field's commit (the eighth input: a click, Ctrl+A, Ctrl+V and Tab
  // for each field) shows the screen anew without the first field.
  sim::Scenario scenario = donation_scenario();
  // The screen shown anew lacks Amount of donation, the field typed first, so verification cannot
  // find it.
  scenario.screen("main").changes_after_input(8, "without");
  sim::Screen& without = scenario.screen("without");
  without.like_screen("main");
  without.controls = scenario.screen("main").controls;
  std::erase_if(without.controls, [](const sim::Control& c) { return c.name == "Amount of donation"; });
  SimDriver sim{std::move(scenario)};
  sim.connect_driver();
  auto filled = fill(sim, {type("Amount of donation", "25"), type("Charity name", "Helping Hands"), click("Continue")});
  ASSERT_FALSE(filled);
  const std::string failure = "Field 'Amount of donation' not found during verification (expected '$25')";
  EXPECT_EQ(filled.error().text, "Data entry verification failed \u2014 1 field(s) not set correctly: " + failure);
  // A missing field is logged once as an error, with no "retrying" warning.
  EXPECT_THAT(sim.logs.messages(log::Level::Error), ElementsAre("VERIFY FAIL: " + failure));
}

// The code "ny" chooses New York, even though New Hampshire also starts with "New".
TEST(FillScreen, SelectsAStateByItsCode) {
  SimDriver sim{donation_scenario({sim::combo("State", {"New Hampshire", "New York"})})};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {select("State", "ny")}));
  EXPECT_EQ(sim.desktop.control("State")->value, "New York");
  EXPECT_THAT(events(sim), ElementsAre("INFO Selected 'New York' in 'State' (list item)"));
}

// Committing the City reveals lists beside the form whose first items name the
// option: a help topic that leads away and a charity with a similar name. The State
// drop-down opens its list as a popup; its Select chooses among what that opened,
// so that nothing the commit revealed is pressed, in whichever order the lists lie.
struct RevealedCase {
  const char* what;
  bool help_first;
};

class FillScreenRevealedLists : public testing::TestWithParam<RevealedCase> {};

TEST_P(FillScreenRevealedLists, NeverChooseAnItemTheCommitRevealed) {
  sim::Screen screen;
  screen.id = "main";
  screen.with_heading("Where is the charity located?");
  screen.add_edit("City");
  // State's list opens as a popup, and the Select must choose among the items that popup shows.
  screen.add(sim::combo("State", {"Ohio", "Texas"}).opening_popup());
  sim::Control help = sim::element(platform::ControlType::List, "Related help")
                          .with_child(sim::element(platform::ControlType::ListItem, "Ohio tax guide"))
                          .appearing_after_commit_of("City");
  sim::Control charities = sim::element(platform::ControlType::List, "Charities with a similar name")
                               .with_child(sim::element(platform::ControlType::ListItem, "Helping Hands of Ohio"))
                               .appearing_after_commit_of("City");
  if (GetParam().help_first) {
    screen.add(std::move(help)).add(std::move(charities));
  } else {
    screen.add(std::move(charities)).add(std::move(help));
  }
  // Pressing "Ohio tax guide" would lead to "guide". current_screen() staying "main" shows it was
  // never pressed.
  screen.go("Ohio tax guide", "guide");
  sim::Scenario scenario = bare_scenario(std::move(screen));
  scenario.screen("guide").with_heading("Ohio tax guide");
  SimDriver sim{std::move(scenario)};
  sim.connect_driver();

  auto filled = fill(sim, {type("City", "Columbus"), select("State", "Ohio")});
  ASSERT_TRUE(filled) << filled.error().text;
  EXPECT_EQ(sim.desktop.current_screen(), "main");
  EXPECT_EQ(sim.desktop.control("State")->value, "Ohio");
  // No revealed list item was pressed; the Select set State without pressing any control.
  EXPECT_THAT(sim.desktop.pressed_controls(), IsEmpty());
  EXPECT_THAT(events(sim),
              ElementsAre("INFO Typed 'Columbus' into 'City'", "INFO Selected 'Ohio' in 'State' (list item)"));
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(Cases, FillScreenRevealedLists,
                         testing::Values(RevealedCase{"help topic first", true},
                                         RevealedCase{"similar charity first", false}),
                         test_support::named_by(&RevealedCase::what));

struct AssistantCase {
  bool invoke;
  bool bounds;
  bool closed;
  std::size_t clicks;
};

class FillScreenAssistant : public testing::TestWithParam<AssistantCase> {};

// The panel open at start is closed by Invoke when it offers one, else by a mouse click within its
// bounds, else it stays open. Each way ends with kAfterAssistantClosed.
TEST_P(FillScreenAssistant, ClosesThePanelByInvokeOrClickAndWaits) {
  sim::Scenario scenario = donation_scenario();
  scenario.assistant.open_at_start = true;
  scenario.assistant.close_invoke = GetParam().invoke;
  scenario.assistant.close_bounds = GetParam().bounds;
  SimDriver sim{std::move(scenario)};
  sim.connect_driver();
  ASSERT_TRUE(fill(sim, {}));
  EXPECT_EQ(sim.desktop.assistant_open(), !GetParam().closed);
  EXPECT_EQ(sim.desktop.send_input_calls().size(), GetParam().clicks);
  EXPECT_THAT(sim.logs.messages(log::Level::Warn),
              ElementsAre("TurboTax digital assistant is open \u2014 dismissing via closePanel button"));
  const auto sleeps = sim.sleeps_ms();
  EXPECT_EQ(sleeps.back(), Timings::kAfterAssistantClosed);
  sim.expect_no_leaks();
}

// Invoke: closed with no click. Bounds only: closed with one click. Neither: it stays open and
// nothing is clicked.
INSTANTIATE_TEST_SUITE_P(Cases, FillScreenAssistant,
                         testing::Values(AssistantCase{true, true, true, 0}, AssistantCase{false, true, true, 1},
                                         AssistantCase{false, false, false, 0}),
    [](const auto& p) {
      const AssistantCase& c = p.param;
      return test_support::case_name_of("invokable", c.invoke, "with_bounds", c.bounds, "closes", c.closed);
    });

// A dismissal step that fails once leaves the panel open, and the fill still succeeds with no
// warning.
TEST(FillScreen, DismissalFailuresAreIgnored) {
  for (const char* call : {"ElementFromHandle", "CreatePropertyCondition", "FindFirst"}) {
    sim::Scenario scenario = donation_scenario();
    scenario.assistant.open_at_start = true;
    SimDriver sim{std::move(scenario)};
    sim.connect_driver();
    sim.desktop.inject_fault(sim::Fault::once(call));
    EXPECT_TRUE(fill(sim, {})) << call;
    EXPECT_TRUE(sim.desktop.assistant_open()) << call;
    EXPECT_THAT(sim.logs.messages(log::Level::Warn), IsEmpty()) << call;
  }
}

// Without connect_driver the fill fails with "Not connected" before any pause.
TEST(FillScreen, ReturnsTheErrorsOfWhatItCalls) {
  {
    SimDriver sim{donation_scenario()};
    EXPECT_EQ(fill(sim, {type("Charity name", "x")}).error().text, "Not connected");
    EXPECT_TRUE(sim.desktop.sleeps().empty());
  }
  struct Case {
    std::vector<Action> actions;
    std::function<void(sim::Desktop&)> arrange;
    std::string error;
  };
  // Each case makes one step fail: the snapshot, a missing field or drop-down, a held clipboard,
  // screen dimensions, or a missing final button.
  const std::vector<Case> cases = {
      {{type("Charity name", "x")},
       [](sim::Desktop& d) { d.inject_fault(sim::Fault::once("FindAll", platform::kE_FAIL, "Unspecified error")); },
       "FindAll failed: Unspecified error (0x80004005)"},
      {{type("Gift", "x")}, [](sim::Desktop&) {},
       "TextField not found: 'Gift'. Available: [\"Charity name\", \"Amount of donation\"]"},
      {{select("State", "Ohio")}, [](sim::Desktop&) {}, "ComboBox not found: 'State'. Available: []"},
      {{type("Charity name", "x")}, [](sim::Desktop& d) { d.hold_clipboard(true); },
       "OpenClipboard failed: Access is denied. (0x80070005)"},
      {{type("Charity name", "x")}, [](sim::Desktop& d) { d.inject_fault(sim::Fault::always("GetSystemMetrics")); },
       "Cannot get screen dimensions"},
      {{type("Charity name", "x"), click("Finish")}, [](sim::Desktop&) {},
       "Clickable element not found: 'Finish'. Available buttons/links: [\"Continue\", \"Back\"]"},
  };
  for (const Case& c : cases) {
    SimDriver sim{donation_scenario()};
    sim.connect_driver();
    c.arrange(sim.desktop);
    auto filled = fill(sim, c.actions);
    ASSERT_FALSE(filled) << c.error;
    EXPECT_EQ(filled.error().text, c.error);
    // Frees the clipboard held by one case before the leak check.
    sim.desktop.hold_clipboard(false);
    sim.expect_no_leaks();
  }
}

}  // namespace
}  // namespace tally::driver
