// Paths and texts that the operating system can take exactly as they stand. A NUL
// character ends a text at the system's calls, so a path or an argument holding one
// would silently name something shorter; on Windows, where paths and arguments go
// out as UTF-16, text that is not valid UTF-8 cannot be converted without change,
// and a path holding an unpaired surrogate is refused too. Such a path or text is
// refused before anything is read, written, made or started, with an error that
// says why (its own category, so that text::io_error_text shows the reason alone).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tally::files {

enum class Unpassable {
  kNulInPath = 1,
  kUnpairedSurrogateInPath,
  kInvalidUtf8InPath,
  kNulInProcessText,
  kInvalidUtf8InProcessText,
};

const std::error_category& unpassable_category();
std::error_code make_error_code(Unpassable reason);

// Why the path cannot go to the system as it stands, or nothing: a NUL, and on
// Windows an unpaired surrogate in its UTF-16 form.
std::optional<std::error_code> unpassable_path(const std::filesystem::path& path);

// The path that a text of the page names, exactly as given (a relative path stays
// relative), or why the system could not take it as it stands: a NUL, and on
// Windows text that is not valid UTF-8 (the form an unpaired surrogate takes in a
// UTF-8 text included).
std::expected<std::filesystem::path, std::error_code> path_from_text(std::string_view text);

// Why a program name, an argument or an environment name or value of a child
// process cannot go to the system as it stands, or nothing.
std::optional<std::error_code> unpassable_process_text(std::string_view text);

}  // namespace tally::files

template <>
struct std::is_error_code_enum<tally::files::Unpassable> : std::true_type {};
