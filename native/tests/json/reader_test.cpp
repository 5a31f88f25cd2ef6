// The reader's texts and error points, seen through the document parser, which
// drives the reader the same way the record readers do.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tally::json {
namespace {

TEST(ErrorPosition, CountsBytesAndLineFeeds) {
  struct Case {
    std::string_view text;
    std::size_t offset;
    Position expected;
  };
  const Case cases[] = {
      {"", 0, {1, 0}},
      {"abc", 3, {1, 3}},
      {"ab\ncd", 3, {2, 0}},      // just after a line feed: next line, column 0
      {"ab\ncd", 2, {1, 2}},
      {"a\n\nxyz", 6, {3, 3}},
      {"\xc3\xa9\xc3\xa9x", 5, {1, 5}},  // columns are bytes, not characters
      {"a\r\nb", 3, {2, 0}},      // a carriage return is an ordinary byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(position_at(c.text, c.offset), c.expected) << c.text << " @" << c.offset;
  }
  EXPECT_EQ(error_text("ab\ncd", Error{"oops", 5}), "oops at line 2 column 2");
}

struct ParseCase {
  std::string_view input;
  std::string_view expected;  // the compact text written back, or the error text
};

void expect_parse(const ParseCase& c) {
  const auto v = parse(c.input);
  const std::string got = v ? to_json(*v) : v.error();
  EXPECT_EQ(got, c.expected) << "input: " << c.input;
}

TEST(ReaderStrings, DecodesEscapesAndSurrogatePairs) {
  const ParseCase cases[] = {
      {R"("plain")", R"("plain")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u00E9")", "\"\xc3\xa9\xc3\xa9\""},
      {R"("\u0000")", R"("\u0000")"},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\uD83D\uDE00")", "\"\xf0\x9f\x98\x80\""},
      {"\"\xe2\x80\x99 raw UTF-8\"", "\"\xe2\x80\x99 raw UTF-8\""},
      // Long enough for the word-at-a-time scan, with stops at every alignment.
      {R"("0123456789abcdef\n0123456789abcde\"01234567")", R"("0123456789abcdef\n0123456789abcde\"01234567")"},
  };
  for (const ParseCase& c : cases) expect_parse(c);
}

TEST(ReaderStrings, RefusesBadStringsAtTheirErrorPoint) {
  const ParseCase cases[] = {
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
  };
  for (const ParseCase& c : cases) expect_parse(c);
}

TEST(ReaderNumbers, ClassifiesIntegersAndFloats) {
  struct Case {
    std::string_view input;
    NumberKind kind;
    std::string_view described;
  };
  const Case cases[] = {
      {"0", NumberKind::PosInt, "integer `0`"},
      {"18446744073709551615", NumberKind::PosInt, "integer `18446744073709551615`"},
      {"18446744073709551616", NumberKind::Float, "floating point `1.8446744073709552e+19`"},
      {"-1", NumberKind::NegInt, "integer `-1`"},
      {"-9223372036854775808", NumberKind::NegInt, "integer `-9223372036854775808`"},
      {"-9223372036854775809", NumberKind::Float, "floating point `-9.223372036854776e+18`"},
      {"-0", NumberKind::Float, "floating point `-0.0`"},
      {"2024.0", NumberKind::Float, "floating point `2024.0`"},
      {"1e20", NumberKind::Float, "floating point `1e+20`"},
      {"1E-7", NumberKind::Float, "floating point `1e-7`"},
      {"0.1e+1", NumberKind::Float, "floating point `1.0`"},
      {"1e-400", NumberKind::Float, "floating point `0.0`"},    // underflow is zero
      {"-1e-400", NumberKind::Float, "floating point `-0.0`"},
      {"2.2250738585072011e-308", NumberKind::Float, "floating point `2.225073858507201e-308`"},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.input);
    ASSERT_TRUE(v) << c.input << ": " << v.error();
    ASSERT_TRUE(v->is_number());
    EXPECT_EQ(v->as_number().kind, c.kind) << c.input;
    EXPECT_EQ(describe(*v), c.described) << c.input;
    EXPECT_EQ(v->number_text(), c.input);
  }
  // Correct rounding: the halfway case between two doubles rounds to even.
  EXPECT_EQ(parse("9007199254740993.0")->as_number().real, 9007199254740992.0);
  EXPECT_EQ(parse("0.30000000000000004")->as_number().real, 0.1 + 0.2);
}

TEST(ReaderNumbers, RefusesMalformedAndOverlargeNumbers) {
  const ParseCase cases[] = {
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e99999999999999999999999]", "number out of range at line 1 column 26"},
      {"1.5x", "trailing characters at line 1 column 4"},
  };
  for (const ParseCase& c : cases) expect_parse(c);
}

TEST(ReaderStructure, RefusesBadSyntaxWithItsText) {
  const ParseCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"\xef\xbb\xbf" "1", "expected value at line 1 column 1"},  // a byte-order mark is no blank
      {"\f1", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {"[1]\n\n x", "trailing characters at line 3 column 2"},
  };
  for (const ParseCase& c : cases) expect_parse(c);
}

// Skipping is what the record readers do with keys they do not know.
TEST(ReaderSkip, SkipsAnyWellFormedValueAndChecksItsSyntax) {
  const ParseCase cases[] = {
      {R"([1, -2.5e3, "s\u00e9", true, false, null, {"k": [{}]}, []])", "ok"},
      {"  {\"a\":{\"b\":[1,{\"c\":\"d\"}]},\"e\":1e400}", "ok"},  // no range check when skipping
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b"})", "expected `,` or `}` at line 1 column 8"},
      {"[}", "expected value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e", "EOF while parsing a value at line 1 column 3"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[\"\\udc00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const ParseCase& c : cases) {
    Reader r(c.input);
    auto skipped = r.skip_value();
    if (skipped) skipped = r.end_document();
    EXPECT_EQ(skipped ? std::string("ok") : error_text(c.input, skipped.error()), c.expected) << c.input;
  }
}

TEST(ReaderFields, RefusesWrongTypesAndRanges) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  auto u32 = [](std::string_view in) {
    Reader r(in);
    auto v = r.read_u32("u32");
    return v ? std::to_string(*v) : error_text(in, v.error());
  };
  const Case cases[] = {
      {" 4294967295", "4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"2024.5", "invalid type: floating point `2024.5`, expected u32 at line 1 column 6"},
      {R"("2024")", R"(invalid type: string "2024", expected u32 at line 1 column 6)"},
      {R"("a\"\\	")", R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 7)"},
      {R"("a\"\\\u0007\u00e9\u0301")", R"(invalid type: string "a\"\\\u{7}é\u{301}", expected u32 at line 1 column 25)"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {" [1]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {" {}", "invalid type: map, expected u32 at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(u32(c.input), c.expected) << c.input;
  // An escaped tab is described with its escape.
  EXPECT_EQ(u32("\"a\\t\""), R"(invalid type: string "a\t", expected u32 at line 1 column 5)");
}

}  // namespace
}  // namespace tally::json
