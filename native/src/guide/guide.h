// The guide document: which charities to enter, the interview screens of each and
// the actions to perform on every screen. A Guide is one self-contained value; the
// run only reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tally::guide {

enum class ActionType { Type = 0, Click = 1, Select = 2, Check = 3, Uncheck = 4, Radio = 5 };

struct Action {
  ActionType type = ActionType::Type;
  std::optional<std::string> field_label;  // "fieldLabel"
  std::optional<std::string> value;        // "value"
  std::optional<std::string> target;       // "target"
  friend bool operator==(const Action&, const Action&) = default;
};

struct Screen {
  std::string screen_name;  // "screenName"
  std::vector<Action> actions;
  std::optional<std::string> notes;
  friend bool operator==(const Screen&, const Screen&) = default;
};

struct Charity {
  std::string charity_name;  // "charityName"
  std::optional<std::string> charity_id;  // "charityId"
  std::vector<Screen> screens;
  friend bool operator==(const Charity&, const Charity&) = default;
};

struct Guide {
  std::string version;
  std::uint32_t year = 0;
  std::string generated_at;          // "generatedAt"
  std::uint64_t total_charities = 0;  // "totalCharities"
  std::uint64_t total_screens = 0;    // "totalScreens"
  double total_value = 0.0;           // "totalValue"
  std::vector<Charity> charities;
  friend bool operator==(const Guide&, const Guide&) = default;
};

// "type", "click", "select", "check", "uncheck", "radio".
std::string_view action_type_spelling(ActionType type);
// "Type", "Click", "Select", "Check", "Uncheck", "Radio".
std::string_view action_type_debug_name(ActionType type);
// The kind whose spelling equals `name` byte for byte, else "unknown variant `{name}`,
// expected one of `type`, `click`, `select`, `check`, `uncheck`, `radio`".
std::expected<ActionType, std::string> action_type_from_name(std::string_view name);

// Reads a guide text; the error is the reader's message with " at line {} column {}".
std::expected<Guide, std::string> guide_from_json(std::string_view text);

// The compact JSON text of the Guide, every key in declared order.
std::string guide_to_json(const Guide& guide);

}  // namespace tally::guide
