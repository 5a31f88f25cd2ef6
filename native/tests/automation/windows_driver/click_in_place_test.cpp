// A click at a snapshot element's point lands only on that element: one that moved
// since the snapshot is found again, as itself, and clicked where it is now; a
// refused click names what lies at its point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "automation/windows_driver/input.h"
#include "automation/windows_driver/input_guard.h"
#include "driver_fixture.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::Contains;

constexpr const char* kFollowUp = "I received goods or services";
constexpr const char* kReceipt = "I have a receipt";

// A name field, a follow-up question that appears above the receipt box once a name
// is committed, and the receipt box.
sim::Screen receipt_screen() {
  sim::Screen screen;
  screen.id = "main";
  screen.add_edit("Name");
  screen.add_checkbox(kFollowUp);
  screen.last().appearing_after_commit_of("Name");
  screen.add_checkbox(kReceipt);
  screen.add_button("Continue");
  return screen;
}

sim::Scenario receipt_scenario() {
  sim::Scenario scenario = bare_scenario(receipt_screen());
  scenario.screen("next").with_heading("Thanks");
  return scenario;
}

ElementInfo take(Snapshot& snapshot, ControlType type, std::string_view label) {
  auto found = find_element(snapshot, type, label);
  EXPECT_TRUE(found) << found.error().text;
  return std::move(snapshot.at(found.value_or(0)));
}

// Commits a name, so that the follow-up question appears and the box moves down.
void commit_name(SimDriver& sim) {
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  InputGuard guard(sim.driver);
  const ElementInfo name = take(*snapshot, ControlType::Edit, "Name");
  ASSERT_TRUE(guard.click(name, "Name"));
  ASSERT_TRUE(type_unicode_text(guard, "Ann", KeyTarget{name, "Name"}));
  ASSERT_TRUE(press_key(guard, platform::kVK_TAB, KeyTarget{name, "Name"}));
}

struct Situation {
  std::string name;
  sim::Scenario scenario;
  // What happens between the snapshot and the click.
  std::function<void(SimDriver&)> meanwhile;
  // The error of the click, with the snapshot's click point for its placeholders;
  // "" when it succeeds and ticks the receipt box.
  std::string error;
};

class ClickAtASnapshotPoint : public testing::TestWithParam<Situation> {};

TEST_P(ClickAtASnapshotPoint, ReachesOnlyTheElementItWasMeantFor) {
  const Situation& c = GetParam();
  SimDriver sim{c.scenario};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  std::optional<ElementInfo> box = take(*snapshot, ControlType::CheckBox, kReceipt);
  snapshot->clear();
  const Point point = click_point(*box);
  c.meanwhile(sim);
  sim.desktop.clear_records();

  auto clicked = InputGuard(sim.driver).click(*box, kReceipt);
  box.reset();
  if (c.error.empty()) {
    ASSERT_TRUE(clicked) << clicked.error().text;
    EXPECT_TRUE(sim.desktop.control(kReceipt)->checked);
    EXPECT_EQ(sim.desktop.send_input_calls().size(), 1u);
  } else {
    ASSERT_FALSE(clicked);
    EXPECT_EQ(clicked.error().code, ErrorCode::ElementMoved);
    EXPECT_EQ(clicked.error().text, fmt::format(fmt::runtime(c.error), point.x, point.y));
    EXPECT_TRUE(sim.desktop.send_input_calls().empty());
  }
  if (auto follow_up = sim.desktop.control(kFollowUp)) {
    EXPECT_FALSE(follow_up->checked);
  }
  sim.expect_no_leaks();
}

sim::Scenario covered_receipt_box(std::string cover = "Banner") {
  return bare_scenario(screen_with({sim::checkbox(kReceipt).at({100, 300, 400, 330}),
                                    sim::element(ControlType::Pane, std::move(cover)).at({90, 290, 600, 340})}));
}

// Two boxes of the same name, one under the other.
sim::Scenario receipt_box_and_namesake() {
  return bare_scenario(screen_with({sim::checkbox(kReceipt).at({100, 300, 400, 330}),
                                    sim::checkbox(kReceipt).at({100, 340, 400, 370})}));
}

void unreadable_cover(SimDriver& sim) {
  sim.desktop.inject_fault(sim::Fault::always("CurrentName").on_element("Banner"));
  sim.desktop.inject_fault(sim::Fault::always("CurrentControlType").on_element("Banner"));
}

sim::Scenario receipt_box_with_its_text() {
  return bare_scenario(screen_with(
      {sim::checkbox(kReceipt).at({100, 300, 400, 330}).with_child(sim::text(kReceipt).at({130, 305, 390, 325}))}));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ClickAtASnapshotPoint,
    testing::Values(
        Situation{"InPlace", receipt_scenario(), [](SimDriver&) {}, ""},
        Situation{"AnsweredByATextInsideIt", receipt_box_with_its_text(), [](SimDriver&) {}, ""},
        Situation{"MovedDownByAFollowUpQuestion", receipt_scenario(), commit_name, ""},
        Situation{"ShownAnew", receipt_scenario(), [](SimDriver& sim) { sim.desktop.go_to_screen("main"); }, ""},
        Situation{"GoneFromTheScreen", receipt_scenario(), [](SimDriver& sim) { sim.desktop.go_to_screen("next"); },
                  "Cannot click 'I have a receipt': it is no longer at ({0}, {1}) (found there: Document without a "
                  "name), and a new snapshot does not hold it (CheckBox not found: 'I have a receipt'. Available: [])"},
        Situation{"GoneAndNothingReadableAtItsPoint", receipt_scenario(),
                  [](SimDriver& sim) {
                    sim.desktop.go_to_screen("next");
                    sim.desktop.inject_fault(sim::Fault::always("ElementFromPoint"));
                  },
                  "Cannot click 'I have a receipt': it is no longer at ({0}, {1}) (nothing could be read there), and "
                  "a new snapshot does not hold it (CheckBox not found: 'I have a receipt'. Available: [])"},
        // Shown anew, the box is a new element: its label names two of them now.
        Situation{"ShownAnewBesideANamesake", receipt_box_and_namesake(),
                  [](SimDriver& sim) { sim.desktop.go_to_screen("main"); },
                  "Cannot click 'I have a receipt': it is no longer at ({0}, {1}) (found there: CheckBox \"I have a "
                  "receipt\"), and a new snapshot holds more than one element it may be (CheckBox 'I have a receipt' "
                  "names 2 elements: [\"I have a receipt\", \"I have a receipt\"])"},
        Situation{"CoveredByAnotherElement", covered_receipt_box(), [](SimDriver&) {},
                  "Cannot click 'I have a receipt': another element lies at its place ({0}, {1}) (found there: Pane "
                  "\"Banner\") and at its new place ({0}, {1}) (found there: Pane \"Banner\")"},
        Situation{"CoveredByAnUnnamedElement", covered_receipt_box(""), [](SimDriver&) {},
                  "Cannot click 'I have a receipt': another element lies at its place ({0}, {1}) (found there: Pane "
                  "without a name) and at its new place ({0}, {1}) (found there: Pane without a name)"},
        Situation{"CoveredByAnElementThatCannotBeRead", covered_receipt_box(), unreadable_cover,
                  "Cannot click 'I have a receipt': another element lies at its place ({0}, {1}) (found there: "
                  "element of unknown type whose name cannot be read) and at its new place ({0}, {1}) (found there: "
                  "element of unknown type whose name cannot be read)"}),
    [](const auto& p) { return p.param.name; });

TEST(ClickAtASnapshotPoint, AMovedElementIsLookedForAgainAndTheMoveLogged) {
  SimDriver sim{receipt_scenario()};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  const ElementInfo box = take(*snapshot, ControlType::CheckBox, kReceipt);
  const Point before = click_point(box);
  commit_name(sim);
  sim.desktop.clear_records();
  sim.logs.clear();

  InputGuard guard(sim.driver);
  ASSERT_TRUE(guard.click(box, kReceipt));
  EXPECT_EQ(sim.count_calls("FindAll"), 1u);  // the new snapshot
  const platform::Rect now = sim.desktop.control(kReceipt)->bounds;
  EXPECT_GT(now.top, box.top);
  EXPECT_THAT(sim.logs.lines(),
              Contains(fmt::format("WARN '{}' is no longer at ({}, {}) \u2014 looking for it again", kReceipt, before.x,
                                   before.y)));
  EXPECT_THAT(sim.logs.lines(), Contains(fmt::format("INFO '{}' moved from ({}, {}) to ({}, {})", kReceipt, before.x,
                                                     before.y, before.x, now.top + (now.bottom - now.top) / 2)));
}

// A follow-up question answered by a box of the same name appears above the box
// the snapshot holds and takes its old place: the box is found again as itself,
// below, and the follow-up's stays as it was.
TEST(ClickAtASnapshotPoint, AMovedElementIsFoundAgainAsItselfNotAsItsNamesake) {
  for (ControlType type : {ControlType::CheckBox, ControlType::RadioButton}) {
    const auto answer = [&](std::string group) {
      return type == ControlType::CheckBox ? sim::checkbox("Yes") : sim::radio("Yes", std::move(group));
    };
    sim::Screen screen;
    screen.id = "main";
    screen.add_edit("Name");
    screen.add(answer("follow-up").appearing_after_commit_of("Name"));
    screen.add(answer("question"));
    SimDriver sim{bare_scenario(screen)};
    sim.connect_driver();
    auto snapshot = get_elements(sim.driver);
    ASSERT_TRUE(snapshot);
    const ElementInfo yes = take(*snapshot, type, "Yes");
    commit_name(sim);

    ASSERT_TRUE(InputGuard(sim.driver).click(yes, "Yes")) << platform::control_type_name(type);
    // the follow-up's box first
    EXPECT_EQ(ticked_named(sim.desktop, "Yes"), (std::vector<bool>{false, true})) << platform::control_type_name(type);
  }
}

// The same move with a read of the search again that fails for a moment: the moved
// box is still found as itself, never as the namesake at its old place.
TEST(ClickAtASnapshotPoint, AMovedElementIsFoundAgainAsItselfThroughAFailedRead) {
  struct Case {
    const char* what;
    sim::Fault fault;  // counted from the click on, on the elements named "Yes"
  };
  // From the click on, the "Yes" elements are read in this order: the moved box's id
  // (1) and that of the namesake at its point (2); in the new snapshot the control
  // types of the namesake (1) and of the box (2); then the box's own id (3), and the
  // ids of the namesake (4) and of the box (5) in the new snapshot.
  const Case cases[] = {
      {"the box's control type in the new snapshot", sim::Fault::nth("CurrentControlType", 2)},
      {"the box's own id", sim::Fault::nth("GetRuntimeId", 3)},
      {"the box's id in the new snapshot", sim::Fault::nth("GetRuntimeId", 5)},
      {"the box's id in the new snapshot, three times", [] {
         sim::Fault fault = sim::Fault::nth("GetRuntimeId", 5, platform::kUIA_E_ELEMENTNOTAVAILABLE);
         fault.count = 3;
         return fault;
       }()},
  };
  for (const Case& c : cases) {
    sim::Screen screen;
    screen.id = "main";
    screen.add_edit("Name");
    screen.add(sim::checkbox("Yes").appearing_after_commit_of("Name"));
    screen.add(sim::checkbox("Yes"));
    SimDriver sim{bare_scenario(screen)};
    sim.connect_driver();
    auto snapshot = get_elements(sim.driver);
    ASSERT_TRUE(snapshot);
    const ElementInfo yes = take(*snapshot, ControlType::CheckBox, "Yes");
    commit_name(sim);
    sim::Fault fault = c.fault;
    sim.desktop.inject_fault(fault.on_element("Yes"));

    auto clicked = InputGuard(sim.driver).click(yes, "Yes");
    ASSERT_TRUE(clicked) << c.what << ": " << clicked.error().text;
    // the follow-up's box first
    EXPECT_EQ(ticked_named(sim.desktop, "Yes"), (std::vector<bool>{false, true})) << c.what;
    const auto trace = sim.desktop.trace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const sim::TraceEntry& e) {
      return e.call == c.fault.call && e.failed && e.detail.starts_with("element=\"Yes\"");
    })) << c.what;
  }
}

// Gone from the screen, the element is stood for by its label only in a new
// snapshot read whole: an element of it that cannot be read may be the one.
TEST(ClickAtASnapshotPoint, AGoneElementIsNotLookedForByItsLabelInAPartialSnapshot) {
  SimDriver sim{bare_scenario(screen_with({sim::checkbox(kReceipt), sim::checkbox("I have a receipt by email")}))};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  const ElementInfo box = take(*snapshot, ControlType::CheckBox, kReceipt);
  snapshot->clear();
  sim.desktop.go_to_screen("main");  // shown anew: the box is a new element
  // Its name cannot be read in the new snapshot; the label would name the other box.
  sim.desktop.inject_fault(sim::Fault::always("CurrentName").on_element(kReceipt));
  sim.desktop.clear_records();

  auto clicked = InputGuard(sim.driver).click(box, kReceipt);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().text,
            "Cannot find 'I have a receipt' again: it is gone, and 1 element(s) of the new snapshot cannot be read");
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
  EXPECT_FALSE(sim.desktop.control("I have a receipt by email")->checked);
}

TEST(ClickAtASnapshotPoint, InPlaceOnlyItIsRefusedWithWhatLiesThere) {
  SimDriver sim{covered_receipt_box()};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  const ElementInfo box = take(*snapshot, ControlType::CheckBox, kReceipt);
  auto clicked = InputGuard(sim.driver).click_in_place(box);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().code, ErrorCode::ElementMoved);
  EXPECT_EQ(clicked.error().text,
            "Cannot click 'I have a receipt': another element lies at its place (250, 315) (found there: Pane "
            "\"Banner\")");
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
}

TEST(ClickAtASnapshotPoint, AFailedLookAtThePointFailsTheClickUnsent) {
  SimDriver sim{receipt_screen()};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  const ElementInfo box = take(*snapshot, ControlType::CheckBox, kReceipt);
  sim.desktop.inject_fault(sim::Fault::once("ElementFromPoint", platform::kE_FAIL, "Unspecified error"));
  InputGuard guard(sim.driver);
  EXPECT_EQ(guard.click(box, kReceipt).error().text, "ElementFromPoint failed: Unspecified error (0x80004005)");
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
}

}  // namespace
}  // namespace tally::driver
