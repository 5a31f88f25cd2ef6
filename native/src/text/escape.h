// Escaped forms in which the program writes texts into messages: the quoted list
// of names, the quoted path of the log file's first line, and string descriptions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tally::text {

// Printable: not a control, format, surrogate, private-use or unassigned code point,
// not a line or paragraph separator, and not a space separator other than U+0020.
bool is_printable(char32_t code_point);
// The Grapheme_Extend property: combining marks and the like.
bool is_grapheme_extend(char32_t code_point);

// The text in double quotes: backslash before '"' and '\\'; \t \r \n \0; every
// grapheme-extending or non-printable character as \u{hex} (lower-case hexadecimal,
// no leading zeros); everything else, the single quote included, as is. Ill-formed
// UTF-8 is read as U+FFFD.
std::string quote_debug(std::string_view text);
// The same for UTF-16 that may hold unpaired surrogates, each written as \u{hex}
// (\u{d800}) instead of being replaced.
std::string quote_debug_utf16(std::u16string_view units);

// ["a", "b"]: each name in quote_debug form, separated by ", "; [] when empty.
std::string quoted_list(std::span<const std::string_view> names);
std::string quoted_list(const std::vector<std::string>& names);

}  // namespace tally::text
