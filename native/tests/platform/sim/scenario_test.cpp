// Scenarios: the JSON form, its checks, and the scenario files built into the library.
#include "platform/sim/scenario.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tally::platform::sim {
namespace {

TEST(ScenarioJson, ReadsEveryPartOfTheFormat) {
  auto s = scenario_from_json(R"({
    "name": "t",
    "screenSize": {"width": 1366, "height": 768},
    "processes": [{"pid": 10, "exe": "a.exe"}, {"pid": 11, "exeUnits": [84, 55296]}],
    "windows": [{"hwnd": "0x500", "pid": 11, "title": "W", "visible": false, "minimized": true,
                 "bounds": [1, 2, 3, 4], "program": true}],
    "foreground": "0x500",
    "executablePath": null,
    "wallClock": -86400,
    "chrome": false,
    "assistant": {"openAtStart": true, "closeInvoke": false, "closeBounds": false, "texts": ["x"]},
    "startScreen": "b",
    "screens": [
      {"id": "a", "heading": "H", "controls": [
        {"type": "edit", "name": "Amount", "format": "amount", "dropsFirstPaste": true},
        {"type": "combo", "name": "State", "options": ["Ohio"], "placeholder": "Select a state"},
        {"type": 50025, "name": "Custom", "headingLevel": {"vt": 8}, "bounds": [0, 0, 5, 5], "invoke": true,
         "children": [{"type": "text", "nameUnits": [65, 56320]}]},
        {"type": "button", "name": "Continue", "to": "b", "when": [{"control": "Amount", "value": "25"}]}
      ], "ignoredClicks": 2, "changesAfterInputs": 3, "changesOnInputTo": "b"},
      {"id": "b", "like": "a", "appearDelayMs": 1500, "changesAfterMs": 100, "changesTo": "a", "resetsEntries": true}
    ],
    "guide": {"version": "2.4", "charities": []}
  })");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->screen_width, 1366);
  // exeUnits is taken as UTF-16 code units one by one, so 84 and 55296 give the two units shown, a
  // lone surrogate kept as it is.
  EXPECT_EQ(s->processes[1].exe_file, std::u16string(u"T\xD800"));
  // Window handles are written as hex strings and read as numbers; foreground is read the same
  // way.
  EXPECT_EQ(s->windows[0].hwnd, 0x500u);
  EXPECT_TRUE(s->windows[0].minimized);
  EXPECT_EQ(s->windows[0].bounds, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(s->foreground, 0x500u);
  // A null executablePath gives no path at all.
  EXPECT_FALSE(s->executable_path);
  // wallClock is a count of seconds and may be negative.
  EXPECT_EQ(s->wall_clock_start, std::chrono::seconds(-86400));
  EXPECT_FALSE(s->chrome);
  EXPECT_FALSE(s->assistant.close_invoke);
  const Screen& a = s->screens[0];
  EXPECT_EQ(a.controls[0].format, FieldFormat::Amount);
  EXPECT_TRUE(a.controls[0].drops_first_paste);
  // A combo's placeholder becomes its starting value.
  EXPECT_EQ(a.controls[1].value, "Select a state");
  // A numeric type is cast straight to ControlType, and a headingLevel object holding only vt
  // becomes an other variant carrying that number.
  EXPECT_EQ(a.controls[2].control_type, static_cast<ControlType>(50025));
  EXPECT_EQ(a.controls[2].heading_level, (Variant{VariantOther{8}}));
  // nameUnits fills raw_name the same way exeUnits fills exe_file.
  EXPECT_EQ(a.controls[2].children[0].raw_name, std::u16string(u"A\xDC00"));
  // Only the button with 'to' yields a transition, and its 'when' list becomes the conditions.
  ASSERT_EQ(a.transitions.size(), 1u);
  EXPECT_EQ(a.transitions[0].control, "Continue");
  EXPECT_EQ(a.transitions[0].when[0].value, "25");
  EXPECT_EQ(a.ignored_clicks, 2u);
  const Screen& b = s->screens[1];
  // like stays a screen id here, read alongside b's own delays and reset flag.
  EXPECT_EQ(b.like, "a");
  EXPECT_EQ(b.appear_delay, std::chrono::milliseconds(1500));
  EXPECT_EQ(b.changes_after, std::chrono::milliseconds(100));
  EXPECT_TRUE(b.resets_entries);
  // The guide is kept as JSON text, so it is parsed again to be checked.
  ASSERT_TRUE(s->guide_json);
  EXPECT_EQ(nlohmann::json::parse(*s->guide_json)["version"], "2.4");
}

TEST(ScenarioJson, ReadsTheDesktopsBehavioursFaultsAndEvents) {
  auto s = scenario_from_json(R"({
    "ownPid": 77, "foregroundRules": false, "frameButtonsAct": false, "clampPointer": false,
    "inputLatencyMs": 30, "invokeLatencyMs": 40, "uiaCallCostMs": 0.25, "displayScale": 1.5, "dpiAware": false,
    "restoreDelayMs": 600, "clipToDocument": true,
    "windows": [{"hwnd": "0x10", "pid": 77, "topmost": true}, {"hwnd": "0x20", "pid": 4242, "modalFor": "0x30142"}],
    "screens": [{"id": "a", "changesAfterFindAlls": 2, "changesTo": "b", "screenReaderText": "Step 1",
                 "controls": [{"type": "combo", "name": "State", "enabled": false, "optionsInTree": true,
                               "optionsInPopup": true, "appearsAfterCommit": "City"}]},
                {"id": "b"}],
    "faults": [{"call": "FindAll", "hresult": "0x80040201", "first": 2, "count": 3, "screen": "b",
                "element": "Root", "description": "gone"}],
    "events": [{"do": "quit", "atMs": 5000}, {"do": "userActivates", "onScreen": "b", "afterMs": 100, "window": "0x10"},
               {"do": "minimize", "onScreen": "a"}, {"do": "openAssistant", "atMs": 0}]
  })");
  ASSERT_TRUE(s) << s.error();
  using std::chrono::milliseconds;
  EXPECT_EQ(s->own_pid, 77u);
  EXPECT_FALSE(s->foreground_rules);
  EXPECT_FALSE(s->frame_buttons_act);
  EXPECT_FALSE(s->clamp_pointer);
  EXPECT_EQ(s->input_latency, milliseconds(30));
  EXPECT_EQ(s->invoke_latency, milliseconds(40));
  // uiaCallCostMs accepts fractions: 0.25 ms is 250 microseconds.
  EXPECT_EQ(s->uia_call_cost, std::chrono::microseconds(250));
  EXPECT_EQ(s->display_scale, 1.5);
  EXPECT_FALSE(s->dpi_aware);
  EXPECT_EQ(s->restore_delay, milliseconds(600));
  EXPECT_TRUE(s->clip_to_document);
  EXPECT_TRUE(s->windows[0].topmost);
  // modalFor is a hex string read like any handle; here it matches kProgramHwnd.
  EXPECT_EQ(s->windows[1].modal_for, kProgramHwnd);
  const Screen& a = s->screens[0];
  EXPECT_EQ(a.changes_after_find_alls, 2u);
  EXPECT_EQ(a.screen_reader_text, "Step 1");
  EXPECT_FALSE(a.controls[0].enabled);
  EXPECT_TRUE(a.controls[0].options_in_tree);
  EXPECT_TRUE(a.controls[0].options_in_popup);
  EXPECT_EQ(a.controls[0].appears_after_commit, "City");
  ASSERT_EQ(s->faults.size(), 1u);
  const Fault& f = s->faults[0];
  EXPECT_EQ(f.call, "FindAll");
  // The fault's hresult is given as a hex string and here matches the element-not-available
  // constant.
  EXPECT_EQ(f.hresult, kUIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_EQ(f.first, 2u);
  EXPECT_EQ(f.count, 3u);
  EXPECT_EQ(f.screen, "b");
  EXPECT_EQ(f.element_name, "Root");
  EXPECT_EQ(f.description, "gone");
  // An event fires either at an absolute time or on arrival at a screen with an optional delay,
  // and each 'do' string maps to its WorldEvent kind.
  ASSERT_EQ(s->events.size(), 4u);
  EXPECT_EQ(s->events[0].kind, WorldEvent::Kind::Quit);
  EXPECT_EQ(s->events[0].at, milliseconds(5000));
  EXPECT_EQ(s->events[1].kind, WorldEvent::Kind::UserActivates);
  EXPECT_EQ(s->events[1].on_screen, "b");
  EXPECT_EQ(s->events[1].after, milliseconds(100));
  EXPECT_EQ(s->events[1].window, 0x10u);
  EXPECT_EQ(s->events[2].kind, WorldEvent::Kind::Minimize);
  EXPECT_EQ(s->events[3].kind, WorldEvent::Kind::OpenAssistant);
}

TEST(ScenarioJson, ErrorsNameTheOffendingMember) {
  // Each message places the problem by index path, screen id or member name.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"screens": [{"id": "a", "controls": [{"type": "edit", "nmae": "x"}]}]})",
       "screens[0].controls[0]: unknown member 'nmae'"},
      {R"({"screens": [{"id": "a", "controls": [{"type": "gizmo"}]}]})",
       "screens[0].controls[0]: unknown control type 'gizmo'"},
      {R"({"screens": [{"id": "a", "controls": [{"type": "button", "name": "Go", "to": "nowhere"}]}]})",
       "screen 'a': control 'Go' leads to unknown screen 'nowhere'"},
      {R"({"screens": [{"id": "a"}, {"id": "a"}]})", "screen id 'a' is used twice"},
      {R"({"screens": [{"heading": "x"}]})", "screens[0]: 'id' is missing"},
      {R"({"screenSize": {"width": "wide"}})", "screenSize: 'width' must be an integer"},
      {R"({"screens": [{"id": "a", "like": "b"}, {"id": "b", "like": "a"}]})", "screen 'a': its like chain never ends"},
      {R"({"events": [{"do": "explode", "atMs": 1}]})",
       "events[0]: unknown 'do' 'explode' (quit, userActivates, minimize, openAssistant)"},
      {R"({"events": [{"do": "quit"}]})", "an event needs 'atMs' or 'onScreen'"},
      {R"({"events": [{"do": "userActivates", "atMs": 1, "window": "0x77"}]})", "an event activates unknown window 0x77"},
      {R"({"faults": [{"hresult": 5}]})", "faults[0]: 'call' is missing"},
      {R"({"inputLatencyMs": -1})", "'inputLatencyMs' must not be negative"},
  };
  // Every case must fail and give exactly its message; the unknown 'do' message lists the four
  // kinds accepted.
  for (const Case& c : cases) {
    auto s = scenario_from_json(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error(), c.error);
  }
  // Unparsable text is reported with the invalid JSON prefix followed by the parser's own words,
  // so only the prefix is checked.
  auto broken = scenario_from_json("{");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("invalid JSON: ")) << broken.error();
}

TEST(BuiltinScenarios, AllLoadAndEachGuideIsAnObject) {
  // Every built-in name must load, carry its own name, and hold either no guide or one that parses
  // to a JSON object. default must be among them, and an unknown name must fail.
  auto names = builtin_scenario_names();
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "default"), names.end());
  for (const std::string& name : names) {
    auto s = builtin_scenario(name);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->name, name);
    if (s->guide_json) {
      EXPECT_TRUE(nlohmann::json::parse(*s->guide_json).is_object()) << name;
    }
  }
  EXPECT_FALSE(builtin_scenario("no such"));
}

TEST(ScenarioJson, ABaseScenarioIsPatchedScreenByScreen) {
  // A derived scenario starts from a built-in base. A screen whose id exists changes only the
  // members it gives, and a new id is added.
  auto s = scenario_from_json(R"({
    "name": "derived", "base": "default",
    "screens": [
      {"id": "cash", "ignoredClicks": 3},
      {"id": "items", "transitions": [{"control": "Continue", "to": "extra"}]},
      {"id": "extra", "like": "cost"}
    ]})");
  ASSERT_TRUE(s) << s.error();
  auto base = default_scenario();
  EXPECT_EQ(s->name, "derived");
  // extra is the only new screen, so the count grows by one.
  EXPECT_EQ(s->screens.size(), base.screens.size() + 1);
  const Screen* cash = s->find_screen("cash");
  ASSERT_NE(cash, nullptr);
  // cash changes its ignored clicks and keeps its heading, controls and transitions from the base.
  EXPECT_EQ(cash->ignored_clicks, 3u);
  EXPECT_EQ(cash->heading, base.find_screen("cash")->heading);
  EXPECT_EQ(cash->controls.size(), base.find_screen("cash")->controls.size());
  EXPECT_EQ(cash->transitions.size(), base.find_screen("cash")->transitions.size());
  const Screen* items = s->find_screen("items");
  // items ends with just the one transition given, while its controls stay as in the base.
  ASSERT_EQ(items->transitions.size(), 1u);
  EXPECT_EQ(items->transitions[0].to, "extra");
  EXPECT_EQ(items->controls.size(), base.find_screen("items")->controls.size());

  // Duplicates are caught among the added screens too, not only against the base.
  auto twice = scenario_from_json(R"({"base": "default", "screens": [{"id": "new"}, {"id": "new"}]})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "screen id 'new' is used twice");
  // An unknown base is named in the error.
  EXPECT_EQ(scenario_from_json(R"({"base": "nothing"})").error(), "unknown base scenario 'nothing'");

  // The guide is a member like the others: kept from the base unless given.
  auto base_guide = builtin_scenario("gift-receipt");
  ASSERT_TRUE(base_guide && base_guide->guide_json);
  auto kept = scenario_from_json(R"({"base": "gift-receipt"})");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->guide_json, base_guide->guide_json);
  // A guide given in the derived scenario replaces the base's guide whole.
  auto replaced = scenario_from_json(R"({"base": "gift-receipt", "guide": {"version": "9"}})");
  ASSERT_TRUE(replaced && replaced->guide_json) << replaced.error();
  EXPECT_EQ(nlohmann::json::parse(*replaced->guide_json)["version"], "9");
}

TEST(BuiltinScenarios, LoadFromFileAsWell) {
  // A missing file fails with its path quoted in the message.
  auto missing = load_scenario_file("/no/such/file.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open scenario file '/no/such/file.json'");
}

}  // namespace
}  // namespace tally::platform::sim
