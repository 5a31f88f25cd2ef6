// Full Unicode case mapping (UnicodeData plus the unconditional SpecialCasing
// mappings, with the final-sigma rule), the same tables on every build, and the
// case-insensitive comparisons built on it. Texts are UTF-8; ill-formed input is
// read as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tally::text {

// Language-independent full lower-casing: a capital sigma becomes the final form
// when a cased letter precedes it and none follows it, case-ignorable characters
// skipped on both sides.
std::string to_lower(std::string_view text);
// Language-independent full upper-casing (so "ß" becomes "SS").
std::string to_upper(std::string_view text);

// Plain byte substring test; the empty text is contained in every text.
bool contains(std::string_view haystack, std::string_view needle);
// Both texts lower-cased with to_lower, then a byte substring test.
bool contains_ignore_case(std::string_view haystack, std::string_view needle);
// Whole-text comparison ignoring ASCII case only.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace tally::text
