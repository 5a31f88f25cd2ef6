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
    if (!c.typed) {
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
