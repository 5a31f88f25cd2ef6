#include "automation/windows_driver/input_guard.h"

#include <gtest/gtest.h>

#include "automation/windows_driver/click.h"
#include "automation/windows_driver/fill_screen.h"
#include "driver_fixture.h"

namespace tally::driver {
namespace {

using namespace testing_support;

constexpr platform::Hwnd kEditor = 0x50010;

// The program's window with our always-on-top window in front of part of it, and a
// text editor of the user's behind both.
sim::Scenario covered_scenario(std::vector<sim::Control> controls) {
  sim::Scenario scenario = bare_scenario(screen_with(std::move(controls)));
  sim::Window editor;
  editor.hwnd = kEditor;
  editor.pid = 900;
  editor.title = "Notes - Editor";
  editor.bounds = platform::Rect{100, 150, 700, 850};
  scenario.windows.push_back(editor);
  return scenario;
}

// A box under our own window (720..1200 by 180..900), and one under the editor.
sim::Control box_under_our_window() { return sim::checkbox("Gift Aid").at({800, 300, 1000, 330}); }
sim::Control box_under_the_editor() { return sim::checkbox("Gift Aid").at({300, 300, 500, 330}); }

guide::Action check(std::string target) {
  guide::Action action;
  action.type = guide::ActionType::Check;
  action.target = std::move(target);
  return action;
}

guide::Action type(std::string label, std::string value) {
  guide::Action action;
  action.type = guide::ActionType::Type;
  action.field_label = std::move(label);
  action.value = std::move(value);
  return action;
}

std::vector<std::string> window_calls(const SimDriver& sim) {
  std::vector<std::string> out;
  for (const sim::TraceEntry& e : sim.desktop.trace()) {
    if (e.call == "SetWindowPos" || e.call == "SetForegroundWindow") out.push_back(e.call + " " + e.detail);
  }
  return out;
}

TEST(InputGuard, OurWindowLeavesAlwaysOnTopForTheClickAndComesBackAfter) {
  SimDriver sim{covered_scenario({box_under_our_window()})};
  sim.connect_driver();
  const std::vector<guide::Action> actions = {check("Gift Aid")};
  ASSERT_TRUE(fill_screen(sim.driver, actions));

  EXPECT_TRUE(sim.desktop.control("Gift Aid")->checked);
  EXPECT_EQ(sim.desktop.input_received(sim::kOwnHwnd).clicks, 0u);
  EXPECT_TRUE(sim.desktop.is_topmost(sim::kOwnHwnd));
  EXPECT_EQ(sim.desktop.z_order().front(), sim::kOwnHwnd);
  EXPECT_EQ(window_calls(sim), (std::vector<std::string>{"SetForegroundWindow hwnd=0x30142",
                                                         "SetWindowPos hwnd=0x20a1c HWND_NOTOPMOST",
                                                         "SetForegroundWindow hwnd=0x30142",
                                                         "SetWindowPos hwnd=0x20a1c HWND_TOPMOST"}));
  sim.expect_no_leaks();
}

TEST(InputGuard, AnotherWindowThatStaysInFrontFailsTheClickUnsent) {
  SimDriver sim{covered_scenario({box_under_the_editor()})};
  sim.connect_driver();
  sim.desktop.user_activates(kEditor);  // Windows now refuses us the foreground
  const std::vector<guide::Action> actions = {check("Gift Aid")};
  auto filled = fill_screen(sim.driver, actions);

  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().code, ErrorCode::WindowInTheWay);
  EXPECT_EQ(filled.error().text,
            "Cannot click at (400, 315): another window covers the TurboTax window there (HWND 0x50010)");
  EXPECT_FALSE(sim.desktop.control("Gift Aid")->checked);
  EXPECT_EQ(sim.desktop.input_received(kEditor).clicks, 0u);
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
  EXPECT_TRUE(sim.desktop.is_topmost(sim::kOwnHwnd));  // put back after the failed click as well
}

TEST(InputGuard, KeysWaitForTheProgramInFrontOrFail) {
  struct Case {
    const char* what;
    bool we_sent_last_input;
    bool typed;
  } cases[] = {
      {"the user clicked another window last: no foreground for us", false, false},
      {"our own input came last: the program comes forward again", true, true},
  };
  for (const Case& c : cases) {
    SimDriver sim{covered_scenario({sim::edit("Charity name").at({100, 300, 500, 330})})};
    sim.connect_driver();
    ASSERT_TRUE(activate(sim.driver));
    sim.desktop.user_activates(kEditor);
    if (c.we_sent_last_input) {
      ASSERT_TRUE(send_click(10, 1070));  // a click where no window is
    }
    InputGuard guard(sim.driver);
    auto in_front = guard.ensure_foreground();
    EXPECT_EQ(in_front.has_value(), c.typed) << c.what;
    if (!c.typed && !in_front) {
      EXPECT_EQ(in_front.error().code, ErrorCode::WindowInTheWay);
      EXPECT_EQ(in_front.error().text,
                "TurboTax is not the foreground window (HWND 0x50010 is) \u2014 nothing was typed into another window");
    }
    EXPECT_EQ(sim.desktop.foreground_window(), c.typed ? sim::kProgramHwnd : kEditor) << c.what;
  }
}

TEST(InputGuard, TypingIntoAFieldNeverReachesTheWindowInFront) {
  // The field lies clear of the editor, so the click reaches the program and brings
  // it forward; the paste then goes to the program, never to the editor.
  SimDriver sim{covered_scenario({sim::edit("Charity name").at({100, 900, 500, 930})})};
  sim.connect_driver();
  sim.desktop.user_activates(kEditor);
  const std::vector<guide::Action> actions = {type("Charity name", "Helping Hands")};
  ASSERT_TRUE(fill_screen(sim.driver, actions));
  EXPECT_EQ(sim.desktop.entry("Charity name"), "Helping Hands");
  EXPECT_EQ(sim.desktop.input_received(kEditor).keys, 0u);
}

// The user turns to the editor right after the n-th SendInput call of a typed
// field (1 the click, 2 select-all, 3 paste, 4 the Tab): no later call is made, the
// editor gets no key, and the action fails.
TEST(InputGuard, KeysStopOnceTheProgramLosesTheForeground) {
  for (std::uint32_t after : {1u, 2u, 3u}) {
    sim::Scenario scenario = covered_scenario({sim::edit("Charity name").at({100, 900, 500, 930})});
    sim::WorldEvent turn;
    turn.kind = sim::WorldEvent::Kind::UserActivates;
    turn.on_screen = "main";
    turn.after_inputs = after;
    turn.window = kEditor;
    scenario.events.push_back(turn);
    SimDriver sim{std::move(scenario)};
    sim.connect_driver();
    const std::vector<guide::Action> actions = {type("Charity name", "Helping Hands")};
    auto filled = fill_screen(sim.driver, actions);

    ASSERT_FALSE(filled) << "after " << after;
    EXPECT_EQ(filled.error().code, ErrorCode::WindowInTheWay);
    EXPECT_EQ(filled.error().text,
              "TurboTax is not the foreground window (HWND 0x50010 is) \u2014 nothing was typed into another window");
    EXPECT_EQ(sim.desktop.send_input_calls().size(), after) << "after " << after;
    EXPECT_EQ(sim.desktop.input_received(kEditor).keys, 0u) << "after " << after;
    EXPECT_EQ(sim.desktop.entry("Charity name"), std::nullopt);
  }
}

// Where a click at an element lands on desktops of one or more monitors: it is
// sent only where the point is on a monitor and in the program's window.
TEST(InputGuard, ClicksOnlyWhereThePointIsOnAScreenInTheProgramsWindow) {
  struct Case {
    const char* what;
    std::vector<sim::Monitor> monitors;
    platform::Rect window;
    platform::Rect box;
    std::string error;  // "" : the box is ticked
    bool minimized = false;
  };
  const std::vector<sim::Monitor> primary = {{{0, 0, 1920, 1080}, 1.0}};
  const std::vector<sim::Monitor> right_at_150 = {{{0, 0, 1920, 1080}, 1.0}, {{1920, 0, 4800, 1620}, 1.5}};
  const std::vector<sim::Monitor> left_above = {{{0, 0, 1920, 1080}, 1.0}, {{-2560, -360, 0, 1080}, 1.0}};
  const Case cases[] = {
      {"the program on a second monitor of another scale", right_at_150, {2000, 100, 4600, 1500},
       {3000, 300, 3200, 330}, ""},
      {"the program on a monitor left of and above the primary one", left_above, {-2500, -300, -100, 1000},
       {-2000, -200, -1800, -170}, ""},
      {"a box beyond the only monitor's edge", primary, {80, 40, 2400, 1000}, {2000, 300, 2200, 330},
       "Cannot click at (2100, 315): the point lies on no screen"},
      {"a box between two monitors", left_above, {-2500, -300, 1800, 1000}, {200, -200, 400, -170},
       "Cannot click at (300, -185): the point lies on no screen"},
      {"a box on a monitor but outside the program's window", primary, {80, 40, 600, 400}, {300, 600, 500, 630},
       "Cannot click at (400, 615): no TurboTax window is there"},
      {"a minimized program that takes a while to restore", primary, {80, 40, 1680, 1000}, {300, 300, 500, 330},
       "", true},
  };
  for (const Case& c : cases) {
    sim::Scenario scenario = bare_scenario(screen_with({sim::checkbox("Gift Aid").at(c.box)}));
    scenario.monitors = c.monitors;
    for (sim::Window& w : scenario.windows) {
      if (w.program) {
        w.bounds = c.window;
        w.minimized = c.minimized;
      }
    }
    scenario.restore_delay = std::chrono::milliseconds(c.minimized ? 1000 : 0);
    SimDriver sim{std::move(scenario)};
    sim.connect_driver();
    const std::vector<guide::Action> actions = {check("Gift Aid")};
    auto filled = fill_screen(sim.driver, actions);

    if (c.error.empty()) {
      EXPECT_TRUE(filled) << c.what << ": " << filled.error().text;
      EXPECT_TRUE(sim.desktop.control("Gift Aid")->checked) << c.what;
    } else {
      ASSERT_FALSE(filled) << c.what;
      EXPECT_EQ(filled.error().code, ErrorCode::NothingAtPoint) << c.what;
      EXPECT_EQ(filled.error().text, c.error) << c.what;
      EXPECT_TRUE(sim.desktop.send_input_calls().empty()) << c.what;
    }
    EXPECT_EQ(sim.desktop.input_received(sim::kOwnHwnd).clicks, 0u) << c.what;
  }
}

TEST(InputGuard, AMinimizedWindowIsRestoredAndItsElementAskedWhereItIs) {
  SimDriver sim{bare_scenario(screen_with({sim::checkbox("Gift Aid").at({300, 300, 500, 330})}))};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  sim.desktop.set_minimized(sim::kProgramHwnd, true);
  auto box = find_element(*snapshot, ControlType::CheckBox, "Gift Aid");
  ASSERT_TRUE(box);
  InputGuard guard(sim.driver);
  ASSERT_TRUE(guard.click((*snapshot)[*box], "Gift Aid"));
  EXPECT_TRUE(sim.desktop.control("Gift Aid")->checked);
  EXPECT_FALSE(sim.desktop.is_iconic(sim::kProgramHwnd));
  // A bare point taken while the window was minimized is refused.
  sim.desktop.set_minimized(sim::kProgramHwnd, true);
  auto refused = guard.click(400, 315);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Cannot click at (400, 315): the TurboTax window was minimized");
  EXPECT_EQ(sim.desktop.send_input_calls().size(), 1u);
}

TEST(TitleBar, ItsButtonsAreNoTargetOfALabelSearch) {
  SimDriver sim{sim::default_scenario()};
  sim.connect_driver();
  auto snapshot = get_elements(sim.driver);
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  std::size_t frame = 0;
  for (const ElementInfo& info : *snapshot) frame += info.frame_button ? 1 : 0;
  EXPECT_EQ(frame, 3u);  // Minimize, Maximize, Close
  EXPECT_FALSE(find_element(*snapshot, ControlType::Button, "Minimize"));
  EXPECT_FALSE(find_element(*snapshot, ControlType::Button, "Close"));

  // The empty label presses the first button of the interview instead of Minimize.
  InputGuard guard(sim.driver);
  ASSERT_TRUE(click_button(*snapshot, "", guard));
  EXPECT_FALSE(sim.desktop.is_iconic(sim::kProgramHwnd));
  EXPECT_FALSE(click_button(*snapshot, "Maximize", guard));
}

}  // namespace
}  // namespace tally::driver
