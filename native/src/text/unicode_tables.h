// The Unicode tables behind case mapping and the escaped forms, generated at build
// time from the Unicode Character Database (scripts/gen_unicode_tables.py). Internal
// to the text module.
#pragma once

#include <cstdint>
#include <span>

namespace tally::text::detail {

// An inclusive range of code points; a property's ranges are sorted and disjoint.
struct Range {
  char32_t first;
  char32_t last;
};

// Marks a CaseMapping whose result is the kExpansions entry at (to & ~kExpansionFlag).
inline constexpr std::uint32_t kExpansionFlag = 0x80000000u;

// One code point whose mapping is not itself; sorted by `from`.
struct CaseMapping {
  char32_t from;
  std::uint32_t to;
};

// A mapping result of two or three code points, padded with zeros.
struct Expansion {
  char32_t code_points[3];
};

extern const std::span<const CaseMapping> kLowerMappings;
extern const std::span<const CaseMapping> kUpperMappings;
extern const std::span<const Expansion> kExpansions;

extern const std::span<const Range> kCased;
extern const std::span<const Range> kCaseIgnorable;
extern const std::span<const Range> kWhiteSpace;
// General categories Cc, Cf, Cs, Cn, Zl and Zp.
extern const std::span<const Range> kHidden;
// General categories Mn, Mc and Me: the combining marks.
extern const std::span<const Range> kMark;
// General categories Zs but U+0020, and Co.
extern const std::span<const Range> kBlankOrPrivate;

bool in_ranges(std::span<const Range> ranges, char32_t code_point);

}  // namespace tally::text::detail
