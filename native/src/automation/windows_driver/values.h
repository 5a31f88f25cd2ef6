// The text rules that turn an action into what is pasted or selected, and decide
// whether what a field shows counts as the value meant.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "guide/guide.h"

namespace tally::driver {

// What a character of a typed value becomes: rows tested in order, the first
// whose range holds the character decides; characters outside every row vanish.
struct ValueCharacterRule {
  char32_t first;
  char32_t last;
  bool keep;                     // the character stands for itself
  std::string_view replacement;  // otherwise it becomes this text (possibly empty)
};

inline constexpr std::array<ValueCharacterRule, 15> VALUE_CHARACTER_RULES = {{
    {U'"', U'$', false, ""},  // quotation mark, number sign, dollar sign
    {U'+', U'+', false, ""},
    {U'~', U'~', false, ""},
    {U' ', U'~', true, ""},
    {U'\u00A2', U'\u00A2', false, " cents"},
    {U'\u00D7', U'\u00D7', false, "x"},
    {U'\u00C0', U'\u00FF', true, ""},
    {U'\u2013', U'\u2014', false, "-"},
    {U'\u2018', U'\u2019', false, "'"},
    {U'\u2026', U'\u2026', false, "..."},
    // Everything else vanishes; the rows below only name the notable cases.
    {U'\0', U'\u001F', false, ""},
    {U'\u007F', U'\u00BF', false, ""},
    {U'\u201C', U'\u201D', false, ""},
    {U'\u2122', U'\u2122', false, ""},
    {U'\u0100', U'\U0010FFFF', false, ""},
}};

// Labels of amount fields (lower case): their value gets a leading "$".
inline constexpr std::array<std::string_view, 9> AMOUNT_LABEL_KEYWORDS = {
    "donation value",   "total cash donations", "cost or other basis",   "fair market value",    "amount",
    "cost basis",       "purchase price",       "total travel expenses", "average trading price",
};

// Labels of date fields (lower case): their value loses every "/".
inline constexpr std::array<std::string_view, 4> DATE_LABEL_KEYWORDS = {
    "date of donation",
    "trip date",
    "date acquired",
    "date you got",
};

struct UsState {
  std::string_view code;
  std::string_view name;
};

inline constexpr std::array<UsState, 51> US_STATES = {{
    {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},
    {"AR", "Arkansas"},       {"CA", "California"},     {"CO", "Colorado"},
    {"CT", "Connecticut"},    {"DE", "Delaware"},       {"DC", "District of Columbia"},
    {"FL", "Florida"},        {"GA", "Georgia"},        {"HI", "Hawaii"},
    {"ID", "Idaho"},          {"IL", "Illinois"},       {"IN", "Indiana"},
    {"IA", "Iowa"},           {"KS", "Kansas"},         {"KY", "Kentucky"},
    {"LA", "Louisiana"},      {"ME", "Maine"},          {"MD", "Maryland"},
    {"MA", "Massachusetts"},  {"MI", "Michigan"},       {"MN", "Minnesota"},
    {"MS", "Mississippi"},    {"MO", "Missouri"},       {"MT", "Montana"},
    {"NE", "Nebraska"},       {"NV", "Nevada"},         {"NH", "New Hampshire"},
    {"NJ", "New Jersey"},     {"NM", "New Mexico"},     {"NY", "New York"},
    {"NC", "North Carolina"}, {"ND", "North Dakota"},   {"OH", "Ohio"},
    {"OK", "Oklahoma"},       {"OR", "Oregon"},         {"PA", "Pennsylvania"},
    {"RI", "Rhode Island"},   {"SC", "South Carolina"}, {"SD", "South Dakota"},
    {"TN", "Tennessee"},      {"TX", "Texas"},          {"UT", "Utah"},
    {"VT", "Vermont"},        {"VA", "Virginia"},       {"WA", "Washington"},
    {"WV", "West Virginia"},  {"WI", "Wisconsin"},      {"WY", "Wyoming"},
}};

// The text to paste for a Type action.
std::string prepare_value(const guide::Action& action);
// The option text for a Select action: a state code or name becomes the full name.
std::string resolve_select_value(const guide::Action& action);
// Whether a shown field value counts as the expected (prepared) one.
bool values_match(std::string_view expected, std::string_view shown);
// The ASCII digits and full stops of the text, in order.
std::string digits_and_dots(std::string_view text);

}  // namespace tally::driver
