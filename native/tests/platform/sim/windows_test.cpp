// The desktop as a real Windows desktop behaves around the program: stacking and
// always-on-top, the foreground rules, the title bar's buttons, input and Invoke
// that take effect late, UI Automation calls that take time, elements that are
// there but cannot be used, display scaling, minimized windows, and what a
// scenario makes happen by itself.
#include <gtest/gtest.h>

#include "hand.h"
#include "platform/sim/desktop.h"

namespace tally::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::Hand;

constexpr Hwnd kNotepad = 0x50010;

Scenario form() {
  Scenario s;
  s.screen("form")
      .with_heading("Tell us about the form you are filling in")
      .add_edit("Notes")
      .add_checkbox("Cash")
      .add_combo("State", {"Ohio", "Texas"})
      .add_button("Continue", "next");
  s.screen("next").with_heading("The next screen of the interview");
  Window notepad;
  notepad.hwnd = kNotepad;
  notepad.pid = 900;
  notepad.title = "Notes - Editor";
  notepad.bounds = Rect{0, 0, 300, 200};
  s.windows.push_back(notepad);
  return s;
}

Rect bounds_of(Hand& hand, std::int32_t type, std::string_view name) {
  return *hand.find(type, name)->current_bounding_rectangle();
}

TEST(ZOrder, OurWindowStaysOnTopAndTakesTheClicksItCovers) {
  Scenario s = form();
  s.windows[0].bounds = Rect{0, 0, 1920, 1080};  // our own window covers the screen
  Desktop d(s);
  Hand hand(d);
  ASSERT_TRUE(d.set_foreground_window(kProgramHwnd));
  EXPECT_EQ(d.z_order().front(), kOwnHwnd);
  EXPECT_EQ(d.window_from_point(500, 500), kOwnHwnd);
  hand.click(*hand.find(50002, "Cash"));
  EXPECT_FALSE(d.control("Cash")->checked);
  EXPECT_EQ(d.input_received(kOwnHwnd).clicks, 1u);

  // Out of always-on-top it drops behind the program once that comes forward.
  ASSERT_TRUE(d.set_window_topmost(kOwnHwnd, false));
  EXPECT_EQ(d.get_foreground_window(), kOwnHwnd);  // SetWindowPos does not activate
  ASSERT_TRUE(d.set_foreground_window(kProgramHwnd));
  hand.click(*hand.find(50002, "Cash"));
  EXPECT_TRUE(d.control("Cash")->checked);
  ASSERT_TRUE(d.set_window_topmost(kOwnHwnd, true));
  EXPECT_EQ(d.z_order().front(), kOwnHwnd);
  EXPECT_EQ(d.get_foreground_window(), kProgramHwnd);
}

TEST(Foreground, OnlyTheForegroundOwnerOrTheLastInputsSenderMayTakeIt) {
  Desktop d(form());
  Hand hand(d);
  EXPECT_TRUE(d.set_foreground_window(kProgramHwnd));  // our window is in front
  hand.click(*hand.find(50004, "Notes"));

  d.user_activates(kNotepad);
  EXPECT_FALSE(d.set_foreground_window(kProgramHwnd));
  EXPECT_EQ(d.get_foreground_window(), kNotepad);
  hand.type(u"lost");  // keys go to the foreground window
  EXPECT_EQ(d.input_received(kNotepad).text, u"lost");
  EXPECT_EQ(d.control("Notes")->value, "");

  // Once we sent input, Windows lets us take the foreground again.
  EXPECT_TRUE(d.set_foreground_window(kProgramHwnd));
  hand.type(u"kept");
  EXPECT_EQ(d.control("Notes")->value, "kept");

  Scenario lax = form();
  lax.foreground_rules = false;
  Desktop free(lax);
  free.user_activates(kNotepad);
  EXPECT_TRUE(free.set_foreground_window(kProgramHwnd));
}

TEST(TitleBar, MinimizeAndCloseActUnlessTurnedOff) {
  Desktop d;  // the default scenario has the window's frame
  Hand hand(d);
  ASSERT_TRUE(d.set_foreground_window(kProgramHwnd));
  hand.press_button("Minimize");
  EXPECT_TRUE(d.is_iconic(kProgramHwnd));
  EXPECT_EQ(d.get_foreground_window(), kOwnHwnd);
  d.show_window(kProgramHwnd, kSW_RESTORE);
  (*(*hand.find(50000, "Close")->get_invoke_pattern())->invoke());
  EXPECT_EQ(d.get_window_thread_process_id(kProgramHwnd), 0u);

  Scenario inert = default_scenario();
  inert.frame_buttons_act = false;
  Desktop still(inert);
  Hand other(still);
  (*(*other.find(50000, "Minimize")->get_invoke_pattern())->invoke());
  EXPECT_FALSE(still.is_iconic(kProgramHwnd));
}

TEST(Latency, InputTakesEffectLateAndCtrlVReadsTheClipboardThen) {
  Scenario s = form();
  s.input_latency = 200ms;
  s.invoke_latency = 500ms;
  Desktop d(s);
  Hand hand(d);
  d.set_foreground_window(kProgramHwnd);
  hand.click(*hand.find(50004, "Notes"));
  hand.put_on_clipboard(u"first");
  hand.chord(kVK_V);
  hand.put_on_clipboard(u"second");  // replaced before the paste is handled
  EXPECT_EQ(d.control("Notes")->value, "");
  d.clock().advance(200ms);
  EXPECT_EQ(d.control("Notes")->value, "second");

  (*(*hand.find(50000, "Continue")->get_invoke_pattern())->invoke());
  d.clock().advance(499ms);
  EXPECT_EQ(d.current_screen(), "form");
  d.clock().advance(1ms);
  EXPECT_EQ(d.current_screen(), "next");
}

TEST(UiaCalls, CostTimeAndAScreenCanChangeBetweenFindAllAndTheReads) {
  Scenario s = form();
  s.chrome = false;
  s.uia_call_cost = 2ms;
  s.screen("form").changes_after_find_alls = 2;
  s.screen("form").changes_to = "next";
  Desktop d(s);
  Hand hand(d);
  auto before = d.monotonic_now();
  auto texts = hand.all(50020);  // the first search: read in full
  ASSERT_FALSE(texts.empty());
  EXPECT_GT(d.monotonic_now() - before, 2ms * static_cast<int>(texts.size()));

  auto cond = hand.type_condition(50020);
  auto array = hand.root().find_all(TreeScope::Descendants, *cond);  // the second: the screen changes
  ASSERT_TRUE(array);
  auto element = (*array)->get_element(0);
  ASSERT_TRUE(element);
  EXPECT_EQ((*element)->current_name().error().hresult, kUIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(d.current_screen(), "next");
}

TEST(Unusable, DisabledHiddenAndCollapsedElementsAreThereButDoNothing) {
  Scenario s = form();
  s.chrome = false;
  Screen& form_screen = s.screen("form");
  form_screen.controls[1].disabled();                 // Cash
  form_screen.controls[2].keeping_options_in_tree();  // State
  form_screen.screen_reader_text = "Step 2 of 5: the form you are filling in";
  Desktop d(s);
  Hand hand(d);
  d.set_foreground_window(kProgramHwnd);

  auto cash = hand.find(50002, "Cash");
  hand.click(*cash);
  EXPECT_FALSE(d.control("Cash")->checked);
  EXPECT_EQ(std::get<bool>(*cash->get_current_property_value(30010)), false);

  // The closed list's options are in the tree with no place on the screen; one
  // invoked is still chosen.
  auto ohio = hand.find(50007, "Ohio");
  ASSERT_NE(ohio, nullptr);
  EXPECT_EQ(*ohio->current_bounding_rectangle(), Rect{});
  EXPECT_EQ(std::get<bool>(*ohio->get_current_property_value(30022)), true);
  (*(*ohio->get_invoke_pattern())->invoke());
  EXPECT_EQ(d.control("State")->value, "Ohio");

  // The text for screen readers is one pixel, above the heading.
  auto texts = hand.all(50020);
  Rect hidden = *texts[0]->current_bounding_rectangle();
  EXPECT_EQ(testing::u8(*texts[0]->current_name()), "Step 2 of 5: the form you are filling in");
  EXPECT_EQ(hidden.right - hidden.left, 1);
  EXPECT_LT(hidden.top, bounds_of(hand, 50020, "Tell us about the form you are filling in").top);
}

TEST(Unusable, AModalDialogTakesTheActivationAndTheInput) {
  Scenario s = form();
  Window dialog;
  dialog.hwnd = 0x30200;
  dialog.pid = kProgramPid;
  dialog.title = "Save your return?";
  dialog.bounds = Rect{1300, 700, 1600, 900};
  dialog.modal_for = kProgramHwnd;
  s.windows.insert(s.windows.begin() + 1, dialog);
  Desktop d(s);
  Hand hand(d);
  EXPECT_TRUE(d.set_foreground_window(kProgramHwnd));
  EXPECT_EQ(d.get_foreground_window(), 0x30200u);
  hand.click(*hand.find(50002, "Cash"));
  EXPECT_FALSE(d.control("Cash")->checked);
  hand.type(u"x");
  EXPECT_EQ(d.input_received(0x30200).text, u"x");
  // The owner is disabled meanwhile: none of its controls can be invoked.
  auto pattern = hand.find(50000, "Continue")->get_invoke_pattern();
  ASSERT_TRUE(pattern && *pattern);
  auto invoked = (*pattern)->invoke();
  ASSERT_FALSE(invoked);
  EXPECT_EQ(invoked.error().hresult, kUIA_E_ELEMENTNOTENABLED);
  EXPECT_EQ(d.current_screen(), "form");
  // Once the dialog is gone the owner takes input again.
  d.set_visible(0x30200, false);
  ASSERT_TRUE((*pattern)->invoke());
  EXPECT_EQ(d.current_screen(), "next");
}

TEST(Unusable, ContentOutsideTheDocumentCannotBeClicked) {
  // A box scrolled out of the document but still inside the window's frame.
  Scenario s = form();
  s.screen("form").add(checkbox("Aside").at(Rect{1662, 500, 1678, 520}));
  for (bool clip : {false, true}) {
    s.clip_to_document = clip;
    Desktop d(s);
    Hand hand(d);
    d.set_foreground_window(kProgramHwnd);
    hand.click(*hand.find(50002, "Aside"));
    EXPECT_EQ(d.control("Aside")->checked, !clip);
  }
}

TEST(Scaling, AnUnawareProcessIsToldLogicalPixelsAndClicksLandScaled) {
  Scenario s = form();
  s.display_scale = 1.5;
  s.dpi_aware = false;
  Desktop d(s);
  Hand hand(d);
  EXPECT_EQ(d.get_system_metrics(kSM_CXSCREEN), 1280);
  EXPECT_EQ(d.get_system_metrics(kSM_CYSCREEN), 720);
  hand.click_at(400, 300);  // normalised with the logical size it was told
  EXPECT_EQ(d.cursor(), std::make_pair(600, 450));

  s.dpi_aware = true;
  Desktop aware(s);
  Hand other(aware);
  EXPECT_EQ(aware.get_system_metrics(kSM_CXSCREEN), 1920);
  other.click_at(400, 300);
  EXPECT_EQ(aware.cursor(), std::make_pair(400, 300));
}

TEST(Minimized, RectanglesAreParkedUntilTheRestoreHasFinished) {
  Scenario s = form();
  s.restore_delay = 400ms;
  s.windows[1].minimized = true;
  Desktop d(s);
  Hand hand(d);
  Rect parked = bounds_of(hand, 50002, "Cash");
  EXPECT_LT(parked.left, -30000);
  d.show_window(kProgramHwnd, kSW_RESTORE);
  EXPECT_FALSE(d.is_iconic(kProgramHwnd));
  EXPECT_LT(bounds_of(hand, 50002, "Cash").left, -30000);
  d.clock().advance(400ms);
  EXPECT_GT(bounds_of(hand, 50002, "Cash").left, 0);
}

TEST(Events, HappenAtTheirMomentAndScenarioFaultsFilterByScreen) {
  Scenario s = form();
  s.events.push_back(WorldEvent{WorldEvent::Kind::UserActivates, std::nullopt, "next", 100ms, kNotepad});
  s.events.push_back(WorldEvent{WorldEvent::Kind::Quit, 5s, "", 0ms, 0});
  s.faults.push_back(Fault::always("FindAll").on_screen("next"));
  Desktop d(s);
  Hand hand(d);
  auto cond = hand.type_condition(50020);
  EXPECT_TRUE(hand.root().find_all(TreeScope::Descendants, *cond));
  d.go_to_screen("next");
  EXPECT_FALSE(hand.root().find_all(TreeScope::Descendants, *cond));
  d.clock().advance(99ms);
  EXPECT_NE(d.foreground_window(), kNotepad);
  d.clock().advance(1ms);
  EXPECT_EQ(d.foreground_window(), kNotepad);
  d.clock().advance(5s);
  EXPECT_EQ(d.get_window_thread_process_id(kProgramHwnd), 0u);
}

}  // namespace
}  // namespace tally::platform::sim
