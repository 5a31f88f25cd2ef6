#include "platform/sim/scenario.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "platform/sim/builtin_scenarios.h"

namespace tally::platform::sim {

std::string default_localized_control_type(ControlType control_type) {
  static constexpr std::array<const char*, 41> kNames = {
      "button",     "calendar",    "check box", "combo box",  "edit",        "link",         "image",
      "list item",  "list",        "menu",      "menu bar",   "menu item",   "progress bar", "radio button",
      "scroll bar", "slider",      "spinner",   "status bar", "tab",         "tab item",     "text",
      "tool bar",   "tool tip",    "tree",      "tree item",  "custom",      "group",        "thumb",
      "data grid",  "data item",   "document",  "split button", "window",    "pane",         "header",
      "header item", "table",      "title bar", "separator",  "semantic zoom", "app bar"};
  const std::int64_t index = std::int64_t{std::to_underlying(control_type)} - std::to_underlying(kFirstControlType);
  if (index < 0 || index >= static_cast<std::int64_t>(kNames.size())) return {};
  return kNames[static_cast<std::size_t>(index)];
}

Control element(ControlType control_type, std::string name) {
  Control c;
  c.control_type = control_type;
  c.name = std::move(name);
  return c;
}

Control text(std::string name) { return element(ControlType::Text, std::move(name)); }

Control edit(std::string label, FieldFormat format) {
  Control c = element(ControlType::Edit, std::move(label));
  c.format = format;
  return c;
}

Control combo(std::string label, std::vector<std::string> options, std::string placeholder) {
  Control c = element(ControlType::ComboBox, std::move(label));
  c.options = std::move(options);
  c.value = std::move(placeholder);
  return c;
}

Control checkbox(std::string label, bool checked) {
  Control c = element(ControlType::CheckBox, std::move(label));
  c.checked = checked;
  return c;
}

Control radio(std::string label, std::string group_name, bool selected) {
  Control c = element(ControlType::RadioButton, std::move(label));
  c.group = std::move(group_name);
  c.checked = selected;
  return c;
}

Control button(std::string name) { return element(ControlType::Button, std::move(name)); }
Control link(std::string name) { return element(ControlType::Hyperlink, std::move(name)); }

Control group(std::string name, std::vector<Control> children) {
  Control c = element(ControlType::Group, std::move(name));
  c.children = std::move(children);
  return c;
}

Screen& Screen::add_button(std::string name, std::string to) {
  if (!to.empty()) transitions.push_back(Transition{name, std::move(to), {}});
  return add(button(std::move(name)));
}

Screen& Screen::add_link(std::string name, std::string to) {
  if (!to.empty()) transitions.push_back(Transition{name, std::move(to), {}});
  return add(link(std::move(name)));
}

Screen& Screen::go(std::string control, std::string to, std::vector<Condition> when) {
  transitions.push_back(Transition{std::move(control), std::move(to), std::move(when)});
  return *this;
}

Screen& Scenario::screen(std::string id) {
  for (Screen& s : screens) {
    if (s.id == id) return s;
  }
  Screen& s = screens.emplace_back();
  s.id = std::move(id);
  return s;
}

const Screen* Scenario::find_screen(std::string_view id) const {
  for (const Screen& s : screens) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::vector<Process> Scenario::default_processes() {
  return {
      Process{4, u"System"},
      Process{1204, u"explorer.exe"},
      Process{kOwnPid, u"tally-desk.exe"},
      Process{kProgramPid, u"TurboTax.exe"},
  };
}

std::vector<Window> Scenario::default_windows() {
  Window own;
  own.hwnd = kOwnHwnd;
  own.pid = kOwnPid;
  own.title = "Tally Desk";
  own.bounds = Rect{720, 180, 1200, 900};
  own.topmost = true;
  Window program;
  program.hwnd = kProgramHwnd;
  program.pid = kProgramPid;
  program.title = "TurboTax Deluxe 2024";
  program.program = true;
  return {own, program};
}

std::expected<void, std::string> check_scenario(const Scenario& scenario) {
  std::set<std::string, std::less<>> ids;
  for (const Screen& s : scenario.screens) {
    if (s.id.empty()) return std::unexpected(std::string("a screen has no id"));
    if (!ids.insert(s.id).second) return std::unexpected(fmt::format("screen id '{}' is used twice", s.id));
  }
  auto known = [&](const std::string& id) { return ids.contains(id); };
  if (!scenario.start_screen.empty() && !known(scenario.start_screen)) {
    return std::unexpected(fmt::format("start screen '{}' does not exist", scenario.start_screen));
  }
  for (const Screen& s : scenario.screens) {
    if (!s.like.empty()) {
      if (!known(s.like)) return std::unexpected(fmt::format("screen '{}': like '{}' does not exist", s.id, s.like));
      if (s.like == s.id) return std::unexpected(fmt::format("screen '{}' is like itself", s.id));
    }
    for (const Transition& t : s.transitions) {
      if (!known(t.to)) {
        return std::unexpected(
            fmt::format("screen '{}': control '{}' leads to unknown screen '{}'", s.id, t.control, t.to));
      }
      for (const Condition& c : t.when) {
        if (!c.screen.empty() && !known(c.screen)) {
          return std::unexpected(fmt::format("screen '{}': a condition names unknown screen '{}'", s.id, c.screen));
        }
      }
    }
    if ((s.changes_after || s.changes_after_find_alls > 0) && !known(s.changes_to)) {
      return std::unexpected(fmt::format("screen '{}': changes to unknown screen '{}'", s.id, s.changes_to));
    }
    if (s.changes_after_inputs > 0 && !known(s.changes_on_input_to)) {
      return std::unexpected(
          fmt::format("screen '{}': changes on input to unknown screen '{}'", s.id, s.changes_on_input_to));
    }
  }
  if (!scenario.monitors.empty()) {
    auto primary = [](const Monitor& m) {
      return m.bounds.left == 0 && m.bounds.top == 0 && m.bounds.right > 0 && m.bounds.bottom > 0;
    };
    if (std::none_of(scenario.monitors.begin(), scenario.monitors.end(), primary)) {
      return std::unexpected(std::string("no monitor starts at (0, 0), where the primary screen lies"));
    }
    if (scenario.display_scale != 1.0) {
      return std::unexpected(std::string("with monitors, the display scale is the primary monitor's 'scale'"));
    }
  }
  for (const WorldEvent& e : scenario.events) {
    if (!e.at && e.on_screen.empty()) return std::unexpected(std::string("an event needs 'atMs' or 'onScreen'"));
    if (e.after_inputs > 0 && e.on_screen.empty()) {
      return std::unexpected(std::string("an event with 'afterInputs' needs 'onScreen'"));
    }
    if (!e.on_screen.empty() && !known(e.on_screen)) {
      return std::unexpected(fmt::format("an event names unknown screen '{}'", e.on_screen));
    }
    if (e.kind == WorldEvent::Kind::UserActivates &&
        std::none_of(scenario.windows.begin(), scenario.windows.end(), [&](const Window& w) { return w.hwnd == e.window; })) {
      return std::unexpected(fmt::format("an event activates unknown window {:#x}", e.window));
    }
  }
  // `like` chains must end.
  for (const Screen& s : scenario.screens) {
    const Screen* at = &s;
    for (std::size_t steps = 0; !at->like.empty(); ++steps) {
      if (steps > scenario.screens.size()) {
        return std::unexpected(fmt::format("screen '{}': its like chain never ends", s.id));
      }
      at = scenario.find_screen(at->like);
    }
  }
  return {};
}

std::vector<std::string> builtin_scenario_names() {
  std::vector<std::string> names;
  for (const BuiltinScenario& b : builtin_scenarios()) names.emplace_back(b.name);
  return names;
}

std::optional<std::string_view> builtin_scenario_json(std::string_view name) {
  for (const BuiltinScenario& b : builtin_scenarios()) {
    if (b.name == name) return b.json;
  }
  return std::nullopt;
}

std::expected<Scenario, std::string> builtin_scenario(std::string_view name) {
  auto json = builtin_scenario_json(name);
  if (!json) return std::unexpected(fmt::format("no built-in scenario named '{}'", name));
  auto scenario = scenario_from_json(*json);
  if (!scenario) return std::unexpected(fmt::format("built-in scenario '{}': {}", name, scenario.error()));
  return scenario;
}

Scenario default_scenario() {
  auto scenario = builtin_scenario("default");
  if (!scenario) {
    // The file is compiled in and tested; failing here is a build fault.
    fmt::print(stderr, "{}\n", scenario.error());
    std::abort();
  }
  return std::move(*scenario);
}

}  // namespace tally::platform::sim
