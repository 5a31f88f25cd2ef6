// UTF-8 and UTF-16 conversion. Windows hands the program UTF-16 that may hold
// unpaired surrogates; those become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tally::text {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tally::text
