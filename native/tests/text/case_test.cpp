#include "text/case.h"

#include <gtest/gtest.h>

#include "text/whitespace.h"

namespace tally::text {
namespace {

struct MappingCase {
  const char* text;
  const char* lower;
  const char* upper;
};

TEST(CaseTest, FullMappingsIncludingMultiCharacterResults) {
  const MappingCase cases[] = {
      {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
      {"", "", ""},
      {"Stra\u00DFe", "stra\u00DFe", "STRASSE"},                       // ß has no capital of its own
      {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},            // İ lowers to i + combining dot
      {"\uFB03", "\uFB03", "FFI"},                                     // ligature ffi
      {"\u0149", "\u0149", "\u02BCN"},                                 // ŉ
      {"\u1F88", "\u1F80", "\u1F08\u0399"},                            // Greek with prosgegrammeni
      {"\u0390", "\u0390", "\u0399\u0308\u0301"},                      // three code points
      {"\u00C9t\u00E9 \u0414\u043E\u043C", "\u00E9t\u00E9 \u0434\u043E\u043C", "\u00C9T\u00C9 \u0414\u041E\u041C"},
      {"\U00010400\U00010428", "\U00010428\U00010428", "\U00010400\U00010400"},  // Deseret, beyond the BMP
      {"\u01C5", "\u01C6", "\u01C4"},                                  // title-case digraph
      {"i\u0307", "i\u0307", "I\u0307"},                               // no Lithuanian or Turkish rules
      {"bad \xFF byte", "bad \uFFFD byte", "BAD \uFFFD BYTE"},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
  }
}

TEST(CaseTest, CapitalSigmaTakesTheFinalFormOnlyAtTheEndOfAWord) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"\u03A3", "\u03C3"},                                   // alone: no cased letter before
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // ΟΔΟΣ
      {"\u039F\u03A3 \u039F", "\u03BF\u03C2 \u03BF"},
      {"\u03A3\u0391", "\u03C3\u03B1"},                       // word start
      {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},           // inside a word
      {"\u0391'\u03A3", "\u03B1'\u03C2"},                     // apostrophe is skipped before
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},         // and after
      {"\u0391\u0301\u03A3", "\u03B1\u0301\u03C2"},           // combining mark skipped
      {"1\u03A3", "1\u03C3"},
      {"\u0391\u03A3\u03A3", "\u03B1\u03C3\u03C2"},
      // Both cased and case-ignorable (a modifier letter): skipped like any other
      // case-ignorable character, so nothing cased precedes the sigma.
      {"\u02B0\u03A3", "\u02B0\u03C3"},
      {"\u0391\u03A3\u02B0", "\u03B1\u03C2\u02B0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
  }
}

TEST(CaseTest, ContainsIsAByteSubstringTest) {
  EXPECT_TRUE(contains("Charity Name", ""));
  EXPECT_TRUE(contains("", ""));
  EXPECT_FALSE(contains("", "a"));
  EXPECT_TRUE(contains("Charity Name", "ty N"));
  EXPECT_FALSE(contains("Charity Name", "name"));
}

TEST(CaseTest, ContainsIgnoreCaseLowersBothTexts) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool expected;
  };
  const Case cases[] = {
      {"Enter Charity NAME", "charity name", true},
      {"anything", "", true},
      {"\u00C4RZTE OHNE GRENZEN", "\u00E4rzte", true},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", true},
      // Lower-casing is not case folding: ß stays ß, İ becomes two code points.
      {"STRASSE", "stra\u00DFe", false},
      {"\u0130stanbul", "istanbul", false},
      {"\u0130stanbul", "stanbul", true},
      {"abc", "abcd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_ignore_case(c.haystack, c.needle), c.expected) << c.haystack << " / " << c.needle;
  }
}

TEST(CaseTest, EqualsIgnoreAsciiCaseFoldsOnlyAscii) {
  EXPECT_TRUE(equals_ignore_ascii_case("Continue", "CONTINUE"));
  EXPECT_TRUE(equals_ignore_ascii_case("", ""));
  EXPECT_FALSE(equals_ignore_ascii_case("Continue", "Continue "));
  EXPECT_FALSE(equals_ignore_ascii_case("\u00C9", "\u00E9"));
  EXPECT_TRUE(equals_ignore_ascii_case("\u00C9tape", "\u00C9TAPE"));
  EXPECT_FALSE(equals_ignore_ascii_case("[", "{"));  // 0x5B and 0x7B differ only in the case bit
}

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_end("Unspecified error\r\n"), "Unspecified error");
  EXPECT_EQ(trim(" \t\u00A0\u3000x y\u2029\u0085"), "x y");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is not white space
}

}  // namespace
}  // namespace tally::text
