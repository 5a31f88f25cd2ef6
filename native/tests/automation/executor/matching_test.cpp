#include <gtest/gtest.h>

#include <string>

#include "automation/executor/screens.h"

namespace tally::executor {
namespace {

struct MatchCase {
  std::string a;
  std::string b;
  bool expected;
};

TEST(HeadingsMatch, ContainmentPrefixAndEmptyTexts) {
  const std::string long_a = "Tell us about your cash donations to Red Cross";
  const std::string long_b = "Tell us about your cash donations to Goodwill";  // same first 30 bytes
  const MatchCase cases[] = {
      {"Your charities and donations", "your CHARITIES and donations - 2024", true},
      {"your CHARITIES and donations - 2024", "Your charities and donations", true},
      {"Tell us about it", "Tell us about them", false},  // short, neither contains the other
      {long_a, long_b, true},
      {"Tell us about your cash gifts", long_b, false},  // 29 bytes: no prefix rule
      {"", "anything", false},
      {"anything", "", false},
      {"", "", false},
      // Full Unicode lower-casing: the capital sharp s lowers to the small one.
      {"GRO\u1E9E SPENDE", "gro\u00DF spende", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(headings_match(c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_EQ(headings_match(c.b, c.a), c.expected) << "symmetry: '" << c.b << "' vs '" << c.a << "'";
  }
}

TEST(HeadingsMatch, PrefixCutInsideAMultiByteCharacter) {
  // The apostrophe occupies bytes 29 to 31, so the cut at byte 30 falls inside it:
  // only its first byte is compared.
  const std::string stem = "What did you give to the char";  // 29 bytes
  ASSERT_EQ(stem.size(), 29u);
  const std::string heading = stem + "\u2019s fund this year?";
  EXPECT_TRUE(headings_match(heading, stem + "\u201Cs other fund"));  // E2 80 9C: same first byte
  EXPECT_FALSE(headings_match(heading, stem + "\u00e9s fund this year?"));  // C3 A9: differs at byte 29
}

TEST(KeywordTests, CharityListAndOptionalScreens) {
  EXPECT_TRUE(is_charity_list_screen("Your Charities And Donations"));
  EXPECT_TRUE(is_charity_list_screen("Let's review your DEDUCTIONS"));
  EXPECT_TRUE(is_charity_list_screen("Charitable Donations summary"));
  EXPECT_FALSE(is_charity_list_screen(""));
  EXPECT_FALSE(is_charity_list_screen("Tell us about your donation"));

  EXPECT_TRUE(is_optional_screen("Any UNCOMMON situations?"));
  EXPECT_TRUE(is_optional_screen("Average Trading Price of the stock"));
  EXPECT_FALSE(is_optional_screen("Average price"));
  EXPECT_FALSE(is_optional_screen(""));
}

}  // namespace
}  // namespace tally::executor
