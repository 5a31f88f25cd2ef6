/*
 * Trims Unicode White_Space from the ends of UTF-8 text by decoding the code points at each edge,
 * and returns views into the argument.
 */
#include "text/whitespace.h"

#include "text/unicode_tables.h"
#include "text/utf.h"

namespace tally::text {

bool is_white_space(char32_t code_point) { return detail::in_ranges(detail::kWhiteSpace, code_point); }

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    std::size_t cursor = start;
    // The decoded character must end exactly at end. If it does not, the tail is a broken sequence
    // (for example 'a' followed by a lone 0x80) and trimming stops.
    if (!is_white_space(next_code_point(text, cursor)) || cursor != end) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace tally::text
