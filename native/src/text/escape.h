// Escaped forms in which the program writes texts into messages: the quoted form of
// names (the quoted list, and the strings that error texts describe), and the quoted
// path of the log file's first line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tally::text {

// A character that a message never shows as it is: a control or format character,
// a surrogate, an unassigned code point, a line or paragraph separator.
bool is_hidden(char32_t code_point);
// A combining mark (general categories Mn, Mc, Me).
bool is_mark(char32_t code_point);

// The text in double quotes: backslash before '"' and '\\'; \t \r \n \0; every
// hidden character and every combining mark as \u{hex} (lower-case hexadecimal, no
// leading zeros); everything else as is, the single quote, every space separator
// and private-use character included. Ill-formed UTF-8 is read as U+FFFD.
std::string quote_debug(std::string_view text);

// A path in the log file's quoted form: as quote_debug, and besides every space
// separator but U+0020 and every private-use character as \u{hex}. From UTF-16 an
// unpaired surrogate is written as \u{hex} (\u{d800}) instead of being replaced;
// from UTF-8 an ill-formed sequence is read as U+FFFD.
std::string quote_path(std::u16string_view units);
std::string quote_path(std::string_view bytes);

// ["a", "b"]: each name in quote_debug form, separated by ", "; [] when empty.
std::string quoted_list(std::span<const std::string_view> names);
std::string quoted_list(const std::vector<std::string>& names);

}  // namespace tally::text
