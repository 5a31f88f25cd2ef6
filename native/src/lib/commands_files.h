// Whole-file reads and writes for the page's commands, with the operating system's
// error in the program's I/O error text form.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tally::commands {

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The whole file as UTF-8 text, or the I/O error text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`; the I/O error text on failure.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tally::commands
