#include "automation/windows_driver/values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.h"

namespace tally::driver {
namespace {

using guide::Action;
using guide::ActionType;

Action typed(std::optional<std::string> label, std::optional<std::string> value) {
  Action action;
  action.type = ActionType::Type;
  action.field_label = std::move(label);
  action.value = std::move(value);
  return action;
}

struct PrepareCase {
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::string expected;
};

class PrepareValue : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareValue, AppliesCharacterAndLabelRules) {
  const PrepareCase& c = GetParam();
  EXPECT_EQ(prepare_value(typed(c.label, c.value)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareValue,
    testing::Values(
        PrepareCase{"Fair market value of the items", "$1,250.00", "$1,250.00"},
        PrepareCase{"Description", "$1,250.00", "1,250.00"},
        PrepareCase{"PURCHASE PRICE", "40", "$40"},
        PrepareCase{"Amount", std::nullopt, "$"},
        PrepareCase{"Amount", "", "$"},
        PrepareCase{"Description", std::nullopt, ""},
        PrepareCase{std::nullopt, "plain", "plain"},
        PrepareCase{"Date of donation", "12/25/2024", "12252024"},
        PrepareCase{"Date", "12/25/2024", "12/25/2024"},
        // Both keyword lists: the "$" first, then the slashes go.
        PrepareCase{"Date acquired and cost basis", "1/2", "$12"},
        PrepareCase{"Item", "50\u00a2 coupons", "50 cents coupons"},
        PrepareCase{"Item", "#5 A+B ~approx", "5 AB approx"},
        PrepareCase{"Item", "Tom\u2019s shoes\u2026", "Tom's shoes..."},
        PrepareCase{"Item", "Caf\u00e9", "Caf\u00e9"},
        PrepareCase{"Item", "3\u00d74 coats \u2013 used", "3x4 coats - used"},
        PrepareCase{"Item", "\u201cquoted\u201d \"too\"", "quoted too"},
        PrepareCase{"Item", "a\tb\nc\rd", "abcd"},
        // No-break space, copyright, registered, trade mark, beyond Latin-1, emoji.
        PrepareCase{"Item", "A\u00a0B\u00a9\u00ae\u2122\u0100\U0001F600", "AB"},
        PrepareCase{"Item", "\u2018x\u2019\u2014y", "'x'-y"},
        PrepareCase{"Item", "\u00bf\u00c0\u00ff", "\u00c0\u00ff"}),
    [](const auto& p) { return test_support::case_name_of(p.param.label, p.param.value); });

struct SelectCase {
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::string expected;
};

class ResolveSelectValue : public testing::TestWithParam<SelectCase> {};

TEST_P(ResolveSelectValue, MapsStatesOnlyForTheStateLabel) {
  const SelectCase& c = GetParam();
  Action action = typed(c.label, c.value);
  action.type = ActionType::Select;
  EXPECT_EQ(resolve_select_value(action), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveSelectValue,
                         testing::Values(SelectCase{"State", "ny", "New York"},
                                         SelectCase{"state", "NEW YORK", "New York"},
                                         SelectCase{"STATE", "Dc", "District of Columbia"},
                                         SelectCase{"State", "wy", "Wyoming"},
                                         SelectCase{"State", "al", "Alabama"},
                                         SelectCase{"State of residence", "NY", "NY"},
                                         SelectCase{"State", "N.Y.", "N.Y."},
                                         SelectCase{"State", " NY", " NY"},
                                         SelectCase{"State", std::nullopt, ""},
                                         SelectCase{"Country", "ny", "ny"},
                                         SelectCase{std::nullopt, "ny", "ny"}),
    [](const auto& p) { return test_support::case_name_of(p.param.label, p.param.value); });

struct MatchCase {
  std::string expected;
  std::string shown;
  bool matches;
};

class ValuesMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(ValuesMatch, ComparesNumbersByDigitsAndTextsByContainment) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(values_match(c.expected, c.shown), c.matches) << c.expected << " vs " << c.shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, ValuesMatch,
                         testing::Values(MatchCase{"$25.00", "25", true},
                                         MatchCase{"$25.00", "25.00", true},
                                         MatchCase{"$250.00", "25", true},
                                         MatchCase{"12252024", "12/25/2024", true},
                                         MatchCase{"$25.00", "", false},
                                         MatchCase{"$25.00", "abc", false},
                                         MatchCase{"$25.00", "$", false},
                                         MatchCase{"$25.00", "30", false},
                                         MatchCase{"", "anything", true},
                                         MatchCase{"", "", true},
                                         MatchCase{"Books", "BOOKS and more", true},
                                         MatchCase{"Books and more", "books", true},
                                         MatchCase{"Books", "Bks", false},
                                         MatchCase{"\u00c9COLE", "\u00e9cole", true}),
    [](const auto& p) { return test_support::case_name_of(p.param.expected, "vs", p.param.shown); });

TEST(DigitsAndDots, KeepsOnlyAsciiDigitsAndFullStops) {
  EXPECT_EQ(digits_and_dots("$1,250.00 (approx.)"), "1250.00.");
  EXPECT_EQ(digits_and_dots("\u0661\u0662 abc"), "");  // Arabic-Indic digits are not ASCII
}

}  // namespace
}  // namespace tally::driver
