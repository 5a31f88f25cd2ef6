#include "automation/windows_driver/click.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/windows_driver/input_guard.h"
#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

// Names of the elements whose Invoke succeeded, in order.
std::vector<std::string> invoked(const sim::Desktop& desktop) {
  std::vector<std::string> names;
  for (const sim::TraceEntry& entry : desktop.trace()) {
    if (entry.call != "Invoke" || entry.failed) {
      continue;
    }
    const std::string key = "element=\"";
    const auto start = entry.detail.find(key);
    if (start == std::string::npos) {
      names.push_back("?");
      continue;
    }
    const auto end = entry.detail.find('"', start + key.size());
    names.push_back(entry.detail.substr(start + key.size(), end - start - key.size()));
  }
  return names;
}

platform::Input mouse(std::int32_t dx, std::int32_t dy, std::uint32_t flags) {
  platform::Input input;
  input.type = platform::kINPUT_MOUSE;
  input.mouse.dx = dx;
  input.mouse.dy = dy;
  input.mouse.flags = flags;
  return input;
}

struct ClickCase {
  std::int32_t x, y;
  std::vector<sim::Monitor> monitors;
  std::int32_t nx, ny;
};

class SendClick : public testing::TestWithParam<ClickCase> {};

// Coordinates are normalised across the virtual screen, the rectangle around every
// monitor, and sent with MOUSEEVENTF_VIRTUALDESK.
TEST_P(SendClick, NormalisesToTheVirtualScreenAndSendsDownThenUp) {
  const ClickCase& c = GetParam();
  sim::Scenario scenario = bare_scenario(screen_with({}));
  scenario.monitors = c.monitors;
  SimDriver sim{std::move(scenario)};
  ASSERT_TRUE(send_click(c.x, c.y));

  const auto calls = sim.desktop.send_input_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record_size, 40);
  EXPECT_THAT(calls[0].inputs, ElementsAre(mouse(c.nx, c.ny, 0xC003), mouse(c.nx, c.ny, 0xC005)));
  EXPECT_EQ(sim.sleeps_ms(), std::vector{Timings::kAfterClick});
  EXPECT_THAT(sim.logs.lines(), ElementsAre(fmt::format("INFO send_click at ({}, {})", c.x, c.y)));
  EXPECT_TRUE(all_from_driver(sim.logs));
}

const std::vector<sim::Monitor> kFullHd = {{{0, 0, 1920, 1080}, 1.0}};
const std::vector<sim::Monitor> kSmall = {{{0, 0, 3, 7}, 1.0}};
// A second monitor at 150 % left of and above the primary one.
const std::vector<sim::Monitor> kLeftOfPrimary = {{{0, 0, 1920, 1080}, 1.0}, {{-2560, -360, 0, 1080}, 1.5}};

INSTANTIATE_TEST_SUITE_P(Cases, SendClick,
                         testing::Values(ClickCase{960, 540, kFullHd, 32767, 32767},  // .5 truncated
                                         ClickCase{-10, -1, kFullHd, -341, -60},     // toward zero
                                         ClickCase{0, 0, kFullHd, 0, 0},
                                         ClickCase{1920, 1080, kFullHd, 65535, 65535},
                                         ClickCase{3840, 2000, kFullHd, 131070, 121361},  // no clamping
                                         ClickCase{1, 1, kSmall, 21845, 9362},
                                         ClickCase{-1280, 360, kLeftOfPrimary, 18724, 32767},
                                         ClickCase{960, 540, kLeftOfPrimary, 51491, 40959}),
    [](const auto& p) {
      const ClickCase& c = p.param;
      const sim::Monitor& last = c.monitors.back();
      return test_support::case_name_of(c.x, c.y, "on", c.monitors.size(), "monitors", last.bounds.right - last.bounds.left,
                                        "by", last.bounds.bottom - last.bounds.top);
    });

TEST(SendClick, FailsWithoutScreenSizeOrWhenEventsAreLost) {
  {
    SimDriver sim{screen_with({})};
    sim.desktop.inject_fault(sim::Fault::nth("GetSystemMetrics", 3));  // the virtual screen's width
    EXPECT_EQ(send_click(1, 1).error().text, "Cannot get screen dimensions");
    EXPECT_TRUE(sim.desktop.send_input_calls().empty());
    EXPECT_THAT(sim.logs.lines(), ElementsAre("INFO send_click at (1, 1)"));
  }
  {
    SimDriver sim{screen_with({})};
    sim.desktop.inject_fault(sim::Fault::once("SendInput").with_inserted(1));
    EXPECT_EQ(send_click(1, 1).error().text, "SendInput failed for mouse click");
    EXPECT_TRUE(sim.desktop.sleeps().empty());
  }
}

TEST(ClickElementCenter, UsesTheRecordedRectangle) {
  SimDriver sim{screen_with({})};
  sim.connect_driver();
  ElementInfo info;
  info.left = 100;
  info.top = 50;
  info.width = 41;
  info.height = 21;
  InputGuard guard(sim.driver);
  const Point point = click_point(info);
  ASSERT_TRUE(guard.click(point.x, point.y));
  // Bounds 0,0,0,0 (unreadable) point at the screen's top-left corner, where no
  // window of the tax program lies: nothing is sent there.
  const Point corner = click_point(ElementInfo{});
  auto refused = guard.click(corner.x, corner.y);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::NothingAtPoint);
  EXPECT_EQ(refused.error().text, "Cannot click at (0, 0): no TurboTax window is there");
  EXPECT_THAT(sim.logs.lines(), ElementsAre("INFO send_click at (120, 60)"));
  EXPECT_EQ(sim.desktop.send_input_calls().size(), 1u);
}

TEST(InvokeElement, ReportsAMissingPatternOrAFailedInvoke) {
  SimDriver sim{screen_with({sim::button("Go"), sim::text("Plain text")})};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 2u);
  const platform::UiaElement& go = *(*snapshot)[0].element;
  const platform::UiaElement& plain = *(*snapshot)[1].element;

  EXPECT_TRUE(invoke_element(go));
  EXPECT_TRUE(invoke_element(plain).error().text.starts_with("InvokePattern not available: ")) << invoke_element(plain).error().text;
  sim.desktop.inject_fault(sim::Fault::once("Invoke", platform::kUIA_E_ELEMENTNOTAVAILABLE, "Element not available"));
  EXPECT_EQ(invoke_element(go).error().text, "Invoke failed: Element not available (0x80040201)");
  sim.desktop.inject_fault(sim::Fault::once("GetCurrentPatternAs(Invoke)", platform::kE_FAIL, "Unspecified error"));
  EXPECT_EQ(invoke_element(go).error().text, "InvokePattern not available: Unspecified error (0x80004005)");
  snapshot->clear();
  sim.expect_no_leaks();
}

TEST(InvokePattern, ReturnsTheOutcomeAndReleasesThePattern) {
  SimDriver sim{screen_with({sim::button("Go")})};
  sim.connect_driver();
  {
    auto snapshot = get_elements(sim.driver);
    ASSERT_TRUE(snapshot);
    auto pattern = (*snapshot)[0].element->get_invoke_pattern();
    ASSERT_TRUE(pattern);
    sim.desktop.inject_fault(sim::Fault::once("Invoke", platform::kE_FAIL));
    auto outcome = invoke_pattern(std::move(*pattern));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().hresult, platform::kE_FAIL);
    EXPECT_EQ(sim.desktop.live_objects().patterns, 0u);
  }
  sim.expect_no_leaks();
}

struct ButtonCase {
  const char* what;
  std::vector<sim::Control> controls;
  std::string label;
  std::vector<std::string> invoked;  // successful invokes, in order
  std::size_t clicks;                // SendInput calls
  std::string error;                 // empty: success
};

class ClickButton : public testing::TestWithParam<ButtonCase> {};

TEST_P(ClickButton, PrefersButtonsThenLinksThenAnyInvokableElement) {
  const ButtonCase& c = GetParam();
  SimDriver sim{screen_with(c.controls)};
  sim.connect_driver();
  Status pressed;
  {
    auto snapshot = get_elements(sim.driver);
    ASSERT_TRUE(snapshot);
    sim.desktop.clear_records();
    InputGuard guard(sim.driver);
    pressed = click_button(*snapshot, c.label, guard);
  }
  if (c.error.empty()) {
    EXPECT_TRUE(pressed) << c.what << ": " << pressed.error().text;
  } else {
    ASSERT_FALSE(pressed) << c.what;
    EXPECT_EQ(pressed.error().text, c.error) << c.what;
  }
  EXPECT_EQ(invoked(sim.desktop), c.invoked) << c.what;
  EXPECT_EQ(sim.desktop.send_input_calls().size(), c.clicks) << c.what;
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClickButton,
    testing::Values(
        ButtonCase{"a button by containment beats a link by exact name",
                   {sim::link("Continue"), sim::button("Continue to next")}, "Continue", {"Continue to next"}, 0, ""},
        ButtonCase{"exact name beats an earlier containment",
                   {sim::button("Continue later"), sim::button("Continue")}, "Continue", {"Continue"}, 0, ""},
        ButtonCase{"a link when no button matches",
                   {sim::button("Back"), sim::link("Learn more")}, "Learn more", {"Learn more"}, 0, ""},
        ButtonCase{"a button without Invoke is clicked at its centre",
                   {sim::button("Continue").with_invoke(false).at({100, 100, 201, 141})}, "Continue", {}, 1, ""},
        ButtonCase{"the fallback walk skips elements without Invoke",
                   {sim::text("Continue reading"), sim::element(platform::ControlType::MenuItem, "Continue")},
                   "Continue", {"Continue"}, 0, ""},
        ButtonCase{"matching elements that cannot be invoked: not found",
                   {sim::button("Back"), sim::link("Help"), sim::text("Continue reading")}, "Continue", {}, 0,
                   "Clickable element not found: 'Continue'. Available buttons/links: [\"Back\", \"Help\"]"},
        ButtonCase{"an empty label takes the first named button",
                   {sim::link("Help"), sim::button("Done"), sim::button("Continue")}, "", {"Done"}, 0, ""}),
    test_support::named_by(&ButtonCase::what));

TEST(ClickButton, TheNotFoundListHoldsTheFirstTenButtonsAndLinks) {
  Snapshot snapshot;
  for (int i = 0; i < 12; ++i) {
    ElementInfo info;
    info.control_type = i % 2 == 0 ? ControlType::Button : ControlType::Hyperlink;
    info.name = std::to_string(i);
    snapshot.push_back(std::move(info));
  }
  WindowsDriver unconnected;
  InputGuard guard(unconnected);
  EXPECT_EQ(click_button(snapshot, "Go", guard).error().text,
            "Clickable element not found: 'Go'. Available buttons/links: "
            "[\"0\", \"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\"]");
}

}  // namespace
}  // namespace tally::driver
