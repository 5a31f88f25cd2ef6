// Input as Windows delivers it: the records as sent, the pixel a normalised point
// stands for, what a click hits, and where keys go.
#include <gtest/gtest.h>

#include "hand.h"
#include "platform/sim/desktop.h"

namespace tally::platform::sim {
namespace {

using testing::Hand;
using testing::u16;

Scenario form() {
  Scenario s;
  s.screen("form")
      .with_heading("Tell us about the form you are filling in")
      .add_edit("Amount", FieldFormat::Amount)
      .add_edit("Date of donation", FieldFormat::Date)
      .add_edit("Notes")
      .add_checkbox("Cash")
      .add_radio("Yes", "answer")
      .add_radio("No", "answer", true)
      .add_combo("State", {"New Hampshire", "New York", "Ohio"}, "Select a state")
      .add_button("Continue", "next");
  s.screen("next").with_heading("The next screen of the interview");
  return s;
}

TEST(Pointer, NormalisedPointsMapBackToThePixelMeant) {
  Desktop d(form());
  Hand hand(d);
  // Points off the primary screen land on its nearest edge, as Windows clamps them.
  struct Case {
    std::int32_t width, height, x, y, landed_x, landed_y;
  } cases[] = {
      {1920, 1080, 960, 540, 960, 540},      {1920, 1080, 0, 0, 0, 0},       {1920, 1080, 1919, 1079, 1919, 1079},
      {1920, 1080, -10, -1, 0, 0},           {1920, 1080, 2500, 1300, 1919, 1079},
      {1366, 768, 683, 767, 683, 767},       {1366, 768, 1, 1, 1, 1},        {3840, 2160, 3839, 7, 3839, 7},
      {1, 1, 0, 0, 0, 0},                    {7, 3, -20, 9, 0, 2},
  };
  for (const Case& c : cases) {
    d.set_screen_size(c.width, c.height);
    hand.click_at(c.x, c.y);
    EXPECT_EQ(d.cursor(), std::make_pair(c.landed_x, c.landed_y))
        << c.width << "x" << c.height << " at " << c.x << "," << c.y;
  }
}

TEST(Pointer, UnclampedPointsOffTheScreenMapBackExactly) {
  Scenario s = form();
  s.clamp_pointer = false;
  Desktop d(s);
  Hand hand(d);
  for (auto [x, y] : {std::pair{-10, -1}, std::pair{2500, 1300}, std::pair{-32000, -31990}}) {
    hand.click_at(x, y);
    EXPECT_EQ(d.cursor(), std::make_pair(x, y));
  }
}

TEST(Pointer, RecordsAreKeptExactlyAsSent) {
  Desktop d(form());
  Hand hand(d);
  hand.click_at(960, 540);
  auto calls = d.send_input_calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].inputs.size(), 2u);
  EXPECT_EQ(calls[0].inputs[0].type, kINPUT_MOUSE);
  EXPECT_EQ(calls[0].inputs[0].mouse.dx, 32767);
  EXPECT_EQ(calls[0].inputs[0].mouse.flags, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTDOWN | kMOUSEEVENTF_ABSOLUTE);
  EXPECT_EQ(calls[0].inputs[1].mouse.flags, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTUP | kMOUSEEVENTF_ABSOLUTE);
  EXPECT_EQ(calls[0].record_size, kInputRecordSize);
  EXPECT_EQ(calls[0].inserted, 2u);
}

TEST(Clicks, EachKindOfControlReactsAsOnWindows) {
  Desktop d(form());
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);

  hand.click(*hand.find(50004, "Notes"));
  EXPECT_TRUE(d.control("Notes")->focused);

  auto cash = hand.find(50002, "Cash");
  hand.click(*cash);
  EXPECT_TRUE(d.control("Cash")->checked);
  hand.click(*cash);
  EXPECT_FALSE(d.control("Cash")->checked);

  hand.click(*hand.find(50013, "Yes"));
  EXPECT_TRUE(d.control("Yes")->checked);
  EXPECT_FALSE(d.control("No")->checked);

  // The list opens on a click; its items are then part of the tree.
  EXPECT_TRUE(hand.all(50007).empty());
  hand.click(*hand.find(50003, "State"));
  EXPECT_TRUE(d.control("State")->list_open);
  EXPECT_EQ(hand.names(50007), (std::vector<std::string>{"New Hampshire", "New York", "Ohio"}));
  auto ohio = hand.find(50007, "Ohio");
  hand.click(*ohio);
  EXPECT_EQ(d.control("State")->value, "Ohio");
  EXPECT_FALSE(d.control("State")->list_open);
  EXPECT_TRUE(hand.all(50007).empty());
  EXPECT_EQ(ohio->current_name().error().hresult, kUIA_E_ELEMENTNOTAVAILABLE);

  // A click outside an open list only closes it.
  hand.click(*hand.find(50003, "State"));
  hand.click(*cash);
  EXPECT_FALSE(d.control("State")->list_open);
  EXPECT_FALSE(d.control("Cash")->checked);

  hand.press_button("Continue");
  EXPECT_EQ(d.current_screen(), "next");
}

TEST(Clicks, OnlyTheTopmostWindowUnderThePointGetsThem) {
  Scenario s = form();
  s.windows[0].bounds = Rect{0, 0, 1920, 1080};  // our own window covers the screen
  s.windows[0].topmost = false;
  Desktop d(s);
  Hand hand(d);
  auto cash = hand.find(50002, "Cash");
  hand.click(*cash);
  EXPECT_FALSE(d.control("Cash")->checked);
  EXPECT_NE(d.foreground_window(), kProgramHwnd);

  d.set_foreground_window(kProgramHwnd);
  hand.click(*cash);
  EXPECT_TRUE(d.control("Cash")->checked);

  d.set_minimized(kProgramHwnd, true);
  hand.click(*cash);
  EXPECT_TRUE(d.control("Cash")->checked);
}

TEST(Clicks, AreCountedForTheWindowThatGetsThem) {
  // Two windows of other programs below ours, the second behind the first: a click
  // on the second brings it to the top of its band, and it is the one that got it.
  Scenario s = form();
  Window front, behind;
  front.hwnd = 0x50010;
  front.pid = 900;
  front.bounds = Rect{0, 0, 400, 300};
  behind.hwnd = 0x50020;
  behind.pid = 901;
  behind.bounds = Rect{0, 600, 400, 900};
  s.windows.insert(s.windows.begin() + 1, {front, behind});
  Desktop d(s);
  Hand hand(d);
  hand.click_at(100, 700);
  EXPECT_EQ(d.input_received(0x50020).clicks, 1u);
  EXPECT_EQ(d.input_received(0x50010).clicks, 0u);
  EXPECT_EQ(d.foreground_window(), 0x50020u);
  hand.click_at(100, 100);
  EXPECT_EQ(d.input_received(0x50010).clicks, 1u);
  EXPECT_EQ(d.input_received(0x50020).clicks, 1u);
}

// A desktop of two monitors: the primary one and one at 150 % left of and above it.
TEST(Monitors, VirtualScreenMetricsAndWherePointsLand) {
  Scenario s = form();
  s.monitors = {Monitor{Rect{0, 0, 1920, 1080}, 1.0}, Monitor{Rect{-2560, -360, 0, 1080}, 1.5}};
  Desktop d(s);
  EXPECT_EQ(d.get_system_metrics(kSM_CXSCREEN), 1920);
  EXPECT_EQ(d.get_system_metrics(kSM_CYSCREEN), 1080);
  EXPECT_EQ(d.get_system_metrics(kSM_XVIRTUALSCREEN), -2560);
  EXPECT_EQ(d.get_system_metrics(kSM_YVIRTUALSCREEN), -360);
  EXPECT_EQ(d.get_system_metrics(kSM_CXVIRTUALSCREEN), 4480);
  EXPECT_EQ(d.get_system_metrics(kSM_CYVIRTUALSCREEN), 1440);
  EXPECT_EQ(d.monitor_from_point(0, 0), 0x10001u);
  EXPECT_EQ(d.monitor_from_point(-1, -360), 0x10002u);
  EXPECT_EQ(d.monitor_from_point(100, -1), 0u);  // above the primary, beside the other
  EXPECT_EQ(d.monitor_from_point(-32000, -32000), 0u);

  struct Case {
    const char* what;
    std::int32_t x, y;
    bool virtual_desk;
    std::pair<std::int32_t, std::int32_t> landed;
  } cases[] = {
      {"on the second monitor, across the virtual screen", -1280, 360, true, {-1280, 360}},
      {"on the primary one, across the virtual screen", 960, 540, true, {960, 540}},
      {"between the monitors: onto the nearest edge", 500, -200, true, {500, 0}},
      {"off the virtual screen: onto its edge", -5000, 2000, true, {-2560, 1079}},
      {"on the second monitor, across the primary screen: its left edge", -1280, 360, false, {0, 360}},
  };
  Hand hand(d);
  for (const Case& c : cases) {
    const Rect span = c.virtual_desk ? Rect{-2560, -360, 1920, 1080} : Rect{0, 0, 1920, 1080};
    const std::int64_t w = span.right - span.left, h = span.bottom - span.top;
    const auto nx = static_cast<std::int32_t>((c.x - span.left) * 65535 / w);
    const auto ny = static_cast<std::int32_t>((c.y - span.top) * 65535 / h);
    const std::uint32_t flags = kMOUSEEVENTF_MOVE | kMOUSEEVENTF_ABSOLUTE | (c.virtual_desk ? kMOUSEEVENTF_VIRTUALDESK : 0);
    Input move;
    move.mouse = MouseInput{nx, ny, 0, flags, 0, 0};
    d.send_input(std::span(&move, 1), kInputRecordSize);
    EXPECT_EQ(d.cursor(), c.landed) << c.what;
  }
}

TEST(Clicks, ADownAndUpOnDifferentControlsIsNoClick) {
  Desktop d(form());
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  Rect cash = *hand.find(50002, "Cash")->current_bounding_rectangle();
  Rect yes = *hand.find(50013, "Yes")->current_bounding_rectangle();
  std::int32_t nx1 = (cash.left + 5) * 65535 / 1920, ny1 = (cash.top + 5) * 65535 / 1080;
  std::int32_t nx2 = (yes.left + 5) * 65535 / 1920, ny2 = (yes.top + 5) * 65535 / 1080;
  Input down, up;
  down.mouse = MouseInput{nx1, ny1, 0, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTDOWN | kMOUSEEVENTF_ABSOLUTE, 0, 0};
  up.mouse = MouseInput{nx2, ny2, 0, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTUP | kMOUSEEVENTF_ABSOLUTE, 0, 0};
  Input both[] = {down, up};
  d.send_input(both, kInputRecordSize);
  EXPECT_FALSE(d.control("Cash")->checked);
  EXPECT_FALSE(d.control("Yes")->checked);
}

TEST(Keys, SelectAllPasteTypeAndTabCommitWithReformatting) {
  Desktop d(form());
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.click(*hand.find(50004, "Amount"));
  hand.type(u"12");
  hand.put_on_clipboard(u"$1,250.00");
  hand.chord(kVK_V);  // no selection: inserted after the text
  EXPECT_EQ(d.control("Amount")->value, "12$1,250.00");
  hand.chord(kVK_A);
  hand.chord(kVK_V);  // replaces the selection
  EXPECT_EQ(d.control("Amount")->value, "$1,250.00");
  hand.press(kVK_TAB);
  EXPECT_EQ(d.control("Amount")->value, "1250");
  EXPECT_TRUE(d.control("Date of donation")->focused);
  EXPECT_EQ(d.entry("Amount"), "1250");

  hand.type(u"03152024");
  hand.press(kVK_TAB);
  EXPECT_EQ(d.control("Date of donation")->value, "03/15/2024");

  // A character beyond the BMP arrives as its two halves and stays whole.
  hand.type(u"Caf\u00e9 \U0001F600");
  EXPECT_EQ(d.control("Notes")->value, "Caf\u00e9 \U0001F600");
}

TEST(Keys, FieldFormatsOnCommit) {
  struct Case {
    FieldFormat format;
    const char16_t* typed;
    const char* shown;
  } cases[] = {
      {FieldFormat::Amount, u"$25.00", "25"},         {FieldFormat::Amount, u"$24.5", "24.50"},
      {FieldFormat::Amount, u"1,800.00", "1800"},     {FieldFormat::Amount, u"$", "$"},
      {FieldFormat::Amount, u"abc", "abc"},           {FieldFormat::Date, u"12252024", "12/25/2024"},
      {FieldFormat::Date, u"12/25/2024", "12/25/2024"}, {FieldFormat::Date, u"1225", "1225"},
      {FieldFormat::Integer, u"1,42 mi", "142"},      {FieldFormat::Plain, u"$25.00", "$25.00"},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.screen("one").add_edit("Field", c.format).add_edit("Other");
    Desktop d(s);
    d.set_foreground_window(kProgramHwnd);
    Hand hand(d);
    hand.click(*hand.find(50004, "Field"));
    hand.type(c.typed);
    hand.press(kVK_TAB);
    EXPECT_EQ(d.control("Field")->value, c.shown) << testing::u8(c.typed);
  }
}

TEST(Keys, GoNowhereWhileTheProgramIsNotInFront) {
  Desktop d(form());
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.click(*hand.find(50004, "Notes"));
  d.set_foreground(0x20a1c);
  hand.type(u"lost");
  EXPECT_EQ(d.control("Notes")->value, "");
  d.set_foreground(kProgramHwnd);
  hand.type(u"kept");
  EXPECT_EQ(d.control("Notes")->value, "kept");
}

TEST(Keys, ComboBoxTypingEscapeAndTab) {
  Desktop d(form());
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  auto state = hand.find(50003, "State");
  hand.click(*state);
  EXPECT_TRUE(d.control("State")->list_open);
  hand.press(kVK_ESCAPE);
  EXPECT_FALSE(d.control("State")->list_open);
  EXPECT_EQ(d.control("State")->value, "Select a state");
  hand.type(u"new y");
  EXPECT_EQ(d.control("State")->value, "new y");
  hand.press(kVK_TAB);
  EXPECT_EQ(d.control("State")->value, "New York");
  EXPECT_EQ(hand.value_of(*state), u"New York");

  hand.click(*state);
  hand.press(kVK_ESCAPE);
  hand.type(u"Texas");  // no such option: the choice stays
  hand.press(kVK_TAB);
  EXPECT_EQ(d.control("State")->value, "New York");
}

TEST(Keys, PasteDroppedOnceByAFieldThatLosesTheFirstOne) {
  Scenario s;
  s.screen("one").add(edit("Charity name").dropping_first_paste());
  Desktop d(s);
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.click(*hand.find(50004, "Charity name"));
  hand.put_on_clipboard(u"Goodwill");
  hand.chord(kVK_A);
  hand.chord(kVK_V);
  EXPECT_EQ(d.control("Charity name")->value, "");
  hand.chord(kVK_A);
  hand.chord(kVK_V);
  EXPECT_EQ(d.control("Charity name")->value, "Goodwill");
}

TEST(Keys, PasteNeedsAClipboardTheProgramCanOpen) {
  Desktop d(form());
  d.set_foreground_window(kProgramHwnd);
  Hand hand(d);
  hand.click(*hand.find(50004, "Notes"));
  d.set_clipboard_text(u"from elsewhere");
  d.hold_clipboard(true);
  hand.chord(kVK_V);
  EXPECT_EQ(d.control("Notes")->value, "");
  d.hold_clipboard(false);
  hand.chord(kVK_V);
  EXPECT_EQ(d.control("Notes")->value, "from elsewhere");
}

}  // namespace
}  // namespace tally::platform::sim
