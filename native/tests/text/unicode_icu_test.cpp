// Compares the generated tables with ICU, code point by code point.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "text/case.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::text {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

enum class Mapping { Lower, Upper };

std::u16string icu_map(const std::u16string& source, Mapping mapping) {
  std::u16string out(source.size() * 3 + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      mapping == Mapping::Lower
          ? u_strToLower(out.data(), static_cast<int32_t>(out.size()), source.data(),
                         static_cast<int32_t>(source.size()), "", &status)
          : u_strToUpper(out.data(), static_cast<int32_t>(out.size()), source.data(),
                         static_cast<int32_t>(source.size()), "", &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string icu_map_utf8(std::string_view text, Mapping mapping) {
  return utf16_to_utf8(icu_map(utf8_to_utf16(text), mapping));
}

std::string hex(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

// Every scalar value, each followed by a line feed (which no mapping produces or
// changes), goes through ICU in one call; the pieces are then compared with our
// mapping of the lone code point.
void expect_every_code_point_maps_like_icu(Mapping mapping) {
  std::u16string source;
  std::vector<char32_t> code_points;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    if (is_surrogate(c) || c == U'\n') continue;
    code_points.push_back(c);
    append_utf16(source, c);
    source.push_back(u'\n');
  }
  const std::u16string mapped = icu_map(source, mapping);

  std::size_t piece_start = 0;
  std::size_t index = 0;
  int mismatches = 0;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    if (mapped[i] != u'\n') continue;
    ASSERT_LT(index, code_points.size());
    const char32_t c = code_points[index++];
    const std::string expected = utf16_to_utf8(std::u16string_view(mapped).substr(piece_start, i - piece_start));
    std::string one;
    append_utf8(one, c);
    const std::string actual = mapping == Mapping::Lower ? to_lower(one) : to_upper(one);
    if (actual != expected && ++mismatches <= 20) {
      ADD_FAILURE() << hex(c) << ": got " << quote_debug(actual) << ", ICU " << quote_debug(expected);
    }
    piece_start = i + 1;
  }
  EXPECT_EQ(index, code_points.size());
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeIcuTest, EveryCodePointLowerCasesLikeIcu) { expect_every_code_point_maps_like_icu(Mapping::Lower); }

TEST(UnicodeIcuTest, EveryCodePointUpperCasesLikeIcu) { expect_every_code_point_maps_like_icu(Mapping::Upper); }

TEST(UnicodeIcuTest, CapitalSigmaInContextLowerCasesLikeIcu) {
  // Contexts in which both sides agree: plain letters, digits, blanks,
  // apostrophes and combining marks (case-ignorable but not cased).
  const char* const texts[] = {
      "Σ",        "ΑΣ",        "ΣΑ",       "ΑΣΑ",        "ΟΔΟΣ ΟΔΟΣ", "ΑΣ'",   "Α'Σ",       "ΑΣ'Α",
      "Α\u0301Σ", "ΑΣ\u0301",  "ΑΣ\u0301Α", "1Σ",        "ΑΣ1",       "ΣΣ",    "ΑΣΣ",       "ΑΣΣ Β",
      "Α.Σ",      "Α:Σ:",      "ΑΣ.Β",     "«ΑΣ»",       "ΑΣ\u00AD",  "A Σ a", "aΣ",        "ΑΣ\u200DΒ",
      // Modifier letters and U+0345 are both cased and case-ignorable: skipped.
      "\u02B0Σ", "ΑΣ\u02B0", "Α\u0345Σ",
  };
  for (const char* text : texts) {
    EXPECT_EQ(to_lower(text), icu_map_utf8(text, Mapping::Lower)) << text;
  }
}

TEST(UnicodeIcuTest, PropertiesMatchIcuForEveryCodePoint) {
  int mismatches = 0;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    const bool hidden = category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_SURROGATE ||
                        category == U_UNASSIGNED || category == U_LINE_SEPARATOR ||
                        category == U_PARAGRAPH_SEPARATOR;
    const bool mark = (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
    if ((is_hidden(c) != hidden || is_mark(c) != mark) && ++mismatches <= 20) {
      ADD_FAILURE() << hex(c) << ": hidden " << is_hidden(c) << " vs " << hidden << ", mark " << is_mark(c)
                    << " vs " << mark;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The two forms apart: names keep blanks and private use, the log path escapes them.
TEST(UnicodeIcuTest, BlanksAndPrivateUseAreEscapedOnlyInThePathForm) {
  int mismatches = 0;
  for (char32_t c = 0xA0; c <= kMaxCodePoint; ++c) {
    if (is_surrogate(c)) continue;
    const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    const bool blank_or_private = category == U_SPACE_SEPARATOR || category == U_PRIVATE_USE_CHAR;
    std::string one;
    append_utf8(one, c);
    const bool escaped_as_name = quote_debug(one).starts_with("\"\\u{");
    const bool escaped_as_path = quote_path(std::string_view(one)).starts_with("\"\\u{");
    const bool expected_name = is_hidden(c) || is_mark(c);
    if ((escaped_as_name != expected_name || escaped_as_path != (expected_name || blank_or_private)) &&
        ++mismatches <= 20) {
      ADD_FAILURE() << hex(c) << ": as name " << escaped_as_name << ", as path " << escaped_as_path;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tally::text
