#include "automation/windows_driver/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

std::vector<std::string> names_of(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const ElementInfo& info : snapshot) {
    names.push_back(info.name + "=" + info.value);
  }
  return names;
}

TEST(GetElements, BuildsTheTenConditionsThenCombinesThemLeftToRight) {
  SimDriver sim{screen_with({sim::text("Hello there")})};
  sim.connect_driver();
  ASSERT_TRUE(get_elements(sim.driver));

  std::vector<std::string> calls;
  for (const sim::TraceEntry& entry : sim.desktop.trace()) {
    if (entry.call == "CreatePropertyCondition") {
      calls.push_back(entry.call + " " + entry.detail);
    } else if (entry.call == "QueryCondition" || entry.call == "CreateOrCondition" || entry.call == "FindAll") {
      calls.push_back(entry.call);
    }
  }
  std::vector<std::string> expected;
  for (int id : {50020, 50000, 50004, 50002, 50013, 50003, 50007, 50011, 50026, 50005}) {
    expected.push_back("CreatePropertyCondition property=30003 value=" + std::to_string(id));
    expected.push_back("QueryCondition");
  }
  for (int i = 0; i < 9; ++i) {
    expected.push_back("CreateOrCondition");
    expected.push_back("QueryCondition");
  }
  expected.push_back("FindAll");
  EXPECT_EQ(calls, expected);
  sim.expect_no_leaks();
}

TEST(GetElements, KeepsNamedOrValuedElementsOfTheTenKindsInTreeOrder) {
  SimDriver sim{screen_with({
      sim::text("Title text"),
      sim::text(""),                                         // unnamed, no value: dropped
      sim::edit("").with_value("typed"),                     // unnamed Edit with a value: kept
      sim::element(platform::ControlType::Image, "Logo"),           // not one of the ten kinds
      sim::group("Box", {sim::button("Inner")}),             // descendants are searched
      sim::element(platform::ControlType::Group, ""),               // unnamed group: dropped
      sim::checkbox("Ticked", true),
      sim::checkbox("Unticked"),
      sim::checkbox("Unsure").with_toggle(true),
      sim::link("More"),
  })};
  sim.desktop.inject_fault(sim::Fault::always("CurrentToggleState").on_element("Unsure"));
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_THAT(names_of(*snapshot), ElementsAre("Title text=", "=typed", "Box=", "Inner=", "Ticked=1", "Unticked=0",
                                               "Unsure=", "More="));
  snapshot->clear();
  sim.expect_no_leaks();
}

TEST(ElementValue, PrefersTheValuePatternThenTheToggleState) {
  sim::Control both = sim::checkbox("Both", true).with_value_pattern(true).with_value("");
  sim::Control indeterminate = sim::checkbox("Mixed");
  indeterminate.indeterminate = true;
  SimDriver sim{screen_with({both, indeterminate, sim::checkbox("On", true)})};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  EXPECT_THAT(names_of(*snapshot), ElementsAre("Both=", "Mixed=", "On=1"));

  // A failed value read falls back on the toggle state.
  sim.desktop.inject_fault(sim::Fault::always("CurrentValue").on_element("Both"));
  EXPECT_EQ(element_value(*(*snapshot)[0].element), "1");
  sim.desktop.inject_fault(sim::Fault::always("GetCurrentPatternAs(Toggle)").on_element("Both"));
  EXPECT_EQ(element_value(*(*snapshot)[0].element), "");
}

TEST(GetElements, ReadsTheRectangleOrZeroes) {
  SimDriver sim{screen_with({
      sim::text("Placed").at({100, 200, 350, 230}),
      sim::text("Nowhere").without_bounds(),
  })};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 2u);
  const ElementInfo& placed = (*snapshot)[0];
  EXPECT_EQ(std::tuple(placed.left, placed.top, placed.width, placed.height), std::tuple(100, 200, 250, 30));
  EXPECT_EQ(placed.control_type, ControlType::Text);
  const ElementInfo& nowhere = (*snapshot)[1];
  EXPECT_EQ(std::tuple(nowhere.left, nowhere.top, nowhere.width, nowhere.height), std::tuple(0, 0, 0, 0));
}

TEST(GetElements, AWindowWithNothingOfTheTenKindsGivesAnEmptySnapshot) {
  SimDriver sim{screen_with({sim::element(platform::ControlType::Image, "Logo")})};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->empty());
}

struct SnapshotFault {
  sim::Fault fault;
  std::string error;  // empty: success, with `kept` elements
  std::size_t kept = 0;
};

class GetElementsFaults : public testing::TestWithParam<SnapshotFault> {};

// The failing call, and which of its calls fails first when not the first.
std::string fault_name(const testing::TestParamInfo<SnapshotFault>& info) {
  const sim::Fault& fault = info.param.fault;
  return fault.first == 1 ? test_support::case_name(fault.call) : test_support::case_name_of(fault.call, fault.first);
}

TEST_P(GetElementsFaults, GiveTheirTextOrFallBackWithoutLeaking) {
  SimDriver sim{screen_with({sim::text("First text"), sim::button("Second"), sim::edit("Third")})};
  sim.connect_driver();
  sim.desktop.inject_fault(GetParam().fault);
  {
    auto snapshot = get_elements(sim.driver);
    if (GetParam().error.empty()) {
      ASSERT_TRUE(snapshot) << snapshot.error().text;
      EXPECT_EQ(snapshot->size(), GetParam().kept);
    } else {
      ASSERT_FALSE(snapshot);
      EXPECT_EQ(snapshot.error().text, GetParam().error);
    }
  }
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetElementsFaults,
    testing::Values(
        SnapshotFault{sim::Fault::nth("CreatePropertyCondition", 4, sim::kE_INVALIDARG, "The parameter is incorrect."),
                      "CreatePropertyCondition failed: The parameter is incorrect. (0x80070057)"},
        SnapshotFault{sim::Fault::nth("QueryCondition", 10, sim::kE_NOINTERFACE, "No such interface supported"),
                      "Cast failed: No such interface supported (0x80004002)"},
        SnapshotFault{sim::Fault::nth("QueryCondition", 15, sim::kE_NOINTERFACE, "No such interface supported"),
                      "Cast failed: No such interface supported (0x80004002)"},
        SnapshotFault{sim::Fault::nth("CreateOrCondition", 9, platform::kE_FAIL, "Unspecified error"),
                      "CreateOrCondition failed: Unspecified error (0x80004005)"},
        SnapshotFault{sim::Fault::once("FindAll", platform::kE_FAIL, "Unspecified error"),
                      "FindAll failed: Unspecified error (0x80004005)"},
        SnapshotFault{sim::Fault::once("ElementFromHandle", platform::kE_FAIL, "Unspecified error"),
                      "Cannot get root element: Unspecified error (0x80004005)"},
        // The three controls make four elements: the edit field comes with its label text.
        // A length is read again after a failure.
        SnapshotFault{sim::Fault::once("Length"), "", 4},
        SnapshotFault{sim::Fault::nth("GetElement", 2), "", 3},
        // A name that cannot be read is empty; label and field have nothing else to keep them.
        SnapshotFault{sim::Fault::always("CurrentName").on_element("Third"), "", 2},
        SnapshotFault{sim::Fault::always("CurrentControlType"), "", 4}),
    fault_name);

// An array whose length cannot be read is no empty screen: the length is read
// again after a pause, for about a second, and then the snapshot fails.
TEST(GetElements, ALengthThatCannotBeReadIsReadAgainThenFails) {
  struct Case {
    std::uint32_t failures;  // Length calls in a row that fail
    std::size_t pauses;
    std::string error;
  };
  const Case cases[] = {
      {3, 3, ""},
      {0, 10, "Cannot read how many elements FindAll found: Unspecified error (0x80004005)"},
  };
  for (const Case& c : cases) {
    SimDriver sim{screen_with({sim::text("First text"), sim::button("Second")})};
    sim.connect_driver();
    sim::Fault fault = sim::Fault::always("Length", platform::kE_FAIL, "Unspecified error");
    fault.count = c.failures;
    sim.desktop.inject_fault(fault);
    auto snapshot = get_elements(sim.driver);
    if (c.error.empty()) {
      ASSERT_TRUE(snapshot) << snapshot.error().text;
      EXPECT_EQ(snapshot->size(), 2u);
    } else {
      ASSERT_FALSE(snapshot);
      EXPECT_EQ(snapshot.error().text, c.error);
    }
    EXPECT_EQ(sim.sleeps_ms(), std::vector(c.pauses, Timings::kReadRetryPause)) << c.failures;
    EXPECT_EQ(sim.count_calls("FindAll"), 1u);
  }
}

TEST(GetElements, NullResultsAreFailuresOfHresultZero) {
  for (const char* call : {"CreatePropertyCondition", "QueryCondition", "CreateOrCondition", "FindAll"}) {
    SimDriver sim{screen_with({sim::text("First text")})};
    sim.connect_driver();
    sim.desktop.inject_fault(sim::Fault::null_result(call));
    auto snapshot = get_elements(sim.driver);
    ASSERT_FALSE(snapshot) << call;
    EXPECT_TRUE(snapshot.error().text.ends_with("(0x00000000)")) << snapshot.error().text;
    sim.expect_no_leaks();
  }
}

TEST(GetElements, NeedsAConnection) {
  SimDriver sim{screen_with({})};
  EXPECT_EQ(get_elements(sim.driver).error().text, "Not connected");
}

// find_element and the filters work on the records alone.
ElementInfo record(ControlType type, std::string name, std::string value = {}) {
  ElementInfo info;
  info.control_type = type;
  info.name = std::move(name);
  info.value = std::move(value);
  return info;
}

struct FindCase {
  const char* what;
  ControlType type;
  std::string label;
  std::optional<std::size_t> index;
};

class FindElement : public testing::TestWithParam<FindCase> {};

TEST_P(FindElement, ExactBeforeContainmentInSnapshotOrder) {
  Snapshot snapshot;
  snapshot.push_back(record(ControlType::Edit, "Amount of the donation"));  // 0
  snapshot.push_back(record(ControlType::Button, "Amount"));                // 1: another type
  snapshot.push_back(record(ControlType::Edit, "Amount"));                  // 2
  snapshot.push_back(record(ControlType::Edit, "", "typed"));               // 3: kept for its value
  snapshot.push_back(record(ControlType::Edit, "Date"));                    // 4
  const FindCase& c = GetParam();
  auto found = find_element(snapshot, c.type, c.label);
  if (c.index) {
    ASSERT_TRUE(found) << c.what << ": " << found.error().text;
    EXPECT_EQ(*found, *c.index) << c.what;
  } else {
    EXPECT_FALSE(found) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindElement,
    testing::Values(FindCase{"exact wins over an earlier containment", ControlType::Edit, "Amount", 2},
                    FindCase{"the name contains the label", ControlType::Edit, "of the", 0},
                    FindCase{"the label contains the name", ControlType::Edit, "Date of donation", 4},
                    FindCase{"containment either way, earliest first", ControlType::Edit,
                             "Amount of the donation (USD)", 0},
                    FindCase{"case matters", ControlType::Edit, "amount", std::nullopt},
                    FindCase{"an empty label takes the empty name first", ControlType::Edit, "", 3},
                    FindCase{"only the asked type", ControlType::Button, "of the", std::nullopt}),
    test_support::named_by(&FindCase::what));

TEST(FindElement, EmptyLabelWithoutAnEmptyNameTakesTheFirstNamed) {
  Snapshot snapshot;
  snapshot.push_back(record(ControlType::Button, "Back"));
  snapshot.push_back(record(ControlType::Button, "Continue"));
  EXPECT_EQ(find_element(snapshot, ControlType::Button, ""), 0u);
}

TEST(FindElement, NotFoundNamesTheKindAndTheFirstTenNames) {
  Snapshot snapshot;
  for (int i = 1; i <= 12; ++i) {
    snapshot.push_back(record(ControlType::Edit, "Field \"" + std::to_string(i) + "\""));
  }
  snapshot.push_back(record(ControlType::Edit, "", "unnamed"));
  EXPECT_EQ(find_element(snapshot, ControlType::Edit, "Missing").error().text,
            "TextField not found: 'Missing'. Available: [\"Field \\\"1\\\"\", \"Field \\\"2\\\"\", \"Field \\\"3\\\"\", "
            "\"Field \\\"4\\\"\", \"Field \\\"5\\\"\", \"Field \\\"6\\\"\", \"Field \\\"7\\\"\", \"Field \\\"8\\\"\", "
            "\"Field \\\"9\\\"\", \"Field \\\"10\\\"\"]");

  const std::vector<std::pair<ControlType, std::string>> kinds = {
      {ControlType::Button, "Button"},       {ControlType::CheckBox, "CheckBox"},
      {ControlType::ComboBox, "ComboBox"},   {ControlType::ListItem, "ListItem"},
      {ControlType::MenuItem, "MenuItem"},   {ControlType::RadioButton, "RadioButton"},
      {ControlType::Hyperlink, "Element"},   {ControlType::Text, "Element"},
  };
  for (const auto& [type, word] : kinds) {
    EXPECT_EQ(find_element(snapshot, type, "x").error().text, word + " not found: 'x'. Available: []");
  }
}

// An element whose name or control type could not be read may be any label's
// match: find_element fails where it could be the first match, and only there.
TEST(FindElement, AnUnreadElementFailsOnlyTheSearchesItCouldChange) {
  const platform::ComError failed{platform::kE_FAIL, "Unspecified error"};
  const auto unnamed = [&](ControlType type) {
    ElementInfo info = record(type, "", "typed");
    info.unread.name = failed;
    return info;
  };
  const auto untyped = [&](std::string name) {
    ElementInfo info = record(ControlType{}, std::move(name));
    info.unread.control_type = failed;
    return info;
  };
  struct Case {
    const char* what;
    std::function<void(Snapshot&)> make;
    std::string label;
    std::optional<std::size_t> index;  // none: the unread error
  };
  const Case cases[] = {
      {"unnamed before the exact match", [&](Snapshot& s) { s.push_back(unnamed(ControlType::Edit)); s.push_back(record(ControlType::Edit, "Amount")); }, "Amount", std::nullopt},
      {"unnamed after the exact match", [&](Snapshot& s) { s.push_back(record(ControlType::Edit, "Amount")); s.push_back(unnamed(ControlType::Edit)); }, "Amount", 0},
      {"unnamed after a containment match", [&](Snapshot& s) { s.push_back(record(ControlType::Edit, "Amount of cash")); s.push_back(unnamed(ControlType::Edit)); }, "Amount", std::nullopt},
      {"unnamed of another type", [&](Snapshot& s) { s.push_back(unnamed(ControlType::Text)); s.push_back(record(ControlType::Edit, "Amount of cash")); }, "Amount", 1},
      {"untyped with the label's name first", [&](Snapshot& s) { s.push_back(untyped("Amount")); s.push_back(record(ControlType::Edit, "Amount")); }, "Amount", std::nullopt},
      {"untyped with another name", [&](Snapshot& s) { s.push_back(untyped("Date")); s.push_back(record(ControlType::Edit, "Amount")); }, "Amount", 1},
      {"not fetched, before", [&](Snapshot& s) { ElementInfo gone; gone.unread.element = failed; s.unrecorded.push_back({0, std::move(gone)}); s.push_back(record(ControlType::Edit, "Amount")); }, "Amount", std::nullopt},
      {"not fetched, and nothing found", [&](Snapshot& s) { ElementInfo gone; gone.unread.element = failed; s.unrecorded.push_back({0, std::move(gone)}); }, "Amount", std::nullopt},
  };
  for (const Case& c : cases) {
    Snapshot snapshot;
    c.make(snapshot);
    auto found = find_element(snapshot, ControlType::Edit, c.label);
    if (c.index) {
      ASSERT_TRUE(found) << c.what << ": " << found.error().text;
      EXPECT_EQ(*found, *c.index) << c.what;
    } else {
      ASSERT_FALSE(found) << c.what;
      EXPECT_THAT(found.error().text, ::testing::StartsWith("Cannot read the screen whole: 1 element(s) could not be read, "))
          << c.what;
    }
  }
}

TEST(Filters, PickNamesInSnapshotOrder) {
  Snapshot snapshot;
  snapshot.push_back(record(ControlType::Button, "Back"));
  snapshot.push_back(record(ControlType::Text, "123456789"));    // 9 bytes: too short
  snapshot.push_back(record(ControlType::Text, "12345678\u00e9"));  // 9 characters, 10 bytes
  snapshot.push_back(record(ControlType::Hyperlink, "Help"));
  snapshot.push_back(record(ControlType::Button, "", "v"));
  snapshot.push_back(record(ControlType::Edit, "Amount"));
  snapshot.push_back(record(ControlType::Edit, "", "x"));
  snapshot.push_back(record(ControlType::Button, "Continue"));

  EXPECT_THAT(button_link_names(snapshot), ElementsAre("Back", "Help", "Continue"));
  EXPECT_THAT(first_button_link_names(snapshot, 2), ElementsAre("Back", "Help"));
  EXPECT_THAT(edit_field_names(snapshot), ElementsAre("Amount"));
  EXPECT_THAT(first_names_of_type(snapshot, ControlType::Button, 10), ElementsAre("Back", "Continue"));
  const auto long_texts = long_text_elements(snapshot);
  ASSERT_EQ(long_texts.size(), 1u);
  EXPECT_EQ(long_texts[0], &snapshot[2]);
}

TEST(ClickPoint, HalvesTruncateTowardZero) {
  ElementInfo info;
  info.left = -5;
  info.top = 10;
  info.width = -3;
  info.height = 7;
  const Point point = click_point(info);
  EXPECT_EQ(point.x, -6);  // -5 + (-3 / 2) = -5 + -1
  EXPECT_EQ(point.y, 13);
}

}  // namespace
}  // namespace tally::driver
