// White space in the Unicode sense (the White_Space property), and trimming by it.
#pragma once

#include <string_view>

namespace tally::text {

bool is_white_space(char32_t code_point);

// The text without leading, trailing, or both kinds of white space. Views into
// the argument; the text must be valid UTF-8.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace tally::text
