// Full Unicode case mapping (UnicodeData plus the unconditional SpecialCasing
// mappings, with the final-sigma rule), the same tables on every build, and the
// case-insensitive comparisons built on it.
#pragma once

#include <string>
#include <string_view>

namespace tally::text {

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Plain byte substring test; the empty text is contained in every text.
bool contains(std::string_view haystack, std::string_view needle);
// Both texts lower-cased with to_lower, then a byte substring test.
bool contains_ignore_case(std::string_view haystack, std::string_view needle);
// Whole-text comparison ignoring ASCII case only.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace tally::text
