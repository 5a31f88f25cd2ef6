#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tally::text {
namespace {

TEST(EscapeTest, QuoteDebugEscapesOnlyWhatIsNotShownAsItIs) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  const Case cases[] = {
      {"Donation", R"("Donation")"},
      {"", R"("")"},
      {R"(say "hi" \ ok)", R"("say \"hi\" \\ ok")"},
      {"it's", R"("it's")"},                                    // single quote unchanged
      {std::string_view("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
      {"\x07\x1B\x7F", R"("\u{7}\u{1b}\u{7f}")"},               // other controls
      {"\u0085\u00A0\u00AD", R"("\u{85}\u{a0}\u{ad}")"},       // control, no-break space, soft hyphen
      {"e\u0301", R"("e\u{301}")"},                             // combining mark
      {"\u200D\u2028\u3000\uFEFF", R"("\u{200d}\u{2028}\u{3000}\u{feff}")"},
      {"\u0378\uE000\U0010FFFD", R"("\u{378}\u{e000}\u{10fffd}")"},  // unassigned, private use
      {"Caf\u00E9 \u041C\u0438\u0440 \u65E5\u672C \U0001F600", "\"Caf\u00E9 \u041C\u0438\u0440 \u65E5\u672C \U0001F600\""},
      {"\xFF", "\"\uFFFD\""},                                   // ill-formed input read as U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_debug(c.text), c.quoted) << c.quoted;
  }
}

TEST(EscapeTest, QuoteDebugUtf16KeepsUnpairedSurrogatesVisible) {
  EXPECT_EQ(quote_debug_utf16(u"C:\\Program Files\\Tally \"Desk\"\\tally-desk.log"),
            R"("C:\\Program Files\\Tally \"Desk\"\\tally-desk.log")");
  EXPECT_EQ(quote_debug_utf16(u"C:\\a\xD800" u"b\\"), R"("C:\\a\u{d800}b\\")");
  EXPECT_EQ(quote_debug_utf16(u"\xDC01"), R"("\u{dc01}")");
  EXPECT_EQ(quote_debug_utf16(u"\xD83D" u"a"), R"("\u{d83d}a")");
  EXPECT_EQ(quote_debug_utf16(u"\xD83D\xDE00\u00E9'\t\u0301"), "\"\U0001F600\u00E9'\\t\\u{301}\"");
}

TEST(EscapeTest, QuotedListJoinsQuotedNames) {
  EXPECT_EQ(quoted_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(quoted_list(std::vector<std::string>{"Back", "Help"}), R"(["Back", "Help"])");
  const std::string_view names[] = {"", "Say \"Yes\"", "Line\nbreak"};
  EXPECT_EQ(quoted_list(names), R"(["", "Say \"Yes\"", "Line\nbreak"])");
}

}  // namespace
}  // namespace tally::text
