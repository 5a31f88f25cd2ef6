// The UI Automation client: conditions and scopes, patterns, properties, the raw
// view, stale elements, injected faults and the count of live objects.
#include <gtest/gtest.h>

#include "hand.h"
#include "platform/sim/desktop.h"

namespace tally::platform::sim {
namespace {

using testing::Hand;
using testing::u16;
using testing::u8;

// A small tree without the window frame, so that counts are plain.
Scenario small() {
  // Screen "one" holds, in order, a heading, an edit, a ticked checkbox, a radio, a group with a
  // text and a button inside, a Continue button that leads to "two", and a link; the searches and
  // walks below count on that order.
  Scenario s;
  s.chrome = false;
  s.screen("one")
      .with_heading("What kind of donation did you make?")
      .add_edit("Charity name")
      .add_checkbox("Cash", true)
      .add_radio("Yes")
      .add(group("Details", {text("Inner text"), button("Inner button")}))
      .add_button("Continue", "two")
      .add_link("Learn more");
  s.screen("two").with_heading("The second screen of the interview");
  return s;
}

// Reads each element's current name in index order; every result is dereferenced without a check,
// so the helper expects each call to succeed.
std::vector<std::string> names_of(UiaElementArray& array) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < *array.length(); ++i) out.push_back(u8(*(*array.get_element(i))->current_name()));
  return out;
}

TEST(Search, ScopesAndConditionsAsUiAutomationEvaluatesThem) {
  Desktop d(small());
  Hand hand(d);
  auto& uia = hand.uia();
  // Each condition matches on control type, given as a 32-bit integer Variant; the variable names
  // tell which type each one picks.
  auto is_window = *uia.create_property_condition(kUIA_ControlTypePropertyId, Variant{std::int32_t{50032}});
  auto is_text = *uia.create_property_condition(kUIA_ControlTypePropertyId, Variant{std::int32_t{50020}});
  auto is_button = *uia.create_property_condition(kUIA_ControlTypePropertyId, Variant{std::int32_t{50000}});
  auto either = *uia.create_or_condition(*is_text, *is_button);

  // Descendants leaves out the element searched from, so the root window is not found; Subtree
  // includes it, so there is exactly one match.
  EXPECT_EQ(*(*hand.root().find_all(TreeScope::Descendants, *is_window))->length(), 0);
  EXPECT_EQ(*(*hand.root().find_all(TreeScope::Subtree, *is_window))->length(), 1);
  // The or-condition matches either type, and results come in tree order; the edit's caption
  // counts as text, while the edit itself and the link match neither.
  EXPECT_EQ(names_of(**hand.root().find_all(TreeScope::Descendants, *either)),
            (std::vector<std::string>{"What kind of donation did you make?", "Charity name", "Inner text",
                                      "Inner button", "Continue"}));
  auto first = hand.root().find_first(TreeScope::Descendants, *is_button);
  ASSERT_TRUE(first);
  EXPECT_EQ(*(*first)->current_name(), u"Inner button");  // depth first, before the button row

  auto everything = *uia.create_true_condition();
  // Children goes one level down only, so the controls inside the document are not counted.
  auto children = *hand.root().find_all(TreeScope::Children, *everything);
  EXPECT_EQ(*children->length(), 1);  // the document of the screen

  auto by_id = *uia.create_property_condition(kUIA_AutomationIdPropertyId, Variant{std::u16string(u"nope")});
  // A search that matches nothing still succeeds: the error carries S_OK and no element, so
  // callers must check the hresult to tell "not found" from a failed call.
  auto none = hand.root().find_first(TreeScope::Descendants, *by_id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (ComError{kS_OK, std::nullopt}));  // succeeded, no element

  // A control type must be an integer; a string Variant for it is refused when the condition is
  // created, not when it is searched with.
  auto wrong_type = uia.create_property_condition(kUIA_ControlTypePropertyId, Variant{std::u16string(u"Button")});
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().hresult, kE_INVALIDARG);

  // The or-condition, handed back as a plain condition, finds the same five elements as the search
  // above.
  auto cast = either->query_condition();
  ASSERT_TRUE(cast);
  EXPECT_EQ(*(*hand.root().find_all(TreeScope::Descendants, **cast))->length(), 5);
}

TEST(Patterns, EachControlTypeHasThePatternsOfARealControl) {
  Desktop d(small());
  Hand hand(d);
  // hand.find looks an element up by its control type id and its name.
  auto edit = hand.find(50004, "Charity name");
  auto box = hand.find(50002, "Cash");
  auto radio = hand.find(50013, "Yes");
  auto button = hand.find(50000, "Continue");
  auto heading = hand.find(50020, "What kind of donation did you make?");
  EXPECT_TRUE(edit->get_value_pattern());
  EXPECT_FALSE(edit->get_toggle_pattern());
  EXPECT_FALSE(box->get_value_pattern());
  auto toggle = box->get_toggle_pattern();
  ASSERT_TRUE(toggle);
  EXPECT_EQ(*(*toggle)->current_toggle_state(), kToggleState_On);
  // Neither the radio nor the heading has Invoke: asking for it succeeds with S_OK but yields no
  // pattern.
  for (auto* e : {radio.get(), heading.get()}) {
    EXPECT_EQ(e->get_invoke_pattern().error(), (ComError{kS_OK, std::nullopt}));
    EXPECT_FALSE(e->get_value_pattern());
    EXPECT_FALSE(e->get_toggle_pattern());
  }
  EXPECT_TRUE(button->get_invoke_pattern());
  EXPECT_TRUE(hand.find(50005, "Learn more")->get_invoke_pattern());

  // Invoke acts like a click.
  auto invoke = *button->get_invoke_pattern();
  // Invoking Continue follows its target just as a click would, so the desktop moves on to screen
  // "two".
  EXPECT_TRUE(invoke->invoke());
  EXPECT_EQ(d.current_screen(), "two");
}

TEST(Patterns, ConfigurableWhereScenariosNeedIt) {
  Scenario s;
  s.chrome = false;
  // Builder calls override the defaults of a control type: a radio given Toggle, a button without
  // Invoke, and a checkbox with a Value pattern and an empty value.
  s.screen("one")
      .add(radio("Yes").with_toggle(true).ticked())
      .add(button("No invoke").with_invoke(false))
      .add(checkbox("Half").with_value_pattern(true).with_value(""))
      .add(checkbox("Unknown"));
  // Calling screen("one") again reaches the same screen, as the lookups below show; the flag is
  // set on the last control added, "Unknown".
  s.screen("one").controls.back().indeterminate = true;
  Desktop d(s);
  Hand hand(d);
  EXPECT_EQ(*(*hand.find(50013, "Yes")->get_toggle_pattern())->current_toggle_state(), kToggleState_On);
  EXPECT_FALSE(hand.find(50000, "No invoke")->get_invoke_pattern());
  EXPECT_EQ(*(*hand.find(50002, "Half")->get_value_pattern())->current_value(), u"");
  EXPECT_EQ(*(*hand.find(50002, "Unknown")->get_toggle_pattern())->current_toggle_state(),
            kToggleState_Indeterminate);
}

TEST(Properties, NamesBoundsIdsAndHeadingLevels) {
  Scenario s;
  s.chrome = false;
  s.screen("one")
      .with_heading("The heading of the screen is here")
      .add(text("Level two").with_heading_level(std::int32_t{80052}).with_aria_role("heading"))
      .add(text("A bstr level").with_heading_level(std::u16string(u"2")))
      .add(button("Close").with_automation_id("closePanel").with_class_name("btn").at(Rect{10, 20, 30, 40}))
      .add(text("No rectangle").without_bounds());
  // The app bar is pushed straight into the list because no add_ helper exists for it; its raw
  // name ends in a lone low surrogate, which is not valid UTF-16.
  s.screen("one").controls.push_back(element(ControlType::AppBar, "Bar"));
  s.screen("one").controls.back().raw_name = std::u16string(u"A\xDC00");
  Desktop d(s);
  Hand hand(d);
  auto heading = hand.find(50020, "The heading of the screen is here");
  // The screen's heading reports a level without one being set, while "Level two" below keeps the
  // integer it was given.
  EXPECT_EQ(*heading->get_current_property_value(kUIA_HeadingLevelPropertyId), (Variant{std::int32_t{80051}}));
  EXPECT_EQ(*heading->current_localized_control_type(), u"heading");
  auto two = hand.find(50020, "Level two");
  EXPECT_EQ(*two->get_current_property_value(kUIA_HeadingLevelPropertyId), (Variant{std::int32_t{80052}}));
  EXPECT_EQ(*two->current_aria_role(), u"heading");
  // A level given as a string comes back as a string Variant: the property keeps the type the
  // scenario gave it, with no conversion.
  EXPECT_EQ(*hand.find(50020, "A bstr level")->get_current_property_value(kUIA_HeadingLevelPropertyId),
            (Variant{std::u16string(u"2")}));
  auto close = hand.find(50000, "Close");
  EXPECT_EQ(*close->current_automation_id(), u"closePanel");
  EXPECT_EQ(*close->current_class_name(), u"btn");
  EXPECT_EQ(*close->current_bounding_rectangle(), (Rect{10, 20, 30, 40}));
  EXPECT_EQ(*close->current_localized_control_type(), u"button");
  EXPECT_EQ(*close->get_current_property_value(kUIA_ControlTypePropertyId), (Variant{std::int32_t{50000}}));
  // An element built without bounds fails the rectangle read with E_FAIL rather than returning an
  // empty Rect.
  EXPECT_EQ(hand.find(50020, "No rectangle")->current_bounding_rectangle().error().hresult, kE_FAIL);
  auto bars = hand.all(50040);
  ASSERT_EQ(bars.size(), 1u);
  // The invalid name comes back unchanged, surrogate included, rather than being repaired.
  EXPECT_EQ(*bars[0]->current_name(), std::u16string(u"A\xDC00"));
}

// The keyboard focus (VT_BOOL) is the program's focused control while its window
// is in front; a radio button's selection (VT_BOOL) follows its group.
TEST(Properties, KeyboardFocusAndSelectionAreYesOrNo) {
  Scenario s;
  s.chrome = false;
  s.screen("one").add_edit("Name").add_edit("City").add(radio("Yes", "g")).add(radio("No", "g", true));
  Desktop d(s);
  // Focus is reported only while the program's window is in front, so it is brought forward before
  // any check.
  d.set_foreground(kProgramHwnd);
  Hand hand(d);
  auto name = hand.find(50004, "Name");
  auto city = hand.find(50004, "City");
  auto yes = hand.find(50013, "Yes");
  auto no = hand.find(50013, "No");
  const auto focused = [](const Ref<UiaElement>& e) {
    return *e->get_current_property_value(kUIA_HasKeyboardFocusPropertyId);
  };
  const auto selected = [](const Ref<UiaElement>& e) {
    return *e->get_current_property_value(kUIA_SelectionItemIsSelectedPropertyId);
  };
  EXPECT_EQ(focused(name), Variant{false});
  // Clicking the edit gives it focus; Tab then moves focus on to the next edit, City.
  hand.click(*name);
  EXPECT_EQ(focused(name), Variant{true});
  EXPECT_EQ(focused(city), Variant{false});
  hand.press(kVK_TAB);
  EXPECT_EQ(focused(name), Variant{false});
  EXPECT_EQ(focused(city), Variant{true});
  // With our own window in front, no control of the program reports focus; the program is brought
  // back before the selection checks.
  d.set_foreground(kOwnHwnd);
  EXPECT_EQ(focused(city), Variant{false});
  d.set_foreground(kProgramHwnd);

  EXPECT_EQ(selected(yes), Variant{false});
  // "No" starts out selected because its third argument is true; an edit, which is no radio,
  // reports false rather than failing.
  EXPECT_EQ(selected(no), Variant{true});
  EXPECT_EQ(selected(name), Variant{false});
  // Clicking "Yes" selects it and clears "No", because both belong to group "g".
  hand.click(*yes);
  EXPECT_EQ(selected(yes), Variant{true});
  EXPECT_EQ(selected(no), Variant{false});
}

TEST(RawView, WalksChildrenInOrderAndEndsWithNoElement) {
  Desktop d(small());
  Hand hand(d);
  auto walker = *hand.uia().raw_view_walker();
  // The raw view's first child of the window is the document; the screen's controls are its
  // children.
  auto doc = walker->get_first_child_element(hand.root());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*(*doc)->current_control_type(), ControlType::Document);
  std::vector<std::string> names;
  // The loop stops at the first unsuccessful result, which at the end of the list is S_OK with no
  // element.
  for (auto child = walker->get_first_child_element(**doc); child;
       child = walker->get_next_sibling_element(**child)) {
    names.push_back(u8(*(*child)->current_name()));
  }
  // The field's caption stands just before the field.
  EXPECT_EQ(names, (std::vector<std::string>{"What kind of donation did you make?", "Charity name", "Charity name",
                                             "Cash", "Yes", "Details", "Continue", "Learn more"}));
  auto last = hand.find(50005, "Learn more");
  // The end of a sibling list, a leaf's children and the window's own sibling all come back as
  // S_OK with no element, not as an error.
  EXPECT_EQ(walker->get_next_sibling_element(*last).error(), (ComError{kS_OK, std::nullopt}));
  EXPECT_EQ(walker->get_first_child_element(*last).error(), (ComError{kS_OK, std::nullopt}));
  EXPECT_EQ(walker->get_next_sibling_element(hand.root()).error(), (ComError{kS_OK, std::nullopt}));
}

TEST(ElementFromPoint, AnswersWhatAClickThereReachesWithItsRuntimeIdAndParents) {
  Desktop d(small());
  Hand hand(d);
  auto cash = hand.find(50002, "Cash");
  const Rect r = *cash->current_bounding_rectangle();
  // Asks for the centre of Cash's bounds; the element that answers carries Cash's runtime id, and
  // the edit's id differs, so ids tell elements apart.
  auto at = hand.uia().element_from_point((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(at);
  EXPECT_EQ(*(*at)->get_runtime_id(), *cash->get_runtime_id());
  EXPECT_NE(*hand.find(50004, "Charity name")->get_runtime_id(), *cash->get_runtime_id());

  // Inside a group its text answers; the parents lead to the group, the window and the desktop.
  auto inner = hand.find(50020, "Inner text");
  const Rect t = *inner->current_bounding_rectangle();
  auto walker = *hand.uia().raw_view_walker();
  // One pixel inside the text's top-left corner lands on the text itself, not on the group around
  // it.
  auto in_group = *hand.uia().element_from_point(t.left + 1, t.top + 1);
  EXPECT_EQ(*in_group->get_runtime_id(), *inner->get_runtime_id());
  auto group_element = *walker->get_parent_element(*in_group);
  EXPECT_EQ(*group_element->current_name(), u"Details");
  // Two steps up from the group, through the document, is the window, whose runtime id equals the
  // root's.
  auto window = *walker->get_parent_element(**walker->get_parent_element(*group_element));
  EXPECT_EQ(*window->get_runtime_id(), *hand.root().get_runtime_id());
  auto desktop = *walker->get_parent_element(*window);
  EXPECT_EQ(*desktop->current_control_type(), ControlType::Pane);
  // The desktop pane is the top of the tree: its parent is S_OK with no element.
  EXPECT_EQ(walker->get_parent_element(*desktop).error(), (ComError{kS_OK, std::nullopt}));

  // Our always-on-top window in front of the program answers for itself, the same element each time.
  auto ours = *hand.uia().element_from_point(960, 540);
  EXPECT_EQ(*ours->current_name(), u"Tally Desk");
  // Two neighbouring points both land on our window and give the same runtime id.
  EXPECT_EQ(*ours->get_runtime_id(), *(*hand.uia().element_from_point(961, 541))->get_runtime_id());
}

TEST(ElementFromPoint, AFollowUpQuestionMovesWhatLiesBelowItAndAPopupListLiesOutsideItsBox) {
  Scenario s;
  s.chrome = false;
  // "Follow-up" appears only once Name's value is committed; State is a combo whose list opens as
  // a popup.
  s.screen("one").add_edit("Name").add(checkbox("Follow-up").appearing_after_commit_of("Name"))
      .add_checkbox("Receipt").add(combo("State", {"Ohio", "Texas"}).opening_popup());
  Desktop d(std::move(s));
  Hand hand(d);
  // Before the commit the follow-up is not in the tree at all.
  EXPECT_EQ(hand.find(50002, "Follow-up"), nullptr);
  auto receipt = hand.find(50002, "Receipt");
  const Rect before = *receipt->current_bounding_rectangle();
  // The id is kept to show that Receipt is still the same element after it moves.
  const auto id = *receipt->get_runtime_id();

  // Filling Name commits it, which inserts the follow-up above Receipt and pushes Receipt down.
  hand.fill("Name", u"Ann");
  const Rect after = *receipt->current_bounding_rectangle();
  EXPECT_GT(after.top, before.top);
  // The follow-up is an element of its own, with its own runtime id, at the receipt's old place.
  auto follow_up = *hand.uia().element_from_point(before.left + 5, before.top + 5);
  EXPECT_EQ(*follow_up->current_name(), u"Follow-up");
  EXPECT_NE(*follow_up->get_runtime_id(), id);
  // At its new place Receipt still answers with its old runtime id.
  EXPECT_EQ(*(*hand.uia().element_from_point(after.left + 5, after.top + 5))->get_runtime_id(), id);

  auto state = hand.find(50003, "State");
  const Rect box = *state->current_bounding_rectangle();
  hand.click_at(box.left + 5, box.top + 5);
  auto is_item = hand.type_condition(50007);
  // The open list's items are not descendants of the combo, since the popup lies outside its box,
  // yet hand.names finds both of them.
  EXPECT_EQ(*(*state->find_all(TreeScope::Descendants, *is_item))->length(), 0);
  EXPECT_EQ(hand.names(50007), (std::vector<std::string>{"Ohio", "Texas"}));
  auto texas = hand.find(50007, "Texas");
  const Rect item = *texas->current_bounding_rectangle();
  // Clicking an item sets the combo's value and closes the popup, so no list item is left.
  hand.click_at(item.left + 5, item.top + 5);
  EXPECT_EQ(d.control("State")->value, "Texas");
  EXPECT_TRUE(hand.names(50007).empty());
}

TEST(Staleness, ElementsOfAScreenThatLeftAnswerElementNotAvailable) {
  Desktop d(small());
  Hand hand(d);
  auto edit = hand.find(50004, "Charity name");
  auto value = *edit->get_value_pattern();
  auto walker = *hand.uia().raw_view_walker();
  auto cond = *hand.uia().create_true_condition();
  // After leaving the screen, every element and pattern taken from it fails with
  // UIA_E_ELEMENTNOTAVAILABLE instead of reading the new screen.
  d.go_to_screen("two");
  const ComError gone{kUIA_E_ELEMENTNOTAVAILABLE, std::nullopt};
  EXPECT_EQ(edit->current_name().error(), gone);
  EXPECT_EQ(edit->current_control_type().error(), gone);
  EXPECT_EQ(edit->current_bounding_rectangle().error(), gone);
  EXPECT_EQ(edit->current_localized_control_type().error(), gone);
  EXPECT_EQ(edit->current_automation_id().error(), gone);
  EXPECT_EQ(edit->current_class_name().error(), gone);
  EXPECT_EQ(edit->current_aria_role().error(), gone);
  EXPECT_EQ(edit->get_current_property_value(kUIA_HeadingLevelPropertyId).error(), gone);
  EXPECT_EQ(edit->get_value_pattern().error(), gone);
  EXPECT_EQ(edit->get_invoke_pattern().error(), gone);
  EXPECT_EQ(edit->get_toggle_pattern().error(), gone);
  EXPECT_EQ(edit->find_all(TreeScope::Subtree, *cond).error(), gone);
  EXPECT_EQ(edit->find_first(TreeScope::Subtree, *cond).error(), gone);
  EXPECT_EQ(value->current_value().error(), gone);
  // The walker also refuses to step from a stale element.
  EXPECT_EQ(walker->get_next_sibling_element(*edit).error(), gone);
  // The window itself stays.
  EXPECT_TRUE(hand.root().current_name());
  EXPECT_TRUE(hand.find(50020, "The second screen of the interview"));
}

TEST(Faults, FireOnceOnTheNthOrAlwaysAndCanTargetOneElement) {
  Desktop d(small());
  Hand hand(d);
  auto cond = hand.type_condition(50000);
  // nth fires on the second FindAll only, so the first and the third succeed.
  d.inject_fault(Fault::nth("FindAll", 2, kE_FAIL, "Busy"));
  EXPECT_TRUE(hand.root().find_all(TreeScope::Descendants, *cond));
  auto second = hand.root().find_all(TreeScope::Descendants, *cond);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (ComError{kE_FAIL, "Busy"}));
  EXPECT_TRUE(hand.root().find_all(TreeScope::Descendants, *cond));

  // on_element confines the fault to Continue's name, so only the lookup that reads that name
  // fails, and it fails on every read.
  d.inject_fault(Fault::always("CurrentName").on_element("Continue"));
  EXPECT_FALSE(hand.find(50000, "Continue"));  // its name cannot be read
  EXPECT_TRUE(hand.find(50000, "Inner button"));

  // null_result makes the call succeed with S_OK but hand back no object.
  d.inject_fault(Fault::null_result("CreateTrueCondition"));
  EXPECT_EQ(hand.uia().create_true_condition().error(), (ComError{kS_OK, std::nullopt}));

  d.inject_fault(Fault::once("CoCreateInstance", kREGDB_E_CLASSNOTREG));
  // once fires a single time, so the next creation succeeds.
  EXPECT_EQ(d.create_uia_automation().error().hresult, kREGDB_E_CLASSNOTREG);
  EXPECT_TRUE(d.create_uia_automation());

  d.inject_fault(Fault::once("GetSystemMetrics"));
  // A faulted GetSystemMetrics gives 0; the call after it gives the usual width of 1920.
  EXPECT_EQ(d.get_system_metrics(kSM_CXSCREEN), 0);
  EXPECT_EQ(d.get_system_metrics(kSM_CXSCREEN), 1920);

  d.inject_fault(Fault::once("GlobalLock"));
  HGlobal h = *d.global_alloc(kGMEM_MOVEABLE, 2);
  EXPECT_EQ(d.global_lock(h), nullptr);
  // The handle is freed even though the lock failed, so the allocation does not stay behind.
  d.global_free(h);

  d.inject_fault(Fault::once("OpenClipboard", hresult_from_win32(kERROR_ACCESS_DENIED)));
  // hresult_from_win32 wraps the Win32 error; the result is checked against the literal value, not
  // against the helper again.
  EXPECT_EQ(d.open_clipboard(0).error().hresult, static_cast<std::int32_t>(0x80070005u));

  // SendInput that inserts only part of the records delivers only those.
  d.set_foreground_window(kProgramHwnd);
  // with_inserted(1) makes SendInput report a single inserted record; click_at returns that count,
  // and the call log keeps it.
  d.inject_fault(Fault::once("SendInput").with_inserted(1));
  EXPECT_EQ(hand.click_at(500, 500), 1u);
  EXPECT_EQ(d.send_input_calls().back().inserted, 1u);

  auto trace = d.trace();
  // Faulted calls are marked failed in the trace; seven is a lower bound because the always fault
  // can fire more than once.
  auto failed = std::count_if(trace.begin(), trace.end(), [](const TraceEntry& e) { return e.failed; });
  EXPECT_GE(failed, 7);
}

TEST(LiveObjects, EverythingHandedOutIsCountedUntilReleased) {
  Desktop d(small());
  {
    Hand hand(d);
    auto walker = *hand.uia().raw_view_walker();
    auto edit = hand.find(50004, "Charity name");
    auto v = *edit->get_value_pattern();
    // The counts are taken while every reference is still held.
    LiveObjects live = d.live_objects();
    EXPECT_EQ(live.automations, 1u);
    EXPECT_EQ(live.walkers, 1u);
    EXPECT_EQ(live.patterns, 1u);
    EXPECT_EQ(live.elements, 2u);  // the root and the edit
  }
  // Leaving the scope drops the Hand and every Ref, and each count returns to zero.
  EXPECT_EQ(d.live_objects(), LiveObjects{});
  EXPECT_EQ(d.live_objects().total(), 0u);
}

TEST(Trace, RecordsCallsInOrderWithTheirKeyArguments) {
  Desktop d(small());
  Hand hand(d);
  // Clearing drops the calls made so far, so only the four calls below are recorded.
  d.clear_trace();
  auto cond = hand.type_condition(50020);
  auto all = *hand.root().find_all(TreeScope::Descendants, *cond);
  (void)*all->get_element(0);
  d.sleep(std::chrono::milliseconds(300));
  auto trace = d.trace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].call, "CreatePropertyCondition");
  // The detail keeps the raw numbers: the control type property id and the type id asked for.
  EXPECT_EQ(trace[0].detail, "property=30003 value=50020");
  EXPECT_EQ(trace[1].call, "FindAll");
  // scope=4 is the numeric UI Automation TreeScope for Descendants; the element is named by the
  // window's title.
  EXPECT_EQ(trace[1].detail, "element=\"TurboTax Deluxe 2024\" scope=4");
  // The get_element call is logged with only its index.
  EXPECT_EQ(trace[2].detail, "index=0");
  EXPECT_EQ(trace[3].call, "Sleep");
  EXPECT_EQ(trace[3].detail, "ms=300");
  // total_slept adds up the time slept, here only this call's 300 ms.
  EXPECT_EQ(d.total_slept(), std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace tally::platform::sim
