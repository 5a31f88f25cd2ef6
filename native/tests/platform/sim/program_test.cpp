// The simulated program's behaviours: transitions, templates, entries, and the
// timing and misbehaviour that the recovery rules exist for, on the virtual clock.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "hand.h"
#include "platform/sim/desktop.h"

namespace tally::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::Hand;
using testing::u16;

// Transitions are tried in the order given, and the first whose conditions all hold is taken. A
// target passed to add_button counts as a transition listed before any later go call. On kind with
// both boxes ticked, the cash transition is listed first and wins. On cash, the unconditional one
// to list wins, even though the Items condition naming the kind screen also holds.
TEST(Transitions, FollowTheFirstButtonTransitionWhoseConditionsHold) {
  Scenario s;
  s.screen("kind")
      .with_heading("What kind of donation did you make to {Charity name}?")
      .add_checkbox("Cash")
      .add_checkbox("Items")
      .add_button("Continue")
      .go("Continue", "cash", {Condition{"Cash", "", true, {}}})
      .go("Continue", "items", {Condition{"Items", "", true, {}}});
  s.screen("cash").with_heading("Tell us about your cash donations").add_button("Continue", "list")
      .go("Continue", "items", {Condition{"Items", "kind", true, {}}});
  s.screen("items").with_heading("Tell us about the items you donated");
  s.screen("list").with_heading("Your charities and donations");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  // Neither box is ticked, so neither condition holds, and add_button gave Continue no target of
  // its own, so the screen stays on kind.
  hand.press_button("Continue");  // nothing ticked: nowhere to go
  EXPECT_EQ(d.current_screen(), "kind");
  // Items is ticked before Cash to show that the order of ticking plays no part; only the order of
  // the transitions decides.
  hand.click(*hand.find(50002, "Items"));
  hand.click(*hand.find(50002, "Cash"));
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "cash");
  // The first matching transition is the unconditional one given with the button.
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "list");
  // The history holds each screen as it was entered, the starting screen first, and nothing for
  // the press that went nowhere.
  EXPECT_EQ(d.screen_history(), (std::vector<std::string>{"kind", "cash", "list"}));
}

// Pressed controls are recorded whether or not they lead anywhere; choosing a
// drop-down's option is no press.
TEST(Transitions, PressedControlsAreRecordedInOrder) {
  Scenario s;
  s.screen("one")
      .with_heading("Where is the charity located?")
      .add(element(ControlType::List, "Related help").with_child(element(ControlType::ListItem, "Ohio tax guide")))
      .add_combo("State", {"Ohio", "Texas"})
      .add_button("Back")
      .add_button("Continue", "two");
  s.screen("two").with_heading("Tell us about the miles you drove");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  // Invoking the list item returns true and counts as a press, which is why its name leads the
  // pressed list below.
  EXPECT_TRUE((*hand.find(50007, "Ohio tax guide")->get_invoke_pattern())->invoke());
  // Opening the drop-down and clicking its option set the value, yet neither click shows up among
  // the pressed controls.
  hand.click(*hand.find(50003, "State"));
  hand.click(*hand.find(50007, "Texas"));
  EXPECT_EQ(d.control("State")->value, "Texas");
  // Back has no target, so the screen stays, but the press is still recorded ahead of Continue.
  hand.press_button("Back");
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "two");
  EXPECT_EQ(d.pressed_controls(), (std::vector<std::string>{"Ohio tax guide", "Back", "Continue"}));
}

// Two questions with a "Yes" box each: a condition by automation id tests the one
// it names, inside its group, and not its namesake.
TEST(Transitions, AConditionByAutomationIdTellsNamesakesApart) {
  // Each condition names a box by automation id alone, so the pair holds only when the
  // acknowledgment box is ticked and the goods box is clear.
  Condition second_ticked;
  second_ticked.automation_id = "ackYes";
  second_ticked.checked = true;
  Condition first_clear;
  first_clear.automation_id = "goodsYes";
  first_clear.checked = false;
  Scenario s;
  // With chrome off, the count below expects just the two boxes this screen adds.
  s.chrome = false;
  s.screen("start")
      .with_heading("Let's enter your charities one at a time")
      .add(group("Did the charity give you anything in return?", {checkbox("Yes").with_automation_id("goodsYes")}))
      .add(group("Do you have a written acknowledgment?", {checkbox("Yes").with_automation_id("ackYes")}))
      .add_button("Continue")
      .go("Continue", "next", {second_ticked, first_clear});
  s.screen("next").with_heading("The charity's kind of donation");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  auto boxes = hand.all(50002);
  ASSERT_EQ(boxes.size(), 2u);
  // The first box in tree order is the goods box. Ticking it alone leaves the acknowledgment
  // condition false, so Continue goes nowhere.
  hand.click(*boxes[0]);
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "start");
  // Clearing the goods box and ticking the acknowledgment box makes both conditions hold.
  hand.click(*boxes[0]);
  hand.click(*boxes[1]);
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "next");
}

TEST(Entries, HeadingsUseCommittedValuesAndANewEntryClearsThem) {
  Scenario s;
  // starts_new_entry marks the start screen: coming back to it, as Back does below, empties
  // committed values across every screen.
  s.screen("start")
      .with_heading("Let's enter your charities one at a time")
      .add_edit("Charity name")
      .add_button("Continue", "kind")
      .starts_new_entry();
  // The {Charity name} placeholder is filled from the committed entry of that name, not from the
  // field as it is being typed.
  s.screen("kind").with_heading("What kind of donation did you make to {Charity name}?")
      .add_checkbox("Cash").add_button("Back", "start");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.fill("Charity name", u"Goodwill Industries");
  hand.press_button("Continue");
  // Pressing Continue committed the typed name, so the placeholder reads it.
  EXPECT_EQ(d.current_heading_text(), "What kind of donation did you make to Goodwill Industries?");
  // The filled-in heading is also what the automation tree shows as text.
  EXPECT_TRUE(hand.find(50020, "What kind of donation did you make to Goodwill Industries?"));
  hand.click(*hand.find(50002, "Cash"));
  hand.press_button("Back");
  // Back led to the start screen, which starts a new entry, so the field is emptied and its entry
  // is gone.
  EXPECT_EQ(d.control("Charity name")->value, "");
  EXPECT_FALSE(d.entry("Charity name"));
  d.go_to_screen("kind");
  // The clearing reaches other screens too: the Cash box ticked before Back is clear again. The
  // placeholder, with no entry behind it, becomes empty, leaving "to ?".
  EXPECT_FALSE(d.control("Cash")->checked);
  EXPECT_EQ(d.current_heading_text(), "What kind of donation did you make to ?");
}

TEST(Entries, ScreensLikeAnotherShareItsValues) {
  Scenario s;
  s.screen("cash").with_heading("Tell us about your cash donations").add_edit("Amount").add_button("Continue", "x");
  // like_screen makes cash-again take cash's heading, controls and transitions, and the two share
  // their values. The 25 typed on cash is there on cash-again, and its Continue still leads to x.
  s.screen("cash-again").like_screen("cash");
  s.screen("x").with_heading("Somewhere else entirely, for a moment");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.fill("Amount", u"25");
  d.go_to_screen("cash-again");
  EXPECT_EQ(d.current_heading_text(), "Tell us about your cash donations");
  EXPECT_EQ(d.control("Amount")->value, "25");
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "x");
}

// Each screen is recorded as it was left, every time it was left: what its fields,
// lists and boxes showed, and what made it give way.
TEST(Entries, ScreensAreRecordedAsTheyWereLeft) {
  Scenario s;
  s.screen("cash")
      .with_heading("Tell us about your cash donations")
      .add(edit("Amount", FieldFormat::Amount))
      .add_checkbox("Cash")
      .add_button("Back")
      .add_button("Continue", "state");
  // The state screen goes back to cash by itself a second after arriving, which the second record
  // shows as left by time with no control named.
  s.screen("state")
      .with_heading("Where is the charity located?")
      .add_combo("State", {"Ohio", "Texas"})
      .add_radio("Yes", "filed")
      .add_radio("No", "filed")
      .changes_to_after(1000ms, "cash");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  // The Amount field has the amount format, so the dollar sign, comma and cents are dropped, and
  // every record shows 1250.
  hand.fill("Amount", u"$1,250.00");
  hand.click(*hand.find(50002, "Cash"));
  hand.press_button("Back");  // leads nowhere: the screen stays
  // This press gives the first record: cash left by Continue with Cash ticked. The Back press
  // before it leaves no record of its own but still heads the pressed list.
  hand.press_button("Continue");
  hand.click(*hand.find(50003, "State"));
  hand.click(*hand.find(50007, "Texas"));
  // Choosing No shows in the records as No=[x] with Yes left empty.
  hand.click(*hand.find(50013, "No"));
  d.sleep(1000ms);  // back on the cash screen by itself
  ASSERT_EQ(d.current_screen(), "cash");
  // Values outlive the visit, so this click clears the box ticked before, which the third record
  // shows as Cash=.
  hand.click(*hand.find(50002, "Cash"));  // the focus is on the box: Tab to Back, Tab to Continue, Enter
  hand.press(kVK_TAB);
  hand.press(kVK_TAB);
  // The Enter presses Continue, and the pressed list below counts it just like a pointer press,
  // giving the third record its Press cause.
  constexpr std::uint16_t kVK_RETURN = 13;
  hand.press(kVK_RETURN);
  // go_to_screen gives the fourth record, the state screen, the GoTo cause, and closing the
  // program gives the last cash visit the Quit cause.
  d.go_to_screen("cash");
  d.close_program();

  // Each record is rendered as screen, quoted heading, then name=value per control with [x] for a
  // ticked one, so a clear box reads Cash= and an unchosen radio Yes=.
  auto shown = [](const LeftScreen& l) {
    std::string out = l.screen + " \"" + l.heading + "\"";
    for (const ControlState& c : l.controls) out += " " + c.name + "=" + c.value + (c.checked ? "[x]" : "");
    return out;
  };
  std::vector<std::string> left;
  std::vector<std::pair<LeftBy, std::string>> by;
  for (const LeftScreen& l : d.left_screens()) {
    left.push_back(shown(l));
    by.emplace_back(l.by, l.control);
  }
  EXPECT_EQ(left, (std::vector<std::string>{
                      "cash \"Tell us about your cash donations\" Amount=1250 Cash=[x]",
                      "state \"Where is the charity located?\" State=Texas Yes= No=[x]",
                      "cash \"Tell us about your cash donations\" Amount=1250 Cash=",
                      "state \"Where is the charity located?\" State=Texas Yes= No=[x]",
                      "cash \"Tell us about your cash donations\" Amount=1250 Cash=",
                  }));
  EXPECT_EQ(by, (std::vector<std::pair<LeftBy, std::string>>{{LeftBy::Press, "Continue"},
                                                              {LeftBy::Time, ""},
                                                              {LeftBy::Press, "Continue"},
                                                              {LeftBy::GoTo, ""},
                                                              {LeftBy::Quit, ""}}));
  EXPECT_EQ(d.pressed_controls(), (std::vector<std::string>{"Back", "Continue", "Continue"}));
}

TEST(Timing, AScreenThatLoadsShowsNoHeadingUntilItsDelayHasPassed) {
  Scenario s;
  s.screen("a").with_heading("The first screen before the slow one").add_button("Continue", "slow");
  // appears_after makes the arrival immediate but keeps the heading hidden for 4000 ms of virtual
  // time, with a Loading... text in the tree meanwhile.
  s.screen("slow").with_heading("The slow screen has arrived now").appears_after(4000ms).add_button("Continue", "a");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "slow");
  EXPECT_TRUE(d.loading());
  EXPECT_EQ(d.current_heading_text(), "");
  EXPECT_TRUE(hand.find(50020, "Loading..."));
  // At 3999 ms the delay has not passed. The 1 ms more that reaches exactly 4000 ms ends the
  // loading, so the bound is inclusive.
  d.sleep(3999ms);
  EXPECT_TRUE(d.loading());
  d.sleep(1ms);
  EXPECT_FALSE(d.loading());
  EXPECT_EQ(d.current_heading_text(), "The slow screen has arrived now");
  EXPECT_FALSE(hand.find(50020, "Loading..."));
}

TEST(Timing, ScreensThatChangeByThemselvesDoSoAtTheirOwnInstant) {
  Scenario s;
  // The change is due 17.5 s after early appeared, and late then loads for a further second.
  s.screen("early").with_heading("What was the cost or other basis of the items?").changes_to_after(17500ms, "late");
  s.screen("late").with_heading("How did you get the items you donated?").appears_after(1000ms);
  Desktop d(s);
  d.sleep(17000ms);
  EXPECT_EQ(d.current_screen(), "early");
  d.sleep(10000ms);  // noticed late: the change still happened at 17.5 s
  // Sleeping 17 s then 10 s reaches 27 s. The change happened at 17.5 s and late's one-second load
  // ended at 18.5 s, so it is no longer loading, and the history holds each screen once.
  EXPECT_EQ(d.current_screen(), "late");
  EXPECT_FALSE(d.loading());
  EXPECT_EQ(d.screen_history(), (std::vector<std::string>{"early", "late"}));
}

TEST(Misbehaviour, ClicksThatDoNotRegisterTheFirstTimes) {
  Scenario s;
  // ignores_clicks(2) swallows the first two presses of the screen's Continue, whichever way they
  // come.
  s.screen("a").with_heading("A page that needs more than one click").add_button("Continue", "b").ignores_clicks(2);
  s.screen("b").with_heading("The page after the stubborn one").add_button("Back", "a");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "a");
  // The press above was the first ignored click; this Invoke is the second.
  auto invoke = *hand.find(50000, "Continue")->get_invoke_pattern();
  EXPECT_TRUE(invoke->invoke());  // Invoke counts like a click
  EXPECT_EQ(d.current_screen(), "a");
  // The third press is the first the screen takes.
  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "b");
  hand.press_button("Back");
  hand.press_button("Continue");  // counted over the desktop's life: this one goes through
  EXPECT_EQ(d.current_screen(), "b");
}

TEST(Misbehaviour, AScreenThatChangesWhileBeingFilledOnItsFirstVisitOnly) {
  Scenario s;
  // changes_after_input(2, "refresh") switches to refresh at the second input, on the first visit
  // only.
  s.screen("cash")
      .with_heading("Tell us about your cash donations")
      .add_edit("Amount")
      .add_button("Continue", "list")
      .changes_after_input(2, "refresh");
  // refresh has no heading and goes back to cash after two seconds.
  s.screen("refresh").changes_to_after(2000ms, "cash");
  s.screen("list").with_heading("Your charities and donations");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  auto amount = hand.find(50004, "Amount");
  hand.click(*amount);            // input 1
  hand.type(u"2");                // input 2: the screen changes
  EXPECT_EQ(d.current_screen(), "refresh");
  // The element found before the change now fails with the element-not-available result, as
  // elements of a screen that has gone do.
  EXPECT_EQ(amount->current_name().error().hresult, kUIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(d.current_heading_text(), "");
  d.sleep(2000ms);
  EXPECT_EQ(d.current_screen(), "cash");
  // On this second visit fill's inputs pass the count without another switch, so the field keeps
  // 25.
  hand.fill("Amount", u"25");
  EXPECT_EQ(d.current_screen(), "cash");  // no second race
  EXPECT_EQ(d.control("Amount")->value, "25");
}

// A screen that goes back by itself right after the click on its field: the keys
// meant for that field reach the field the screen gone back to focuses.
TEST(Misbehaviour, KeysAfterAScreenWentBackReachTheFieldItFocuses) {
  Scenario s;
  // focusing gives Charity name the focus each time the name screen is arrived at, before any
  // click.
  s.screen("name").with_heading("Tell us the name").add_edit("Charity name").add_button("Continue", "amount")
      .focusing("Charity name");
  s.screen("amount").with_heading("How much").add_edit("Amount").add_button("Continue", "list")
      .changes_after_input(1, "name");
  s.screen("list").with_heading("Your charities");
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  EXPECT_TRUE(d.control("Charity name")->focused);  // before any click
  // The V chord puts the clipboard text into the focused name field and Tab moves on. The later A
  // chord replaces this Alpha.
  hand.put_on_clipboard(u"Alpha");
  hand.chord(kVK_V);
  hand.press(kVK_TAB);
  hand.click(*hand.find(50000, "Continue"));
  ASSERT_EQ(d.current_screen(), "amount");
  EXPECT_FALSE(d.control("Amount")->focused);  // only the screen that asks for it
  hand.click(*hand.find(50004, "Amount"));  // input 1: back to the name screen
  ASSERT_EQ(d.current_screen(), "name");
  EXPECT_TRUE(d.control("Charity name")->focused);
  hand.put_on_clipboard(u"$25");
  // With the name field focused again, the A chord selects what it holds and V replaces it. So the
  // $25 meant for Amount becomes the committed name, and Amount never gets an entry.
  hand.chord(kVK_A);
  hand.chord(kVK_V);
  hand.press(kVK_TAB);
  EXPECT_EQ(d.entry("Charity name"), "$25");
  EXPECT_EQ(d.entry("Amount"), std::nullopt);
}

TEST(Assistant, ThePanelClosesThroughItsButtonByInvokeOrClick) {
  // Each pass builds a fresh desktop with the panel open at start, so closing by Invoke and
  // closing by a click are tested apart.
  for (bool by_invoke : {true, false}) {
    Scenario s;
    s.assistant.open_at_start = true;
    s.screen("a").with_heading("A screen with the assistant beside it");
    Desktop d(s);
    d.set_foreground_window(kProgramHwnd);
    Hand hand(d);
    // The close button is found by its automation id closePanel anywhere in the tree.
    auto cond = *hand.uia().create_property_condition(kUIA_AutomationIdPropertyId, Variant{std::u16string(u"closePanel")});
    auto close = hand.root().find_first(TreeScope::Descendants, *cond);
    ASSERT_TRUE(close);
    EXPECT_TRUE(hand.find(50020, "TurboTax's digital assistant"));
    if (by_invoke) {
      (void)(*(*close)->get_invoke_pattern())->invoke();
    } else {
      hand.click(**close);
    }
    // Closing removes the button and the panel's text from the tree, not just the open flag.
    EXPECT_FALSE(d.assistant_open());
    EXPECT_FALSE(hand.root().find_first(TreeScope::Descendants, *cond));
    EXPECT_FALSE(hand.find(50020, "TurboTax's digital assistant"));
  }
}

TEST(Assistant, WithoutInvokeAndBoundsItCannotBeClosed) {
  Scenario s;
  // With both off, the button has no invoke pattern and an empty rectangle, so neither Invoke nor
  // a click can reach it. The panel the screen opened therefore stays open.
  s.assistant.close_invoke = false;
  s.assistant.close_bounds = false;
  s.screen("a").with_heading("A screen that opens the assistant").opening_assistant();
  Desktop d(s);
  Hand hand(d);
  auto cond = *hand.uia().create_property_condition(kUIA_AutomationIdPropertyId, Variant{std::u16string(u"closePanel")});
  auto close = *hand.root().find_first(TreeScope::Descendants, *cond);
  EXPECT_FALSE(close->get_invoke_pattern());
  EXPECT_EQ(*close->current_bounding_rectangle(), (Rect{0, 0, 0, 0}));
  EXPECT_TRUE(d.assistant_open());
}

// The same calls on two desktops give the same trace.
TEST(Determinism, SameScenarioAndCallsGiveTheSameTrace) {
  // Each run builds its own desktop from the default scenario and renders every trace entry as
  // call, detail, a failure mark and its virtual time count. Equal lists show the times come from
  // the virtual clock alone.
  auto run = [] {
    Desktop d(default_scenario());
    d.set_foreground_window(kProgramHwnd);
    Hand hand(d);
    hand.fill("Charity name", u"American Red Cross");
    d.sleep(200ms);
    hand.press_button("Continue");
    hand.click(*hand.find(50002, "Cash"));
    hand.press_button("Continue");
    std::vector<std::string> out;
    for (const TraceEntry& e : d.trace()) {
      out.push_back(e.call + "|" + e.detail + "|" + (e.failed ? "x" : "") + "|" + std::to_string(e.at.count()));
    }
    out.push_back(d.current_heading_text());
    return out;
  };
  auto first = run();
  EXPECT_EQ(first, run());
  // The heading fills in the name committed on the first screen.
  EXPECT_EQ(first.back(), "Tell us about your cash donations to American Red Cross");
}

TEST(Threads, AWorkerDrivesWhileAnotherThreadReadsTheRecords) {
  // The worker sleeps 20 times for 500 ms while the main thread keeps reading. So total_slept must
  // be 20 × 500 ms = 10 s, and the concurrent reads must leave misuse empty.
  Desktop d(default_scenario());
  d.set_foreground_window(kProgramHwnd);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Hand hand(d);
    for (int i = 0; i < 20; ++i) {
      (void)hand.all(50020);
      d.sleep(500ms);
    }
    done = true;
  });
  while (!done) {
    (void)d.trace();
    (void)d.current_heading_text();
  }
  worker.join();
  EXPECT_EQ(d.total_slept(), 10s);
  EXPECT_TRUE(d.misuse().empty());
}

}  // namespace
}  // namespace tally::platform::sim
