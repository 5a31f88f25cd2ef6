// Reading scenarios from their JSON form (README.md beside this file). Members are
// checked strictly: an unknown member is an error, so a misspelt key never goes
// unnoticed in a scenario file.
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/sim/internal.h"

namespace tally::platform::sim {

namespace {

using Json = nlohmann::json;

// Reader holds the parsing state for one scenario: each method returns false on the first problem
// and leaves a message in error, so callers only chain calls with || and return false. Every
// message carries a JSON path such as "screens[1].controls[0].children[2]" that shows the file's
// author where the problem sits.
struct Reader {
  // Only the first failure is kept, because fail() never overwrites a message that is already
  // there; this makes the message point at the innermost cause rather than at an outer caller.
  std::string error;

  bool fail(const std::string& where, const std::string& what) {
    // An empty where gives the bare message, used for top-level members. Otherwise the path is
    // prefixed: where "faults[0]" and what "'call' is missing" give "faults[0]: 'call' is
    // missing".
    if (error.empty()) error = where.empty() ? what : fmt::format("{}: {}", where, what);
    return false;
  }

  // Rejects anything that is not an object and any member whose name is not in the allowed list.
  // It does not check that members are present; each caller checks its own required keys
  // afterwards.
  bool only(const Json& j, const std::string& where, std::initializer_list<const char*> allowed) {
    if (!j.is_object()) return fail(where, "expected an object");
    std::set<std::string, std::less<>> names(allowed.begin(), allowed.end());
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!names.contains(it.key())) return fail(where, fmt::format("unknown member '{}'", it.key()));
    }
    return true;
  }

  // An absent key succeeds and leaves out untouched, so a default set by the caller, or a value
  // already loaded from a base scenario, survives. A present key of the wrong type is an error.
  bool text(const Json& j, const char* key, const std::string& where, std::string& out) {
    if (!j.contains(key)) return true;
    const Json& v = j.at(key);
    if (!v.is_string()) return fail(where, fmt::format("'{}' must be a string", key));
    out = v.get<std::string>();
    return true;
  }

  // Same absent-key rule as text(): only a JSON true or false is accepted, never 0, 1 or "true".
  bool flag(const Json& j, const char* key, const std::string& where, bool& out) {
    if (!j.contains(key)) return true;
    const Json& v = j.at(key);
    if (!v.is_boolean()) return fail(where, fmt::format("'{}' must be true or false", key));
    out = v.get<bool>();
    return true;
  }

  // Leaves the optional empty when the key is absent, so "not said" stays different from "false";
  // when the key is present the value is checked through flag().
  bool optional_flag(const Json& j, const char* key, const std::string& where, std::optional<bool>& out) {
    if (!j.contains(key)) return true;
    bool b = false;
    if (!flag(j, key, where, b)) return false;
    out = b;
    return true;
  }

  template <class Int>
  bool integer(const Json& j, const char* key, const std::string& where, Int& out) {
    if (!j.contains(key)) return true;
    const Json& v = j.at(key);
    // A JSON float such as 1.5 is not an integer here and is not a string either, so it falls
    // through to the error at the end.
    if (v.is_number_integer()) {
      out = static_cast<Int>(v.get<std::int64_t>());
      return true;
    }
    if (v.is_string()) {
      // Hexadecimal handles such as "0x30142".
      const std::string s = v.get<std::string>();
      try {
        std::size_t used = 0;
        // Base 0 lets stoll pick the base from the prefix: "0x30142" is read as hex, "010" as
        // octal 8, and "42" as decimal.
        long long value = std::stoll(s, &used, 0);
        // The whole string must be consumed, so "0x1F" passes (4 of 4 characters) but "12ab" fails
        // (2 of 4). Strings with no digits, or values out of range, make stoll throw, which is
        // caught and also ends in the error below.
        if (used == s.size()) {
          out = static_cast<Int>(value);
          return true;
        }
      } catch (const std::exception&) {
      }
    }
    return fail(where, fmt::format("'{}' must be an integer", key));
  }

  template <class Duration>
  bool milliseconds(const Json& j, const char* key, const std::string& where, Duration& out) {
    if (!j.contains(key)) return true;
    std::int64_t ms = 0;
    if (!integer(j, key, where, ms)) return false;
    if (ms < 0) return fail(where, fmt::format("'{}' must not be negative", key));
    out = std::chrono::duration_cast<Duration>(std::chrono::milliseconds(ms));
    return true;
  }

  // A faults list replaces the whole list already in out, including faults inherited from a base
  // scenario; it does not add to it.
  bool faults(const Json& list, std::vector<Fault>& out) {
    if (!list.is_array()) return fail("", "'faults' must be an array");
    out.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string at = fmt::format("faults[{}]", i);
      if (!only(list[i], at, {"call", "hresult", "description", "first", "count", "element", "screen", "inserted"})) {
        return false;
      }
      Fault f;
      // element and screen go to locals first, so the fields on the fault are assigned only when
      // the key is actually present (see below).
      std::string element, screen_id;
      if (!text(list[i], "call", at, f.call) || !integer(list[i], "hresult", at, f.hresult) ||
          !integer(list[i], "first", at, f.first) || !integer(list[i], "count", at, f.count) ||
          !text(list[i], "element", at, element) || !text(list[i], "screen", at, screen_id) ||
          !integer(list[i], "inserted", at, f.inserted)) {
        return false;
      }
      if (f.call.empty()) return fail(at, "'call' is missing");
      // A 'first' that ends up 0, whether it was given as 0 or left at the Fault default, is
      // rejected, because counting starts at 1.
      if (f.first == 0) return fail(at, "'first' counts from 1");
      // description is read apart from the chain above, so f.description is assigned only when the
      // member exists.
      if (list[i].contains("description")) {
        std::string d;
        if (!text(list[i], "description", at, d)) return false;
        f.description = d;
      }
      if (list[i].contains("element")) f.element_name = element;
      if (list[i].contains("screen")) f.screen = screen_id;
      out.push_back(std::move(f));
    }
    return true;
  }

  // Like faults(), this replaces any events already in out. 'do' is required in effect: when it is
  // absent, kind stays empty and ends in the unknown-'do' error.
  bool events(const Json& list, std::vector<WorldEvent>& out) {
    if (!list.is_array()) return fail("", "'events' must be an array");
    out.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string at = fmt::format("events[{}]", i);
      if (!only(list[i], at, {"do", "atMs", "onScreen", "afterMs", "afterInputs", "window"})) return false;
      WorldEvent e;
      std::string kind;
      if (!text(list[i], "do", at, kind) || !text(list[i], "onScreen", at, e.on_screen) ||
          !milliseconds(list[i], "afterMs", at, e.after) || !integer(list[i], "afterInputs", at, e.after_inputs) ||
          !integer(list[i], "window", at, e.window)) {
        return false;
      }
      // at is set only when 'atMs' is present, so an event without it keeps the WorldEvent
      // default.
      if (list[i].contains("atMs")) {
        std::chrono::milliseconds when{0};
        if (!milliseconds(list[i], "atMs", at, when)) return false;
        e.at = when;
      }
      if (kind == "quit") {
        e.kind = WorldEvent::Kind::Quit;
      } else if (kind == "userActivates") {
        e.kind = WorldEvent::Kind::UserActivates;
      } else if (kind == "minimize") {
        e.kind = WorldEvent::Kind::Minimize;
      } else if (kind == "openAssistant") {
        e.kind = WorldEvent::Kind::OpenAssistant;
      } else {
        return fail(at, fmt::format("unknown 'do' '{}' (quit, userActivates, minimize, openAssistant)", kind));
      }
      out.push_back(std::move(e));
    }
    return true;
  }

  // A present array replaces out completely, so an empty array clears a list inherited from a
  // base; an absent key keeps it.
  bool strings(const Json& j, const char* key, const std::string& where, std::vector<std::string>& out) {
    if (!j.contains(key)) return true;
    const Json& v = j.at(key);
    if (!v.is_array()) return fail(where, fmt::format("'{}' must be an array of strings", key));
    out.clear();
    for (const Json& e : v) {
      if (!e.is_string()) return fail(where, fmt::format("'{}' must be an array of strings", key));
      out.push_back(e.get<std::string>());
    }
    return true;
  }

  // Each element becomes one char16_t unchanged, with no pairing check, so [72, 105] gives u"Hi"
  // and a lone surrogate value passes as it stands. Values outside 0..0xFFFF or non-integers fail.
  bool units(const Json& j, const char* key, const std::string& where, std::optional<std::u16string>& out) {
    if (!j.contains(key)) return true;
    const Json& v = j.at(key);
    if (!v.is_array()) return fail(where, fmt::format("'{}' must be an array of UTF-16 code units", key));
    std::u16string s;
    for (const Json& e : v) {
      if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 0xFFFF) {
        return fail(where, fmt::format("'{}' must be an array of UTF-16 code units", key));
      }
      s.push_back(static_cast<char16_t>(e.get<std::int64_t>()));
    }
    out = std::move(s);
    return true;
  }

  // Needs exactly four integers in left, top, right, bottom order. Their relative order is not
  // checked, and each is cast to int32.
  bool rect(const Json& j, const char* key, const std::string& where, std::optional<Rect>& out) {
    if (!j.contains(key)) return true;
    const Json& v = j.at(key);
    if (!v.is_array() || v.size() != 4) return fail(where, fmt::format("'{}' must be [left, top, right, bottom]", key));
    std::int32_t n[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!v[i].is_number_integer()) return fail(where, fmt::format("'{}' must be [left, top, right, bottom]", key));
      n[i] = static_cast<std::int32_t>(v[i].get<std::int64_t>());
    }
    out = Rect{n[0], n[1], n[2], n[3]};
    return true;
  }

  bool control_type(const Json& v, const std::string& where, ControlType& out) {
    // A numeric id is cast straight to ControlType without any check against the known range.
    if (v.is_number_integer()) {
      out = static_cast<ControlType>(static_cast<std::int32_t>(v.get<std::int64_t>()));
      return true;
    }
    if (!v.is_string()) return fail(where, "'type' must be a control type name or id");
    // Matching is done on both sides after ascii_lower. The short aliases are tried before the
    // full type names, so "heading" becomes ControlType::Text.
    std::string name = ascii_lower(v.get<std::string>());
    static const std::pair<const char*, ControlType> kAliases[] = {
        {"combo", ControlType::ComboBox}, {"link", ControlType::Hyperlink}, {"radio", ControlType::RadioButton},
        {"heading", ControlType::Text}};
    for (const auto& [alias, id] : kAliases) {
      if (name == alias) {
        out = id;
        return true;
      }
    }
    // The type's own name in any case ("CheckBox", "checkbox").
    for (auto id = std::to_underlying(kFirstControlType); id <= std::to_underlying(kLastControlType); ++id) {
      if (ascii_lower(control_type_name(static_cast<ControlType>(id))) == name) {
        out = static_cast<ControlType>(id);
        return true;
      }
    }
    return fail(where, fmt::format("unknown control type '{}'", v.get<std::string>()));
  }

  bool variant(const Json& v, const std::string& where, Variant& out) {
    if (v.is_number_integer()) {
      // A bare integer is an offset from kHeadingLevel_None: 0 stores kHeadingLevel_None itself, 2
      // stores kHeadingLevel_None + 2.
      out = static_cast<std::int32_t>(kHeadingLevel_None + v.get<std::int64_t>());
      return true;
    }
    if (v.is_string() && v.get<std::string>() == "empty") {
      out = VariantEmpty{};
      return true;
    }
    // Typed forms must have exactly one member. {"i4": "3"} fails because the value has the wrong
    // JSON type, and any other single key falls through to the error.
    if (v.is_object() && v.size() == 1) {
      if (v.contains("i4") && v.at("i4").is_number_integer()) {
        out = static_cast<std::int32_t>(v.at("i4").get<std::int64_t>());
        return true;
      }
      if (v.contains("bstr") && v.at("bstr").is_string()) {
        out = text::utf8_to_utf16(v.at("bstr").get<std::string>());
        return true;
      }
      if (v.contains("bool") && v.at("bool").is_boolean()) {
        out = v.at("bool").get<bool>();
        return true;
      }
      if (v.contains("vt") && v.at("vt").is_number_integer()) {
        out = VariantOther{static_cast<std::uint16_t>(v.at("vt").get<std::int64_t>())};
        return true;
      }
    }
    return fail(where, "'headingLevel' must be a level, \"empty\", or one of {\"i4\"}, {\"bstr\"}, {\"bool\"}, {\"vt\"}");
  }

  // Appends to out without clearing it, unlike faults and events. Each condition needs a 'control'
  // or an 'automationId'; the others are optional. Paths read like
  // "screens[0].transitions[1].when[0]".
  bool conditions(const Json& j, const std::string& where, std::vector<Condition>& out) {
    if (!j.contains("when")) return true;
    const Json& v = j.at("when");
    if (!v.is_array()) return fail(where, "'when' must be an array");
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::string at = fmt::format("{}.when[{}]", where, i);
      const Json& c = v[i];
      if (!only(c, at, {"control", "automationId", "screen", "checked", "value"})) return false;
      Condition cond;
      if (!text(c, "control", at, cond.control) || !text(c, "automationId", at, cond.automation_id) ||
          !text(c, "screen", at, cond.screen) || !optional_flag(c, "checked", at, cond.checked)) {
        return false;
      }
      if (c.contains("value")) {
        std::string value;
        if (!text(c, "value", at, value)) return false;
        cond.value = value;
      }
      if (cond.control.empty() && cond.automation_id.empty()) return fail(at, "'control' is missing");
      out.push_back(std::move(cond));
    }
    return true;
  }

  // Reads one control and, recursively, its children. screen is passed down unchanged, so a 'to'
  // or 'when' on a nested child adds its transition to the enclosing screen, not to the child.
  bool control(const Json& j, const std::string& where, Control& c, Screen* screen) {
    if (!only(j, where,
              {"type", "name", "nameUnits", "automationId", "className", "localizedType", "ariaRole", "headingLevel",
               "bounds", "boundsUnreadable", "value", "placeholder", "options", "checked", "indeterminate", "group",
               "format", "dropsFirstPaste", "invoke", "valuePattern", "toggle", "focusable", "children", "to",
               "when", "enabled", "optionsInTree", "optionsInPopup", "appearsAfterCommit"})) {
      return false;
    }
    // 'type' is the only member every control must have.
    if (!j.contains("type")) return fail(where, "'type' is missing");
    if (!control_type(j.at("type"), where, c.control_type)) return false;
    std::string localized;
    // Presence is recorded before reading so that localized_control_type is assigned only for a
    // control that gives it.
    bool has_localized = j.contains("localizedType");
    if (!text(j, "name", where, c.name) || !units(j, "nameUnits", where, c.raw_name) ||
        !text(j, "automationId", where, c.automation_id) || !text(j, "className", where, c.class_name) ||
        !text(j, "localizedType", where, localized) || !text(j, "ariaRole", where, c.aria_role) ||
        !rect(j, "bounds", where, c.bounds) || !flag(j, "boundsUnreadable", where, c.bounds_unreadable) ||
        !text(j, "value", where, c.value) || !text(j, "placeholder", where, c.value) ||
        !strings(j, "options", where, c.options) || !flag(j, "checked", where, c.checked) ||
        !flag(j, "indeterminate", where, c.indeterminate) || !text(j, "group", where, c.group) ||
        !flag(j, "dropsFirstPaste", where, c.drops_first_paste) || !flag(j, "enabled", where, c.enabled) ||
        !flag(j, "optionsInTree", where, c.options_in_tree) || !flag(j, "optionsInPopup", where, c.options_in_popup) ||
        !text(j, "appearsAfterCommit", where, c.appears_after_commit) ||
        !optional_flag(j, "invoke", where, c.invoke_pattern) ||
        !optional_flag(j, "valuePattern", where, c.value_pattern) ||
        !optional_flag(j, "toggle", where, c.toggle_pattern) || !optional_flag(j, "focusable", where, c.focusable)) {
      return false;
    }
    if (has_localized) c.localized_control_type = localized;
    if (j.contains("headingLevel") && !variant(j.at("headingLevel"), where, c.heading_level)) return false;
    // A combo box with neither 'value' nor 'placeholder' shows "Select" as its value.
    if (c.control_type == ControlType::ComboBox && !j.contains("value") && !j.contains("placeholder")) {
      c.value = "Select";
    }
    if (j.contains("format")) {
      std::string f;
      if (!text(j, "format", where, f)) return false;
      if (f == "plain") {
        c.format = FieldFormat::Plain;
      } else if (f == "amount") {
        c.format = FieldFormat::Amount;
      } else if (f == "date") {
        c.format = FieldFormat::Date;
      } else if (f == "integer") {
        c.format = FieldFormat::Integer;
      } else {
        return fail(where, fmt::format("unknown format '{}' (plain, amount, date, integer)", f));
      }
    }
    // Children are parsed depth-first, in array order; the first bad child stops the whole read.
    if (j.contains("children")) {
      const Json& kids = j.at("children");
      if (!kids.is_array()) return fail(where, "'children' must be an array");
      for (std::size_t i = 0; i < kids.size(); ++i) {
        Control child;
        if (!control(kids[i], fmt::format("{}.children[{}]", where, i), child, screen)) return false;
        c.children.push_back(std::move(child));
      }
    }
    // 'to' or 'when' on a control is shorthand for a screen transition keyed by this control's
    // name, the one read above, not by its automationId. 'when' without 'to' is refused.
    if (j.contains("to") || j.contains("when")) {
      Transition t;
      t.control = c.name;
      if (!text(j, "to", where, t.to) || !conditions(j, where, t.when)) return false;
      if (t.to.empty()) return fail(where, "'when' needs 'to'");
      if (screen == nullptr) return fail(where, "'to' is only allowed on screen controls");
      screen->transitions.push_back(std::move(t));
    }
    return true;
  }

  // Also used to patch a screen taken from a base scenario: every member not given keeps the value
  // s already has, which is why delay starts from the current appear_delay.
  bool screen(const Json& j, const std::string& where, Screen& s) {
    if (!only(j, where,
              {"id", "heading", "like", "controls", "transitions", "appearDelayMs", "loadingText", "ignoredClicks",
               "changesAfterMs", "changesTo", "changesAfterInputs", "changesOnInputTo", "resetsEntries",
               "opensAssistant", "changesAfterFindAlls", "screenReaderText", "focusedField"})) {
      return false;
    }
    std::int64_t delay = s.appear_delay.count();
    if (!text(j, "id", where, s.id) || !text(j, "heading", where, s.heading) || !text(j, "like", where, s.like) ||
        !integer(j, "appearDelayMs", where, delay) || !text(j, "loadingText", where, s.loading_text) ||
        !integer(j, "ignoredClicks", where, s.ignored_clicks) || !text(j, "changesTo", where, s.changes_to) ||
        !integer(j, "changesAfterInputs", where, s.changes_after_inputs) ||
        !text(j, "changesOnInputTo", where, s.changes_on_input_to) ||
        !flag(j, "resetsEntries", where, s.resets_entries) || !flag(j, "opensAssistant", where, s.opens_assistant) ||
        !integer(j, "changesAfterFindAlls", where, s.changes_after_find_alls) ||
        !text(j, "screenReaderText", where, s.screen_reader_text) ||
        !text(j, "focusedField", where, s.focused_field)) {
      return false;
    }
    // For a patch, the id is already set from the base, so this check only bites on new screens or
    // an explicit empty id.
    if (s.id.empty()) return fail(where, "'id' is missing");
    s.appear_delay = std::chrono::milliseconds(delay);
    // changes_after is assigned only when the member is present, leaving any earlier value alone
    // otherwise.
    if (j.contains("changesAfterMs")) {
      std::int64_t after = 0;
      if (!integer(j, "changesAfterMs", where, after)) return false;
      s.changes_after = std::chrono::milliseconds(after);
    }
    // Given controls replace the screen's controls and transitions (a screen patched
    // over a base scenario); given transitions replace its transitions.
    if (j.contains("controls") || j.contains("transitions")) s.transitions.clear();
    if (j.contains("controls")) {
      const Json& list = j.at("controls");
      if (!list.is_array()) return fail(where, "'controls' must be an array");
      // Controls are parsed after the transitions are cleared, so any transitions created by
      // 'to'/'when' on these controls survive. Transitions from the 'transitions' list below come
      // after them.
      s.controls.clear();
      for (std::size_t i = 0; i < list.size(); ++i) {
        Control c;
        if (!control(list[i], fmt::format("{}.controls[{}]", where, i), c, &s)) return false;
        s.controls.push_back(std::move(c));
      }
    }
    if (j.contains("transitions")) {
      const Json& list = j.at("transitions");
      if (!list.is_array()) return fail(where, "'transitions' must be an array");
      for (std::size_t i = 0; i < list.size(); ++i) {
        std::string at = fmt::format("{}.transitions[{}]", where, i);
        if (!only(list[i], at, {"control", "to", "when"})) return false;
        Transition t;
        if (!text(list[i], "control", at, t.control) || !text(list[i], "to", at, t.to) ||
            !conditions(list[i], at, t.when)) {
          return false;
        }
        // Unlike control shorthand, an explicit transition must name both its control and its
        // target.
        if (t.control.empty() || t.to.empty()) return fail(at, "'control' and 'to' are required");
        s.transitions.push_back(std::move(t));
      }
    }
    return true;
  }

  // Builds a scenario in layers: a 'base' is loaded first into the same out, then this object's
  // members overwrite or patch it. Lists such as processes, windows, faults and events are
  // replaced when given, while screens are patched by id.
  bool scenario(const Json& j, Scenario& out, int depth = 0) {
    if (!only(j, "",
              {"name", "base", "processes", "windows", "foreground", "screenSize", "executablePath", "wallClock",
               "startScreen", "screens", "assistant", "chrome", "dateLine", "guide", "description", "ownPid",
               "foregroundRules", "frameButtonsAct", "clampPointer", "inputLatencyMs", "invokeLatencyMs",
               "uiaCallCostMs", "displayScale", "dpiAware", "restoreDelayMs", "clipToDocument", "faults",
               "events", "monitors", "dropsTypeAhead"})) {
      return false;
    }
    if (j.contains("base")) {
      std::string base;
      if (!text(j, "base", "", base)) return false;
      auto base_json = builtin_scenario_json(base);
      if (!base_json) return fail("", fmt::format("unknown base scenario '{}'", base));
      // The unknown-name check runs first, then depth. Levels 0 through 9 may load a further base;
      // a base named at depth 9 fails, which also stops a base chain that leads back into itself.
      if (depth > 8) return fail("", "base scenarios nest too deeply");
      // A parse error in a built-in scenario throws here; scenario_from_json turns that into an
      // "unreadable scenario" message.
      Json b = Json::parse(base_json->begin(), base_json->end());
      if (!scenario(b, out, depth + 1)) return false;
    }
    // These run after the base is loaded, so any member given here overrides the base's value and
    // any member left out keeps it.
    if (!text(j, "name", "", out.name) || !text(j, "startScreen", "", out.start_screen) ||
        !flag(j, "chrome", "", out.chrome) || !text(j, "dateLine", "", out.date_line) ||
        !integer(j, "foreground", "", out.foreground) || !integer(j, "ownPid", "", out.own_pid) ||
        !flag(j, "foregroundRules", "", out.foreground_rules) || !flag(j, "frameButtonsAct", "", out.frame_buttons_act) ||
        !flag(j, "clampPointer", "", out.clamp_pointer) || !flag(j, "dpiAware", "", out.dpi_aware) ||
        !flag(j, "clipToDocument", "", out.clip_to_document) ||
        !flag(j, "dropsTypeAhead", "", out.drops_type_ahead) ||
        !milliseconds(j, "inputLatencyMs", "", out.input_latency) ||
        !milliseconds(j, "invokeLatencyMs", "", out.invoke_latency) ||
        !milliseconds(j, "restoreDelayMs", "", out.restore_delay)) {
      return false;
    }
    if (j.contains("uiaCallCostMs")) {
      const Json& v = j.at("uiaCallCostMs");
      if (!v.is_number() || v.get<double>() < 0) return fail("", "'uiaCallCostMs' must be a number of milliseconds");
      // Milliseconds given as a fraction are rounded to the nearest microsecond: 0.0015 becomes
      // 1.5 + 0.5 = 2 µs, and 0.25 becomes 250.5, truncated to 250 µs.
      out.uia_call_cost = std::chrono::microseconds(static_cast<std::int64_t>(v.get<double>() * 1000 + 0.5));
    }
    if (j.contains("displayScale")) {
      const Json& v = j.at("displayScale");
      if (!v.is_number() || v.get<double>() <= 0) return fail("", "'displayScale' must be a positive number");
      out.display_scale = v.get<double>();
    }
    if (j.contains("faults") && !faults(j.at("faults"), out.faults)) return false;
    if (j.contains("events") && !events(j.at("events"), out.events)) return false;
    // 'description' is only type-checked here; its text is not stored in the scenario.
    if (j.contains("description") && !j.at("description").is_string()) {
      return fail("", "'description' must be a string");
    }
    if (j.contains("processes")) {
      const Json& list = j.at("processes");
      if (!list.is_array()) return fail("", "'processes' must be an array");
      out.processes.clear();
      for (std::size_t i = 0; i < list.size(); ++i) {
        std::string at = fmt::format("processes[{}]", i);
        if (!only(list[i], at, {"pid", "exe", "exeUnits"})) return false;
        Process p;
        std::string exe;
        std::optional<std::u16string> raw;
        if (!integer(list[i], "pid", at, p.pid) || !text(list[i], "exe", at, exe) ||
            !units(list[i], "exeUnits", at, raw)) {
          return false;
        }
        // 'exeUnits' takes precedence over 'exe' when both are given, so a file name that cannot
        // be written as UTF-8 can still be given unit by unit.
        p.exe_file = raw ? *raw : text::utf8_to_utf16(exe);
        out.processes.push_back(std::move(p));
      }
    }
    if (j.contains("windows")) {
      const Json& list = j.at("windows");
      if (!list.is_array()) return fail("", "'windows' must be an array");
      out.windows.clear();
      for (std::size_t i = 0; i < list.size(); ++i) {
        std::string at = fmt::format("windows[{}]", i);
        if (!only(list[i], at, {"hwnd", "pid", "title", "visible", "minimized", "bounds", "program", "topmost",
                                "modalFor"})) {
          return false;
        }
        Window w;
        std::optional<Rect> bounds;
        if (!integer(list[i], "hwnd", at, w.hwnd) || !integer(list[i], "pid", at, w.pid) ||
            !text(list[i], "title", at, w.title) || !flag(list[i], "visible", at, w.visible) ||
            !flag(list[i], "minimized", at, w.minimized) || !rect(list[i], "bounds", at, bounds) ||
            !flag(list[i], "program", at, w.program) || !flag(list[i], "topmost", at, w.topmost) ||
            !integer(list[i], "modalFor", at, w.modal_for)) {
          return false;
        }
        // bounds is assigned only when given, otherwise the Window default stays.
        if (bounds) w.bounds = *bounds;
        out.windows.push_back(std::move(w));
      }
    }
    if (j.contains("monitors")) {
      const Json& list = j.at("monitors");
      if (!list.is_array()) return fail("", "'monitors' must be an array");
      out.monitors.clear();
      for (std::size_t i = 0; i < list.size(); ++i) {
        std::string at = fmt::format("monitors[{}]", i);
        if (!only(list[i], at, {"bounds", "scale"})) return false;
        Monitor m;
        std::optional<Rect> bounds;
        if (!rect(list[i], "bounds", at, bounds)) return false;
        // Each monitor must give 'bounds'. 'scale', when present, must be positive.
        if (!bounds) return fail(at, "'bounds' is required");
        m.bounds = *bounds;
        if (list[i].contains("scale")) {
          const Json& v = list[i].at("scale");
          if (!v.is_number() || v.get<double>() <= 0) return fail(at, "'scale' must be a positive number");
          m.scale = v.get<double>();
        }
        out.monitors.push_back(m);
      }
    }
    if (j.contains("screenSize")) {
      const Json& size = j.at("screenSize");
      // Width and height are each optional; a missing one keeps its earlier value.
      if (!only(size, "screenSize", {"width", "height"}) || !integer(size, "width", "screenSize", out.screen_width) ||
          !integer(size, "height", "screenSize", out.screen_height)) {
        return false;
      }
    }
    if (j.contains("executablePath")) {
      const Json& p = j.at("executablePath");
      // An explicit null removes a path inherited from a base, which an absent member would keep.
      if (p.is_null()) {
        out.executable_path.reset();
      } else if (p.is_string()) {
        out.executable_path = std::filesystem::path(p.get<std::string>());
      } else {
        return fail("", "'executablePath' must be a string or null");
      }
    }
    if (j.contains("wallClock")) {
      const Json& w = j.at("wallClock");
      if (!w.is_number()) return fail("", "'wallClock' must be seconds since 1970");
      // Seconds may be fractional: 1.5 gives 1,500,000,000 ns. Negative values are not refused.
      out.wall_clock_start = std::chrono::nanoseconds(static_cast<std::int64_t>(w.get<double>() * 1e9));
    }
    if (j.contains("assistant")) {
      const Json& a = j.at("assistant");
      if (!only(a, "assistant", {"openAtStart", "closeInvoke", "closeBounds", "texts"}) ||
          !flag(a, "openAtStart", "assistant", out.assistant.open_at_start) ||
          !flag(a, "closeInvoke", "assistant", out.assistant.close_invoke) ||
          !flag(a, "closeBounds", "assistant", out.assistant.close_bounds) ||
          !strings(a, "texts", "assistant", out.assistant.texts)) {
        return false;
      }
    }
    if (j.contains("screens")) {
      const Json& list = j.at("screens");
      if (!list.is_array()) return fail("", "'screens' must be an array");
      // Only screens that existed before this list are candidates for patching, so two entries
      // with the same new id inside one list are both appended.
      const std::size_t from_base = out.screens.size();
      for (std::size_t i = 0; i < list.size(); ++i) {
        // A screen whose id the base scenario has patches that screen.
        Screen* existing = nullptr;
        if (list[i].is_object() && list[i].contains("id") && list[i].at("id").is_string()) {
          for (std::size_t k = 0; k < from_base; ++k) {
            // If several base screens share an id, the last one matching is the one patched.
            if (out.screens[k].id == list[i].at("id").get<std::string>()) existing = &out.screens[k];
          }
        }
        // The pointer is used before any push_back in this iteration and is found again in each
        // pass, so vector growth never leaves it dangling.
        if (existing != nullptr) {
          if (!screen(list[i], fmt::format("screens[{}]", i), *existing)) return false;
          continue;
        }
        Screen s;
        if (!screen(list[i], fmt::format("screens[{}]", i), s)) return false;
        out.screens.push_back(std::move(s));
      }
    }
    if (j.contains("guide")) {
      if (!j.at("guide").is_object()) return fail("", "'guide' must be an object");
      // The guide is kept as text, indented by two spaces, and replaces any guide from a base as a
      // whole.
      out.guide_json = j.at("guide").dump(2);
    }
    return true;
  }
};

}  // namespace

// Returns a finished Scenario, or a single error string. The possible errors are JSON syntax
// errors, exceptions thrown during reading, the Reader's first recorded failure, or a failure from
// check_scenario, which runs only after a full read succeeds.
std::expected<Scenario, std::string> scenario_from_json(std::string_view json) {
  Json j;
  try {
    j = Json::parse(json.begin(), json.end());
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("invalid JSON: {}", e.what()));
  }
  Scenario out;
  Reader reader;
  bool ok = false;
  // Reader methods can still throw, for example from parsing a built-in base scenario; the
  // exception is reported as an error string and does not escape to the caller.
  try {
    ok = reader.scenario(j, out);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("unreadable scenario: {}", e.what()));
  }
  if (!ok) return std::unexpected(reader.error);
  if (auto checked = check_scenario(out); !checked) return std::unexpected(checked.error());
  return out;
}

// Reads the whole file as raw bytes and passes them to scenario_from_json. Every error except the
// open failure is prefixed with the path, for example "a.json: faults[0]: 'call' is missing".
std::expected<Scenario, std::string> load_scenario_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open scenario file '{}'", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  auto scenario = scenario_from_json(text.str());
  if (!scenario) return std::unexpected(fmt::format("{}: {}", path.string(), scenario.error()));
  return scenario;
}

}  // namespace tally::platform::sim
