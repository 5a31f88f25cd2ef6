#include "text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace tally::text {
namespace {

TEST(UtfTest, EveryScalarValueRoundTripsThroughBothForms) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    append_utf8(utf8, c);
    std::size_t pos = 0;
    ASSERT_EQ(next_code_point(utf8, pos), c);
    ASSERT_EQ(pos, utf8.size());
    ASSERT_TRUE(is_valid_utf8(utf8));
    std::u16string utf16;
    append_utf16(utf16, c);
    ASSERT_EQ(utf16.size(), c < 0x10000 ? 1u : 2u);
    ASSERT_EQ(utf16_to_utf8(utf16), utf8);
    ASSERT_EQ(utf8_to_utf16(utf8), utf16);
  }
}

TEST(UtfTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {u"a\xD800" u"b", "a\uFFFDb"},
      {u"\xDC00", "\uFFFD"},
      {u"x\xD83D", "x\uFFFD"},                       // high surrogate at the end
      {u"\xDE00\xD83D", "\uFFFD\uFFFD"},             // low before high is no pair
      {u"\xD83D\xD83D\xDE00", "\uFFFD\U0001F600"},   // the second high pairs
      {u"\xD83D\xDE00", "\U0001F600"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.units), c.utf8);
  }
}

TEST(UtfTest, IllFormedUtf8IsReplacedPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::u16string units;
  };
  const Case cases[] = {
      // The example of the Unicode standard for U+FFFD substitution.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                  // overlong lead
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD"},                     // truncated at the end
      {"\xF0\x9F\x98z", u"\uFFFDz"},
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.bytes), c.units);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_EQ(utf8_lossy(c.bytes), utf16_to_utf8(c.units));
  }
  // A real U+FFFD in the input is valid text.
  EXPECT_TRUE(is_valid_utf8("a\uFFFDb"));
  EXPECT_EQ(utf8_lossy("a\uFFFDb"), "a\uFFFDb");
}

TEST(UtfTest, AppendReplacesValuesThatAreNotScalars) {
  std::string utf8;
  append_utf8(utf8, 0xD800);
  append_utf8(utf8, 0x110000);
  EXPECT_EQ(utf8, "\uFFFD\uFFFD");
  std::u16string utf16;
  append_utf16(utf16, 0xDFFF);
  EXPECT_EQ(utf16, u"\uFFFD");
}

TEST(UtfTest, PathsRoundTripAndInvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_to_utf8(path_from_utf8("Dossier/Gr\u00FC\u00DFe \U0001F600.log")),
            "Dossier/Gr\u00FC\u00DFe \U0001F600.log");
#ifndef _WIN32
  EXPECT_EQ(path_to_utf8(std::filesystem::path("/tmp/a\xFF" "b")), "/tmp/a\uFFFDb");
#else
  EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring(L"C:\\a\xD800" L"b"))), "C:\\a\uFFFDb");
#endif
}

}  // namespace
}  // namespace tally::text
