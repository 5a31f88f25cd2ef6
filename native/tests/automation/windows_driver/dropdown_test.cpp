#include "automation/windows_driver/dropdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;

sim::Screen state_screen(std::vector<std::string> options, std::string placeholder = "Select") {
  sim::Screen screen;
  screen.id = "main";
  screen.add_text("Where do you live?");
  screen.add_combo("State", std::move(options), std::move(placeholder));
  screen.add_button("Continue");
  return screen;
}

// Selects through the combo box found in a fresh snapshot.
Status select(SimDriver& sim, std::string_view option, std::string_view label = "State") {
  auto snapshot = get_elements(sim.driver);
  if (!snapshot) {
    return std::unexpected(snapshot.error());
  }
  auto combo = find_element(*snapshot, ControlType::ComboBox, "State");
  if (!combo) {
    return std::unexpected(combo.error());
  }
  sim.desktop.clear_records();
  return select_dropdown_option(sim.driver, (*snapshot)[*combo], option, label);
}

bool is_escape(const sim::SendInputCall& call) {
  return call.inputs.size() == 2 && call.inputs[0].type == platform::kINPUT_KEYBOARD &&
         call.inputs[0].keyboard.vk == platform::kVK_ESCAPE;
}

struct ListCase {
  std::vector<std::string> options;
  std::string option;
  std::string shown;
};

class SelectByListItem : public testing::TestWithParam<ListCase> {};

TEST_P(SelectByListItem, ChoosesTheFirstItemContainingOrContainedInTheOption) {
  const ListCase& c = GetParam();
  SimDriver sim{state_screen(c.options)};
  sim.connect_driver();
  ASSERT_TRUE(select(sim, c.option));

  EXPECT_EQ(sim.desktop.control("State")->value, c.shown);
  EXPECT_THAT(sim.logs.lines(), Contains("INFO Selected '" + c.option + "' in 'State' (list item)"));
  EXPECT_EQ(sim.count_calls("FindAll"), 3u);  // before the click, the box's items after it, and to confirm
  EXPECT_EQ(sim.sleeps_ms(), (std::vector{Timings::kAfterActivate, Timings::kAfterClick, Timings::kListOpen,
                                          Timings::kAfterListItem}));
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectByListItem,
                         testing::Values(ListCase{{"New Hampshire", "New York"}, "New York", "New York"},
                                         ListCase{{"New Hampshire", "New York"}, "new", "New Hampshire"},
                                         ListCase{{"New York", "NY"}, "NY", "NY"},
                                         ListCase{{"Arkansas", "Kansas"}, "kansas", "Arkansas"},
                                         ListCase{{"Ohio", "Texas"}, "TEXAS", "Texas"}),
    [](const auto& p) { return test_support::case_name(p.param.option); });

// Desktops on which another list is shown beside the drop-down: its items are
// never chosen, whether the drop-down's own items lie inside the box or open as a
// popup elsewhere in the window.
struct Situation {
  std::string name;
  bool popup;       // the box's list opens as a popup of the window
  bool other_list;  // a list of links to other screens stands before the box
};

class SelectAmongTheOpenedList : public testing::TestWithParam<Situation> {};

TEST_P(SelectAmongTheOpenedList, NeverChoosesAnItemOfAnotherList) {
  sim::Screen screen;
  screen.id = "main";
  if (GetParam().other_list) {
    screen.add(sim::element(ControlType::List, "Resources")
                   .with_child(sim::element(ControlType::ListItem, "Ohio tax guide"))
                   .with_child(sim::element(ControlType::ListItem, "Texas tax guide")));
    screen.go("Ohio tax guide", "guide").go("Texas tax guide", "guide");
  }
  screen.add_combo("State", {"Ohio", "Texas"});
  if (GetParam().popup) {
    screen.last().opening_popup();
  }
  sim::Scenario scenario = bare_scenario(std::move(screen));
  scenario.screen("guide").with_heading("Ohio tax guide");
  SimDriver sim{std::move(scenario)};
  sim.connect_driver();

  ASSERT_TRUE(select(sim, "Ohio"));
  EXPECT_EQ(sim.desktop.control("State")->value, "Ohio");
  EXPECT_EQ(sim.desktop.current_screen(), "main");
  EXPECT_THAT(sim.logs.lines(), Contains("INFO Selected 'Ohio' in 'State' (list item)"));
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(Desktops, SelectAmongTheOpenedList,
                         testing::Values(Situation{"ListInsideTheBoxBesideAnotherList", false, true},
                                         Situation{"PopupList", true, false},
                                         Situation{"PopupListBesideAnotherList", true, true}),
                         [](const auto& p) { return p.param.name; });

// A popup list opens beside a list of links whose first item names the option. An
// item of the snapshot before the click that could not be read (its control type,
// its runtime id) is no item the click opened: it is read again, and when its id
// stays unreadable the keyboard sets the box instead.
TEST(SelectDropdownOption, AnItemReadInPartBeforeTheClickIsNeverTakenForTheOpenedList) {
  struct Case {
    const char* what;
    sim::Fault fault;  // on the link "Ohio tax guide", counted from the selection on
    std::string how;   // the way the box was set
  };
  const Case cases[] = {
      {"its control type, once", sim::Fault::once("CurrentControlType"), "list item"},
      {"its runtime id, once", sim::Fault::once("GetRuntimeId"), "list item"},
      {"its runtime id, three times", [] {
         sim::Fault fault = sim::Fault::once("GetRuntimeId", platform::kUIA_E_ELEMENTNOTAVAILABLE);
         fault.count = 3;
         return fault;
       }(), "list item"},
      {"its runtime id, every time", sim::Fault::always("GetRuntimeId"), "keyboard"},
  };
  for (const Case& c : cases) {
    sim::Screen screen;
    screen.id = "main";
    screen.add(sim::element(ControlType::List, "Resources")
                   .with_child(sim::element(ControlType::ListItem, "Ohio tax guide")));
    screen.go("Ohio tax guide", "guide");
    screen.add_combo("State", {"Ohio", "Texas"});
    screen.last().opening_popup();
    sim::Scenario scenario = bare_scenario(std::move(screen));
    scenario.screen("guide").with_heading("Ohio tax guide");
    SimDriver sim{std::move(scenario)};
    sim.connect_driver();
    auto snapshot = get_elements(sim.driver);
    ASSERT_TRUE(snapshot);
    auto combo = find_element(*snapshot, ControlType::ComboBox, "State");
    ASSERT_TRUE(combo);
    sim::Fault fault = c.fault;
    sim.desktop.inject_fault(fault.on_element("Ohio tax guide"));

    auto selected = select_dropdown_option(sim.driver, (*snapshot)[*combo], "Ohio", "State");
    ASSERT_TRUE(selected) << c.what << ": " << selected.error().text;
    EXPECT_EQ(sim.desktop.current_screen(), "main") << c.what;
    EXPECT_TRUE(sim.desktop.pressed_controls().empty()) << c.what;
    EXPECT_EQ(sim.desktop.control("State")->value, "Ohio") << c.what;
    EXPECT_THAT(sim.logs.lines(), Contains("INFO Selected 'Ohio' in 'State' (" + c.how + ")")) << c.what;
    snapshot->clear();
    sim.expect_no_leaks();
  }
}

TEST(SelectDropdownOption, ClicksAListItemThatCannotBeInvoked) {
  SimDriver sim{state_screen({"Ohio", "Texas"})};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::always("GetCurrentPatternAs(Invoke)").on_element("Texas"));
  ASSERT_TRUE(select(sim, "Texas"));
  EXPECT_EQ(sim.desktop.control("State")->value, "Texas");
  EXPECT_EQ(sim.desktop.send_input_calls().size(), 2u);  // the box, then the item
}

TEST(SelectDropdownOption, WithoutAMatchingItemEscapesAndTypes) {
  SimDriver sim{state_screen({"Ohio", "Texas"})};
  sim.connect_driver();
  ASSERT_TRUE(select(sim, "Utah"));

  const auto calls = sim.desktop.send_input_calls();
  ASSERT_EQ(calls.size(), 6u);  // click, Escape, click, Escape, "Utah", Tab
  EXPECT_TRUE(is_escape(calls[1]));
  EXPECT_TRUE(is_escape(calls[3]));
  EXPECT_EQ(calls[4].inputs.size(), 8u);
  EXPECT_EQ(calls[4].inputs[0].keyboard.scan, u'U');
  EXPECT_EQ(calls[5].inputs[0].keyboard.vk, platform::kVK_TAB);
  EXPECT_EQ(sim.count_calls("FindAll"), 3u);  // before the click, the box's items after it, the keyboard's
  // the list without the option, closed; then the keyboard: click, Escape, the option typed, Tab
  EXPECT_EQ(sim.sleeps_ms(), (std::vector{Timings::kAfterActivate, Timings::kAfterClick, Timings::kListOpen,
                                          Timings::kAfterListClosed, Timings::kAfterActivate, Timings::kAfterClick,
                                          Timings::kAfterComboFocus, Timings::kAfterComboEscape,
                                          Timings::kAfterComboTyped, Timings::kAfterComboCommit}));
  EXPECT_THAT(sim.logs.lines(), Contains("INFO Selected 'Utah' in 'State' (keyboard)"));
  sim.expect_no_leaks();
}

TEST(SelectDropdownOption, AChoiceThatDoesNotShowFallsBackOnTheKeyboard) {
  SimDriver sim{state_screen({"Ohio", "Texas"})};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::always("CurrentValue").on_element("State"));
  ASSERT_TRUE(select(sim, "Texas"));
  EXPECT_EQ(sim.count_calls("FindAll"), 4u);  // before the click, the box's items, to confirm, the keyboard's
  EXPECT_THAT(sim.logs.messages(log::Level::Warn),
              ElementsAre("List item click didn't register for 'State' \u2014 trying keyboard"));
  EXPECT_THAT(sim.logs.lines(), Contains("INFO Selected 'Texas' in 'State' (keyboard)"));
}

TEST(SelectDropdownOption, FailsWhenTheBoxCannotBeFoundAgain) {
  SimDriver sim{state_screen({"Ohio"})};
  sim.connect_driver();
  EXPECT_EQ(select(sim, "Utah", "Province").error().text, "ComboBox not found: 'Province'. Available: [\"State\"]");
  EXPECT_TRUE(is_escape(sim.desktop.send_input_calls().at(1)));
  sim.expect_no_leaks();
}

TEST(SelectDropdownOption, PassesTheErrorsOfWhatItCalls) {
  {
    SimDriver sim{state_screen({"Ohio"})};
    sim.connect_driver();
    auto snapshot = get_elements(sim.driver);
    ASSERT_TRUE(snapshot);
    WindowsDriver unconnected;
    EXPECT_EQ(select_dropdown_option(unconnected, (*snapshot)[1], "Ohio", "State").error().text,
              "Not connected");
  }
  {
    SimDriver sim{state_screen({"Ohio"})};
    sim.connect_driver();
    sim.desktop.inject_fault(sim::Fault::always("GetSystemMetrics"));
    EXPECT_EQ(select(sim, "Ohio").error().text, "Cannot get screen dimensions");
  }
  // The searches of the window after the caller's: the snapshot right before the
  // box's click (which is then not clicked), and the one that confirms the choice.
  for (const auto& [nth, clicks] : {std::pair{2u, 0u}, std::pair{3u, 1u}}) {
    SimDriver sim{state_screen({"Ohio"})};
    sim.connect_driver();
    sim.desktop.inject_fault(
        sim::Fault::nth("FindAll", nth, platform::kE_FAIL, "Unspecified error").on_element("TurboTax Deluxe 2024"));
    auto selected = select(sim, "Ohio");
    ASSERT_FALSE(selected) << nth;
    EXPECT_EQ(selected.error().text, "FindAll failed: Unspecified error (0x80004005)") << nth;
    EXPECT_EQ(sim.desktop.send_input_calls().size(), clicks) << nth;
    sim.expect_no_leaks();
  }
}

struct ShowsCase {
  std::string shown;  // what the box shows (its placeholder)
  std::string expected;
  bool shows;
};

class DropdownShows : public testing::TestWithParam<ShowsCase> {};

TEST_P(DropdownShows, NeedsAShownValueWithoutThePromptWordMatchingEitherWay) {
  SimDriver sim{state_screen({}, GetParam().shown)};
  sim.connect_driver();
  auto shows = dropdown_shows(sim.driver, "State", GetParam().expected);
  ASSERT_TRUE(shows) << shows.error().text;
  EXPECT_EQ(*shows, GetParam().shows) << GetParam().shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, DropdownShows,
                         testing::Values(ShowsCase{"NY - New York", "new york", true},
                                         ShowsCase{"York", "new york", true},
                                         ShowsCase{"Ohio", "new york", false},
                                         ShowsCase{"Select one", "select one", false},
                                         ShowsCase{"- SELECT -", "", false},
                                         ShowsCase{"", "new york", false},
                                         ShowsCase{"", "", false}),
    [](const auto& p) { return test_support::case_name_of(p.param.shown, "for", p.param.expected); });

TEST(DropdownShows, AMissingBoxIsFalseAndAFailedSnapshotAnError) {
  SimDriver sim{state_screen({"Ohio"})};
  sim.connect_driver();
  EXPECT_EQ(dropdown_shows(sim.driver, "Province", "ohio"), false);
  sim.desktop.inject_fault(sim::Fault::once("FindAll", platform::kE_FAIL, "Unspecified error"));
  EXPECT_EQ(dropdown_shows(sim.driver, "State", "ohio").error().text, "FindAll failed: Unspecified error (0x80004005)");
}

// A list item that cannot be read may be the option: the item after it that also
// matches is never chosen for it (Texas City for Texas).
TEST(SelectDropdownOption, AnUnreadItemBeforeTheMatchFailsTheChoice) {
  for (const char* call : {"CurrentName", "CurrentControlType", "CurrentBoundingRectangle"}) {
    SimDriver sim{state_screen({"Ohio", "Texas", "Texas City"})};
    sim.connect_driver();
    sim.desktop.inject_fault(sim::Fault::always(call, platform::kE_FAIL, "Unspecified error").on_element("Texas"));
    auto selected = select(sim, "Texas");
    ASSERT_FALSE(selected) << call;
    EXPECT_EQ(selected.error().text,
              std::string("Cannot read the list whole: 1 element(s) could not be read, ") + call +
                  " failed: Unspecified error (0x80004005)");
    EXPECT_EQ(sim.desktop.control("State")->value, "Select") << call;
  }
  // After the chosen item it changes nothing.
  SimDriver sim{state_screen({"Ohio", "Texas", "Texas City"})};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::always("CurrentName").on_element("Texas City"));
  ASSERT_TRUE(select(sim, "Texas"));
  EXPECT_EQ(sim.desktop.control("State")->value, "Texas");
}

}  // namespace
}  // namespace tally::driver
