/*
 * Maps UTF-8 text to its full lower or upper case, and builds the case-insensitive tests on top of
 * that. map_text first makes sure the input is valid UTF-8, then flips ASCII letters directly and
 * decodes every other code point. Each decoded code point is looked up by binary search in a
 * sorted mapping table. A table entry holds either one code point or, when kExpansionFlag is set,
 * an index into the expansions of two or three code points. Only lower-casing has a rule that
 * depends on context: is_final_sigma picks the capital sigma's form by scanning past
 * case-ignorable characters on both sides.
 */
#include "text/case.h"

#include <algorithm>
#include <cstdint>

#include "text/unicode_tables.h"
#include "text/utf.h"

namespace tally::text {

namespace detail {

bool in_ranges(std::span<const Range> ranges, char32_t code_point) {
  // The first range whose end is not below the code point.
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), code_point,
                                   [](const Range& range, char32_t c) { return range.last < c; });
  // lower_bound stops at the first range whose last is not below the code point, so the code point
  // is inside only if that range also starts at or before it. For example, with ranges {10..20}
  // and {30..40}, the code point 25 stops at {30..40}, and since 30 > 25 the result is false.
  return it != ranges.end() && it->first <= code_point;
}

}  // namespace detail

namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr char32_t kFinalSigma = U'\u03C2';

void append_mapped(std::string& out, std::span<const detail::CaseMapping> table, char32_t c) {
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const detail::CaseMapping& m, char32_t key) { return m.from < key; });
  // A code point missing from the table is its own mapping and is copied unchanged.
  if (it == table.end() || it->from != c) {
    append_utf8(out, c);
    return;
  }
  if ((it->to & detail::kExpansionFlag) == 0) {
    append_utf8(out, it->to);
    return;
  }
  // Expansions are padded with zeros, so a two-code-point result writes only two code points.
  for (const char32_t part : detail::kExpansions[it->to & ~detail::kExpansionFlag].code_points) {
    if (part != 0) append_utf8(out, part);
  }
}

bool is_cased(char32_t c) { return detail::in_ranges(detail::kCased, c); }
bool is_case_ignorable(char32_t c) { return detail::in_ranges(detail::kCaseIgnorable, c); }

// Start of the code point that ends just before `end` in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Requires end > 0 and valid UTF-8. It steps back over continuation bytes (10xxxxxx) to reach
  // the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
  return start;
}

// The capital sigma at `pos` ends a word when a cased letter comes before it and
// none after it, case-ignorable characters skipped on both sides. Characters that
// are both cased and case-ignorable are skipped.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t after) {
  bool cased_before = false;
  // Walks backward one code point at a time. The first character that is not case-ignorable
  // decides whether a cased letter precedes the sigma.
  for (std::size_t end = pos; end > 0;) {
    std::size_t start = previous_start(text, end);
    std::size_t cursor = start;
    const char32_t c = next_code_point(text, cursor);
    if (!is_case_ignorable(c)) {
      cased_before = is_cased(c);
      break;
    }
    end = start;
  }
  if (!cased_before) return false;
  // Scans forward from just after the sigma. The first character that is not case-ignorable
  // decides the result, and reaching the end of the text counts as no cased letter following.
  for (std::size_t cursor = after; cursor < text.size();) {
    const char32_t c = next_code_point(text, cursor);
    if (!is_case_ignorable(c)) return !is_cased(c);
  }
  return true;
}

std::string map_text(std::string_view text, bool lower) {
  // The recursion runs at most once, because the output of utf8_lossy is valid UTF-8. Every later
  // step, including the backward scan in previous_start, relies on that validity.
  if (!is_valid_utf8(text)) return map_text(utf8_lossy(text), lower);
  const auto table = lower ? detail::kLowerMappings : detail::kUpperMappings;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      const bool change = lower ? (byte >= 'A' && byte <= 'Z') : (byte >= 'a' && byte <= 'z');
      // ASCII letters differ from their other case only in bit 0x20, so 'A' (0x41) becomes 'a'
      // (0x61).
      out.push_back(static_cast<char>(change ? byte ^ 0x20u : byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    // Upper-casing has no contextual rule, so only lower-casing treats the capital sigma
    // specially. For example, in "ΟΔΟΣ" the sigma follows a cased letter and nothing follows it,
    // so it becomes ς.
    if (lower && c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(text, start, pos) ? kFinalSigma : kSmallSigma);
    } else {
      append_mapped(out, table, c);
    }
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string to_lower(std::string_view text) { return map_text(text, true); }

std::string to_upper(std::string_view text) { return map_text(text, false); }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  // Both sides are fully case-mapped, so their byte lengths may differ from the inputs. An empty
  // needle still matches any haystack.
  return contains(to_lower(haystack), to_lower(needle));
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tally::text
