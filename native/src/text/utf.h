// UTF-8 and UTF-16 conversion. Windows hands the program UTF-16 that may hold
// unpaired surrogates; those become U+FFFD. Ill-formed UTF-8 is replaced the same
// way, one U+FFFD for each maximal ill-formed subpart (the Unicode recommended
// practice, as Rust's from_utf8_lossy does).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tally::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view bytes);
// The bytes as valid UTF-8: well-formed sequences kept, ill-formed ones as U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point that starts at `pos` (which must be < bytes.size()) and
// moves `pos` past it. An ill-formed sequence gives U+FFFD and `pos` moves past its
// maximal subpart (at least one byte), so a loop over any bytes always ends.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);
// Appends the UTF-8 form of a scalar value; a surrogate or a value above U+10FFFF
// is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
// Appends the UTF-16 form of a scalar value, with the same replacement.
void append_utf16(std::u16string& out, char32_t code_point);

// The text of a path: its native form decoded (UTF-16 on Windows, bytes taken as
// UTF-8 elsewhere) with U+FFFD where it holds something that is not valid text.
std::string path_to_utf8(const std::filesystem::path& path);
// A path from UTF-8 text, independent of the process's code page.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace tally::text
