#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/utf.h"

namespace tally::text {
namespace {

// Names keep blanks of every kind and private-use characters; the log path's
// quoted form escapes those as well. Both escape hidden characters and marks.
TEST(EscapeTest, NamesAndPathsEscapeOnlyWhatIsNotShownAsItIs) {
  struct Case {
    std::string_view text;
    const char* name;
    const char* path;  // nullptr: as the name
  };
  const Case cases[] = {
      {"Donation", R"("Donation")", nullptr},
      {"", R"("")", nullptr},
      {R"(say "hi" \ ok)", R"("say \"hi\" \\ ok")", nullptr},
      {"it's", R"("it's")", nullptr},
      {std::string_view("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")", nullptr},
      {"\x07\x1B\x7F\u0085", R"("\u{7}\u{1b}\u{7f}\u{85}")", nullptr},          // controls
      {"\u00AD\u200D\uFEFF\U000E0041", R"("\u{ad}\u{200d}\u{feff}\u{e0041}")", nullptr},  // format
      {"\u2028\u2029", R"("\u{2028}\u{2029}")", nullptr},                    // line, paragraph
      {"\u0378\U0010FFFF", R"("\u{378}\u{10ffff}")", nullptr},               // unassigned
      // Marks by category: Mn, Mc (not grapheme-extending), Me.
      {"e\u0301 \u0915\u0903 \u20DD", "\"e\\u{301} \u0915\\u{903} \\u{20dd}\"", nullptr},
      // Grapheme-extending, but a letter: shown.
      {"\uFF76\uFF9E", "\"\uFF76\uFF9E\"", nullptr},
      {"Go\u00A0on\u2003\u3000", "\"Go\u00A0on\u2003\u3000\"", R"("Go\u{a0}on\u{2003}\u{3000}")"},
      {"\uE000\U0010FFFD", "\"\uE000\U0010FFFD\"", R"("\u{e000}\u{10fffd}")"},
      {"Caf\u00E9 \u041C\u0438\u0440 \u65E5\u672C \U0001F600", "\"Caf\u00E9 \u041C\u0438\u0440 \u65E5\u672C \U0001F600\"",
       nullptr},
      {"\xFF", "\"\uFFFD\"", nullptr},  // ill-formed input read as U+FFFD
  };
  for (const Case& c : cases) {
    const char* path = c.path != nullptr ? c.path : c.name;
    EXPECT_EQ(quote_debug(c.text), c.name) << c.name;
    EXPECT_EQ(quote_path(c.text), path) << path;
    EXPECT_EQ(quote_path(utf8_to_utf16(c.text)), path) << path;
  }
}

TEST(EscapeTest, QuotedPathFromUtf16KeepsUnpairedSurrogatesVisible) {
  EXPECT_EQ(quote_path(u"C:\\Program Files\\Tally \"Desk\"\\tally-desk.log"),
            R"("C:\\Program Files\\Tally \"Desk\"\\tally-desk.log")");
  EXPECT_EQ(quote_path(u"C:\\a\xD800" u"b\\"), R"("C:\\a\u{d800}b\\")");
  EXPECT_EQ(quote_path(u"\xDC01"), R"("\u{dc01}")");
  EXPECT_EQ(quote_path(u"\xD83D" u"a"), R"("\u{d83d}a")");
  EXPECT_EQ(quote_path(u"\xD83D\xDE00\u00E9'\t\u0301"), "\"\U0001F600\u00E9'\\t\\u{301}\"");
}

TEST(EscapeTest, QuotedListJoinsQuotedNames) {
  EXPECT_EQ(quoted_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(quoted_list(std::vector<std::string>{"Back", "Help"}), R"(["Back", "Help"])");
  const std::string_view names[] = {"", "Say \"Yes\"", "Line\nbreak"};
  EXPECT_EQ(quoted_list(names), R"(["", "Say \"Yes\"", "Line\nbreak"])");
}

}  // namespace
}  // namespace tally::text
