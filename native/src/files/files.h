// The program's file operations, straight on the operating system's calls so that a
// failure carries the system's own error code: every error is a std::error_code in
// std::system_category, holding the Win32 error (GetLastError) on Windows and errno
// elsewhere, ready for text::io_error_text. Paths go to the system as they are
// (wide on Windows); nothing is translated on the way in or out. A path that the
// system could not take as it stands (files/passable.h) is refused before any call,
// with an error of that category instead. Call the functions qualified
// (files::copy_file): with a path argument, std::filesystem's functions of the same
// names are candidates too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tally::files {

// The whole content of a file, byte for byte.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Creates the file or truncates it, then writes all of `bytes`.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A file written piece by piece; it is closed when the object goes.
class OutputFile {
 public:
  // Creates the file or truncates it. On Windows the file is shared for reading,
  // writing and deletion while it is open (the log file is copied while written).
  static std::expected<OutputFile, std::error_code> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `bytes` straight to the system (nothing is held back in memory).
  std::expected<void, std::error_code> write(std::string_view bytes);

 private:
#ifdef _WIN32
  using Native = void*;  // a HANDLE
#else
  using Native = int;  // a file descriptor
#endif
  explicit OutputFile(Native native) : native_(native) {}
  void close();

  Native native_;
};

// What the system tells of an existing file or folder (links are followed on POSIX).
struct Metadata {
  bool is_directory = false;
  std::uint64_t size = 0;  // of a file; not meaningful for a folder
};

// The metadata, or why there is none (a missing path is an error like any other).
std::expected<Metadata, std::error_code> metadata(const std::filesystem::path& path);

// Makes the folder and every missing folder above it. A folder already there is
// fine; anything else in its place fails (ENOTDIR on POSIX, ERROR_ALREADY_EXISTS on
// Windows).
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

// Copies the content of the file `from` to `to`, replacing whatever file is there.
// A folder as the source, or the same file on both sides, fails and changes nothing.
std::expected<void, std::error_code> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file (not a folder).
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

}  // namespace tally::files
