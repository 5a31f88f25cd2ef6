#include "support/case_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tally::test_support {
namespace {

TEST(CaseName, KeepsLettersAndDigitsAndSpellsEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"a date line is never a heading", "a_date_line_is_never_a_heading"},
      {"- SELECT -", "SELECT"},
      {"$25.00", "25_00"},
      {"", "empty"},
      // Nothing to keep: the bytes, so that "$" and "" do not share a name.
      {"$", "x24"},
      {"Caf\u00e9 \U0001F600", "Caf_U00E9_U1F600"},
      {"a\xff" "b", "a_XFF_b"},
      {"\xe2\x82", "XE2_X82"},  // a sequence cut short
  };
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(case_name(text), name) << text;
  }
}

TEST(CaseName, JoinsPartsOfAnyKind) {
  EXPECT_EQ(case_name_of("State", std::optional<std::string>{}, std::optional<std::string>{"ny"}, -10, 7u, true),
            "State_none_ny_minus10_7_yes");
}

}  // namespace
}  // namespace tally::test_support
