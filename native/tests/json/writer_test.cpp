#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"
#include "json/writer.h"

namespace tally::json {
namespace {

TEST(WriteString, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f\xc3\xa9\xe2\x80\x99", "\"\x7f\xc3\xa9\xe2\x80\x99\""},  // DEL and UTF-8 as is
  };
  for (const Case& c : cases) {
    std::string out = "x";
    write_string(out, c.in);
    // Appended rather than `"x" + std::string(c.out)`: for that form GCC 12 at -O3
    // reports an overlap inside std::string's own insert (-Wrestrict) that cannot
    // happen, a known false positive of that compiler.
    std::string expected = "x";
    expected += c.out;
    EXPECT_EQ(out, expected);
  }
}

TEST(FormatF64, ShortestDigitsInPlainOrScientificLayout) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {25e6, "25000000.0"},
      {1234.5, "1234.5"},
      {12.25, "12.25"},
      {-2024.0, "-2024.0"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1e16, "1e+16"},
      {2.5e17, "2.5e+17"},
      {1e-5, "0.00001"},
      {0.25, "0.25"},
      {1.2345e-5, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1019.88, "1019.88"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;

  std::string out;
  write_f64(out, std::numeric_limits<double>::infinity());
  out += ',';
  write_f64(out, std::nan(""));
  EXPECT_EQ(out, "null,null");
}

TEST(WriteValue, WritesCompactly) {
  Object o;
  o.emplace_back("n", Value(Number::pos_int(18446744073709551615u)));
  o.emplace_back("m", Value(Number::neg_int(-5)));
  o.emplace_back("f", Value(Number::floating(100.0)));
  o.emplace_back("s", Value(std::string("a\"b")));
  o.emplace_back("l", Value(Array{Value(), Value(false), Value(Array{})}));
  EXPECT_EQ(to_json(Value(std::move(o))), R"({"n":18446744073709551615,"m":-5,"f":100.0,"s":"a\"b","l":[null,false,[]]})");
  // Parsed numbers are written by value, not by their text.
  EXPECT_EQ(to_json(*parse(" [ 1E2 , 0.50 , -0 ] ")), "[100.0,0.5,-0.0]");
}

}  // namespace
}  // namespace tally::json
