// Screen filling on a screen where one element stays unreadable, and on one shown
// anew under the fill: what could not be read decides nothing, and an element that
// is gone is found again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/windows_driver/fill_screen.h"
#include "driver_fixture.h"
#include "guide_actions.h"
#include "platform/sim/builtin_scenarios.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using guide::Action;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Status fill(SimDriver& sim, const std::vector<Action>& actions) { return fill_screen(sim.driver, actions); }

// A form with a near-namesake beside "Amount" and a box, whose Continue leads on.
sim::Scenario form() {
  sim::Screen screen;
  screen.id = "main";
  screen.with_heading("Tell us about your donation");
  screen.add_edit("Charity name");
  screen.add_edit("Amount of cash donation", sim::FieldFormat::Amount);
  screen.add_edit("Amount", sim::FieldFormat::Amount);
  screen.add_checkbox("Receipt");
  screen.add_radio("Yes", "gift");
  screen.add_button("Continue", "next");
  sim::Scenario scenario = bare_scenario(std::move(screen));
  scenario.screen("next").with_heading("The next screen of the interview");
  return scenario;
}

// Every call of this kind on the named element fails, through every retry.
sim::Fault for_good(std::string call, std::string element) {
  return sim::Fault::always(std::move(call), platform::kE_FAIL, "Unspecified error").on_element(std::move(element));
}

struct UnreadCase {
  const char* what;
  sim::Fault fault;
  std::vector<Action> actions;
  std::string error;  // the start of the fill's error
};

class FillScreenUnreadElement : public testing::TestWithParam<UnreadCase> {};

// The fill fails with what could not be read, and nothing on the screen changed:
// no value went into another field, no box was taken as missing, nothing was
// clicked at the fallback's corner, and the screen was not left.
TEST_P(FillScreenUnreadElement, FailsTheDecisionsItCouldChange) {
  const UnreadCase& c = GetParam();
  SimDriver sim{form()};
  sim.connect_driver();
  sim.desktop.inject_fault(c.fault);
  auto filled = fill(sim, c.actions);
  ASSERT_FALSE(filled) << c.what;
  EXPECT_THAT(filled.error().text, StartsWith(c.error)) << c.what;
  EXPECT_THAT(filled.error().text, HasSubstr("Unspecified error (0x80004005)")) << c.what;
  for (const char* field : {"Charity name", "Amount of cash donation", "Amount"}) {
    EXPECT_EQ(sim.desktop.entry(field).value_or(""), "") << c.what << ": " << field;
  }
  EXPECT_FALSE(sim.desktop.control("Receipt")->checked) << c.what;
  EXPECT_EQ(sim.desktop.current_screen(), "main") << c.what;
  EXPECT_TRUE(sim.desktop.send_input_calls().empty()) << c.what;
  sim.expect_no_leaks();
}

const std::string kUnreadName = "Cannot read the screen whole: 1 element(s) could not be read, CurrentName failed: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, FillScreenUnreadElement,
    testing::Values(
        // Its name may be the label: the box is not missing.
        UnreadCase{"a box whose name cannot be read is no box missing", for_good("CurrentName", "Receipt"),
                   {check("Receipt"), click("Continue")}, kUnreadName},
        UnreadCase{"a box whose control type cannot be read is no box missing",
                   for_good("CurrentControlType", "Receipt"), {uncheck("Receipt")},
                   "Cannot read the screen whole: 1 element(s) could not be read, CurrentControlType failed: "},
        UnreadCase{"a radio button whose name cannot be read is no button missing", for_good("CurrentName", "Yes"),
                   {radio("Yes")}, kUnreadName},
        // It may be the exact match that the near-namesake only contains.
        // (the field and its caption)
        UnreadCase{"a field whose name cannot be read is not taken for its near-namesake",
                   for_good("CurrentName", "Amount"), {type("Amount", "25")},
                   "Cannot read the screen whole: 2 element(s) could not be read, CurrentName failed: "},
        UnreadCase{"a field whose place cannot be read is never clicked",
                   for_good("CurrentBoundingRectangle", "Charity name"), {type("Charity name", "Helping Hands")},
                   "Cannot click 'Charity name': its place could not be read, CurrentBoundingRectangle failed: "},
        // It may be a button named Continue, before the one read.
        UnreadCase{"a final click's target may be a button that cannot be read",
                   for_good("CurrentName", "Continue"), {click("Continue")}, kUnreadName}),
    test_support::named_by(&UnreadCase::what));

// What cannot be read but cannot change the decision leaves the fill as it is.
TEST(FillScreenUnreadElement, AnElementThatCannotChangeADecisionChangesNothing) {
  SimDriver sim{form()};
  sim.connect_driver();
  // A text's name, and the radio button's place while no Radio is in the guide.
  sim.desktop.inject_fault(for_good("CurrentName", "Tell us about your donation"));
  sim.desktop.inject_fault(for_good("CurrentBoundingRectangle", "Yes"));
  auto filled = fill(sim, {type("Amount", "25"), check("Receipt"), click("Continue")});
  ASSERT_TRUE(filled) << filled.error().text;
  EXPECT_EQ(sim.desktop.entry("Amount"), "25");
  EXPECT_EQ(sim.desktop.entry("Amount of cash donation").value_or(""), "");
  EXPECT_EQ(sim.desktop.current_screen(), "next");
}

// The final Click without a target, on a window with its frame shown: a title bar
// that cannot be searched, or a frame button whose place cannot be read, may put
// Minimize, Maximize or Close first; none of them is ever pressed.
TEST(FillScreenUnreadElement, AFinalClickWithoutATargetNeverPressesAFrameButton) {
  struct Case {
    const char* what;
    sim::Fault fault;
    std::string error;
  };
  const Case cases[] = {
      {"the title bar's search", sim::Fault::always("FindFirst", platform::kE_FAIL, "Unspecified error"),
       "Cannot read the screen whole: 1 element(s) could not be read, FindFirst failed: Unspecified error"},
      {"Minimize's place", for_good("CurrentBoundingRectangle", "Minimize"),
       "Cannot read the screen whole: 1 element(s) could not be read, CurrentBoundingRectangle failed: "
       "Unspecified error"},
  };
  for (const Case& c : cases) {
    auto scenario = sim::builtin_scenario("title-bar-final-click");
    ASSERT_TRUE(scenario) << scenario.error();
    SimDriver sim{std::move(*scenario)};
    sim.connect_driver();
    sim.desktop.inject_fault(c.fault);
    auto filled = fill(sim, {type("Charity name", "American Red Cross"), click()});
    ASSERT_FALSE(filled) << c.what;
    EXPECT_EQ(filled.error().code, ErrorCode::FinalClickFailed) << c.what;
    EXPECT_THAT(filled.error().text, StartsWith(c.error)) << c.what;
    EXPECT_FALSE(sim.desktop.is_iconic(sim::kProgramHwnd)) << c.what;
    EXPECT_TRUE(sim.desktop.pressed_controls().empty()) << c.what;
    for (const sim::TraceEntry& entry : sim.desktop.trace()) {
      if (entry.call == "Invoke") {
        EXPECT_THAT(entry.detail, testing::Not(testing::AnyOf(HasSubstr("Minimize"), HasSubstr("Maximize"), HasSubstr("Close"))))
            << c.what;
      }
    }
  }
}

// Committing the name shows the form anew, with a question revealed above the box:
// every element of the form is a new one, and the box the working snapshot found
// answers that it is gone. It is found again by its label, ticked, and read back.
// A form of the name field and one control more, which the name's commit (its
// click, Ctrl+A, Ctrl+V and Tab) shows anew with `revealed` above that control.
sim::Scenario shown_anew_at_commit(std::string heading, sim::Control second, sim::Control revealed) {
  sim::Screen screen;
  screen.id = "main";
  screen.with_heading(std::move(heading));
  screen.add_edit("Charity name");
  screen.add(std::move(second));
  screen.add_button("Continue", "next");
  screen.changes_after_input(4, "anew");
  sim::Scenario scenario = bare_scenario(screen);
  scenario.screen("next").with_heading("The next screen of the interview");
  sim::Screen& anew = scenario.screen("anew");
  anew.like_screen("main");
  anew.controls = screen.controls;
  anew.controls.insert(anew.controls.begin() + 1, std::move(revealed));
  return scenario;
}

TEST(FillScreenGoneElement, ABoxOfAFormShownAnewIsFoundAgainAndTicked) {
  SimDriver sim{shown_anew_at_commit(
      "What kind of donation did you make?", sim::checkbox("Cash"),
      sim::group("Did you get anything in return?", {sim::checkbox("Yes"), sim::checkbox("No")}))};
  sim.connect_driver();
  auto filled = fill(sim, {type("Charity name", "Helping Hands"), check("Cash"), click("Continue")});
  ASSERT_TRUE(filled) << filled.error().text;
  EXPECT_EQ(sim.desktop.screen_history(), (std::vector<std::string>{"main", "anew", "next"}));
  // What the form shown anew held when Continue left it: the box ticked, the revealed
  // question's boxes untouched.
  const auto left = sim.desktop.left_screens();
  ASSERT_EQ(left.size(), 2u);
  std::vector<std::string> ticked;
  for (const sim::ControlState& control : left[1].controls) {
    if (control.checked) ticked.push_back(control.name);
  }
  EXPECT_EQ(ticked, std::vector<std::string>{"Cash"});
  EXPECT_EQ(left[1].control, "Continue");
  EXPECT_THAT(sim.logs.messages(log::Level::Warn),
              testing::Contains("'Cash' is gone from the screen \u2014 looking for it again"));
  sim.expect_no_leaks();
}

// The same with a field after the name: the field the working snapshot found is
// gone, the click finds it again, and the keys go to the field that was clicked,
// which has the focus, not to the one that is gone.
TEST(FillScreenGoneElement, AFieldOfAFormShownAnewIsFoundAgainAndTypedInto) {
  SimDriver sim{shown_anew_at_commit("Tell us about your donation",
                                     sim::edit("Amount of donation", sim::FieldFormat::Amount),
                                     sim::text("Enter the amount you gave in cash"))};
  sim.connect_driver();
  auto filled =
      fill(sim, {type("Charity name", "Helping Hands"), type("Amount of donation", "25"), click("Continue")});
  ASSERT_TRUE(filled) << filled.error().text;
  EXPECT_EQ(sim.desktop.screen_history(), (std::vector<std::string>{"main", "anew", "next"}));
  EXPECT_EQ(sim.desktop.entry("Charity name"), "Helping Hands");
  EXPECT_EQ(sim.desktop.entry("Amount of donation"), "25");
  EXPECT_THAT(sim.logs.messages(log::Level::Warn),
              testing::Contains(testing::StartsWith("'Amount of donation' is no longer at")));
  sim.expect_no_leaks();
}

}  // namespace
}  // namespace tally::driver
