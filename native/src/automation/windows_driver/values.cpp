#include "automation/windows_driver/values.h"

#include <algorithm>

#include "text/case.h"
#include "text/utf.h"

namespace tally::driver {

namespace {

void apply_character_rules(char32_t c, std::string& out) {
  for (const ValueCharacterRule& rule : VALUE_CHARACTER_RULES) {
    if (c >= rule.first && c <= rule.last) {
      if (rule.keep) {
        text::append_utf8(out, c);
      } else {
        out += rule.replacement;
      }
      return;
    }
  }
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text::contains(haystack, needle); });
}

// Both texts lower-cased; either contains the other.
bool contain_each_other_ignoring_case(std::string_view a, std::string_view b) {
  const std::string la = text::to_lower(a);
  const std::string lb = text::to_lower(b);
  return text::contains(la, lb) || text::contains(lb, la);
}

}  // namespace

std::string prepare_value(const guide::Action& action) {
  std::string value = action.value.value_or("");
  if (!text::is_valid_utf8(value)) {
    value = text::utf16_to_utf8(text::utf8_to_utf16(value));
  }
  std::string prepared;
  prepared.reserve(value.size() + 1);
  for (std::size_t pos = 0; pos < value.size();) {
    apply_character_rules(text::next_code_point(value, pos), prepared);
  }

  const std::string label = text::to_lower(action.field_label.value_or(""));
  if (contains_any(label, AMOUNT_LABEL_KEYWORDS)) {
    prepared.insert(prepared.begin(), '$');
  }
  if (contains_any(label, DATE_LABEL_KEYWORDS)) {
    std::erase(prepared, '/');
  }
  return prepared;
}

std::string resolve_select_value(const guide::Action& action) {
  std::string value = action.value.value_or("");
  if (text::to_lower(action.field_label.value_or("")) != "state") {
    return value;
  }
  const std::string upper = text::to_upper(value);
  const std::string lower = text::to_lower(value);
  for (const UsState& state : US_STATES) {
    if (upper == state.code || lower == text::to_lower(state.name)) {
      return std::string(state.name);
    }
  }
  return value;
}

std::string digits_and_dots(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') {
      kept.push_back(c);
    }
  }
  return kept;
}

bool values_match(std::string_view expected, std::string_view shown) {
  if (shown.empty() && !expected.empty()) {
    return false;
  }
  const std::string expected_number = digits_and_dots(expected);
  if (!expected_number.empty()) {
    const std::string shown_number = digits_and_dots(shown);
    if (shown_number.empty()) {
      return false;
    }
    return text::contains(shown_number, expected_number) || text::contains(expected_number, shown_number);
  }
  return contain_each_other_ignoring_case(expected, shown);
}

}  // namespace tally::driver
