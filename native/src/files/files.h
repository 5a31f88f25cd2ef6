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

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tally::files {

// An open file as the system knows it.
#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif

// Why a path is not read: it names something other than a regular file, whose
// reading could block for good (a pipe, a terminal), never end (/dev/zero) or take
// what belongs to someone else (the program's own standard input).
enum class NotAFile {
  kCharacterDevice = 1,
  kBlockDevice,
  kPipe,
  kSocket,
  kOther,
};

const std::error_category& not_a_file_category();
std::error_code make_error_code(NotAFile kind);

// The whole content of a regular file, byte for byte. Links are followed; what
// they lead to is checked once it is open, before anything is read, and is
// refused (NotAFile) unless it is a regular file; a folder gives the system's
// "is a directory" error. Opening never blocks, not even on a pipe with no writer.
// The content is read into one buffer of the file's size; a file larger than the
// memory left fails with the system's "not enough memory" error.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Why a file was left as it is without asking the system: the destination exists as
// something other than a regular file or a folder (a FIFO, a socket, a device), which
// is never opened, as opening it could block or reach a device.
enum class Kept { kNotARegularFile = 1 };

const std::error_category& kept_category();
std::error_code make_error_code(Kept reason);

// A text unique within this process (".{process id}-{counter}"), for the name of a
// temporary file beside the one that it is to replace.
std::string temporary_suffix();

// A file that replaces its destination only once it is whole: it is written under a
// temporary name beside the destination (the destination's name, a
// temporary_suffix() and ".tmp") and renamed over it by commit(). Until then, and
// whatever fails, the destination keeps what it held, and a file that is not
// committed is removed when the object goes, so a failed write leaves no partial
// file. A destination that is not a regular file is refused (Kept), a folder with
// the system's own code.
class ReplacementFile {
 public:
  static std::expected<ReplacementFile, std::error_code> create(const std::filesystem::path& destination);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Writes all of `bytes`. After a failed write nothing more is written, and
  // commit() fails with that write's error.
  std::expected<void, std::error_code> write(std::string_view bytes);

  // Puts the content on the disk, closes the file and renames it over the
  // destination (as rename_replacing does, a held file tried again on Windows). On
  // failure the temporary file is removed, on Windows tried again as the rename
  // is, and the destination is unchanged.
  std::expected<void, std::error_code> commit();

 private:
  ReplacementFile(NativeFile native, std::filesystem::path temporary, std::filesystem::path destination, bool limited)
      : native_(native), limited_(limited), temporary_(std::move(temporary)), destination_(std::move(destination)) {}
  void discard();

  NativeFile native_;
  bool limited_;
  std::error_code failed_;
  std::filesystem::path temporary_;
  std::filesystem::path destination_;
};

// Replaces the file with one that holds exactly `bytes`, through a ReplacementFile:
// the file holds either what it held before or all of `bytes`.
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
  OutputFile(NativeFile native, bool limited) : native_(native), limited_(limited) {}
  void close();

  NativeFile native_;
  bool limited_;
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

// Copies the content of the file `from` to `to` through a ReplacementFile, so that
// `to` is replaced only by a whole copy. A folder or other non-regular file as the
// source (never opened in a way that could block), the same file on both sides, or
// a destination that a ReplacementFile refuses, fails and changes nothing.
std::expected<void, std::error_code> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the file `from` over `to`, replacing a file there (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows, rename on POSIX). A `to` that is not a
// regular file is refused (Kept), a folder with the system's own code. On Windows
// a rename refused while another program holds a file for a moment
// (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION) is tried again after a pause, for
// at most Timings::kHeldFileWait of pauses (files/timings.h); then it fails with
// the last try's error.
std::expected<void, std::error_code> rename_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Removes a file (not a folder).
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// For tests of what a full disk leaves behind: while a FullDiskForTesting lives,
// the files that this layer opens for writing below `folder` (by the path's text)
// share `room` more bytes between them; a write that does not fit puts what fits and
// fails with the system's disk-full code (ENOSPC, ERROR_DISK_FULL), as a full disk
// does. One at a time.
class FullDiskForTesting {
 public:
  FullDiskForTesting(const std::filesystem::path& folder, std::uint64_t room);
  ~FullDiskForTesting();
  FullDiskForTesting(const FullDiskForTesting&) = delete;
  FullDiskForTesting& operator=(const FullDiskForTesting&) = delete;

  // Frees that many bytes, as when something else on the disk is deleted.
  void free(std::uint64_t bytes);
};

// For tests of a file that another program holds open for a moment (a virus
// scanner, the search indexer): while a HeldFilesForTesting lives, a rename onto a
// path below `folder` (by the path's text) fails with `error` the first `renames`
// times it is tried, and the removal of a replacement file's temporary file below
// it the first `removals` times, as a held file fails on Windows. The pauses
// between tries are counted instead of slept. One at a time.
class HeldFilesForTesting {
 public:
  // Held as long as the object lives.
  static constexpr int kForGood = std::numeric_limits<int>::max();

  struct Holds {
    std::error_code error;
    int renames = 0;
    int removals = 0;
  };

  HeldFilesForTesting(const std::filesystem::path& folder, Holds holds);
  ~HeldFilesForTesting();
  HeldFilesForTesting(const HeldFilesForTesting&) = delete;
  HeldFilesForTesting& operator=(const HeldFilesForTesting&) = delete;

  // How often a rename and a removal below the folder were tried, and how long
  // the pauses between the tries would have been.
  int rename_tries() const;
  int removal_tries() const;
  std::chrono::milliseconds paused() const;
};

}  // namespace tally::files

template <>
struct std::is_error_code_enum<tally::files::Kept> : std::true_type {};

template <>
struct std::is_error_code_enum<tally::files::NotAFile> : std::true_type {};
