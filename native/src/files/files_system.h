// The system's own calls under the files layer, one file of them for each system:
// files_win32.cpp (the Win32 file API, wide paths, GetLastError) and files_posix.cpp
// (open, read, write, rename, errno); CMake builds the one of the target system.
// files.cpp keeps what is the same everywhere (the replacement file, reading and
// writing whole files, the error kinds, the full disk and the held files for
// tests) and reaches the system only through these. Internal to the files layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/files.h"

namespace tally::files::system {

using Status = std::expected<void, std::error_code>;

inline std::error_code system_error(int code) { return std::error_code(code, std::system_category()); }

// The error of the system call that has just failed on this thread (GetLastError,
// errno).
std::error_code last_error();

// The system's codes for what this layer finds itself.
std::error_code disk_full();  // ERROR_DISK_FULL, ENOSPC
std::error_code out_of_memory();  // ERROR_NOT_ENOUGH_MEMORY, ENOMEM
std::error_code closed_file();  // ERROR_INVALID_HANDLE, EBADF: a file that is no longer open
std::error_code file_in_the_way();  // ERROR_ALREADY_EXISTS, ENOTDIR: a folder to be made is a file

// No open file (INVALID_HANDLE_VALUE, -1).
extern const NativeFile kNoFile;

void close_native(NativeFile file);

// An open file, closed when the object goes.
class OwnedFile {
 public:
  explicit OwnedFile(NativeFile file) : file_(file) {}
  OwnedFile(OwnedFile&& other) noexcept : file_(std::exchange(other.file_, kNoFile)) {}
  OwnedFile& operator=(OwnedFile&&) = delete;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    if (valid()) {
      close_native(file_);
    }
  }
  bool valid() const { return file_ != kNoFile; }
  NativeFile get() const { return file_; }

 private:
  NativeFile file_;
};

unsigned long process_id();

// --- Reading ----------------------------------------------------------------------

// A file open for reading and its size when it was opened.
struct ReadableFile {
  OwnedFile file;
  std::uint64_t size = 0;
};

// Opens a regular file for read_whole_file: links followed, without blocking, and
// anything else (a device, a pipe) refused with NotAFile before anything is read;
// a folder gives the system's own error.
std::expected<ReadableFile, std::error_code> open_for_reading(const std::filesystem::path& path);

// Opens the source of copy_file: a regular file, never opened in a way that could
// block; a folder fails with the system's own error, anything else is refused
// (Kept), and so is a `to` that is the source itself (the system's "invalid
// argument").
std::expected<OwnedFile, std::error_code> open_copy_source(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

// Reads at most `room` bytes into `into`: how many (0 at the end), or the error.
std::expected<std::size_t, std::error_code> read_some(NativeFile file, char* into, std::size_t room);

// --- Writing ----------------------------------------------------------------------

// Creates the file or truncates it; on Windows shared for reading, writing and
// deletion.
std::expected<NativeFile, std::error_code> create_for_writing(const std::filesystem::path& path);

// A new file, never one that is there already (exists_error then).
std::expected<NativeFile, std::error_code> create_new(const std::filesystem::path& path);
bool exists_error(const std::error_code& error);

// Writes all of `bytes`.
Status write_native(NativeFile file, std::string_view bytes);

// Puts what was written on the disk and closes the file; the error of either.
Status flush_and_close(NativeFile file);

// What stands at a destination to be replaced: nothing or a file is fine; a folder
// fails as opening it for writing does; anything else is refused unopened (Kept).
Status check_destination(const std::filesystem::path& path);

// Renames `from` over `to`, replacing a file there; on Windows a file held for a
// moment is tried again (files.h, rename_replacing).
Status rename_native(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file.
Status remove_native(const std::filesystem::path& path);
// Removes a replacement file's temporary file, whatever comes of it; on Windows a
// file held for a moment is tried again as a rename is.
void remove_temporary(const std::filesystem::path& path);

// --- Folders ----------------------------------------------------------------------

// Makes one folder, whose parent is there.
Status make_directory(const std::filesystem::path& path);

std::expected<Metadata, std::error_code> read_metadata(const std::filesystem::path& path);

// --- Held files for tests ---------------------------------------------------------

// The calls that a HeldFilesForTesting can hold.
enum class HeldCall { kRename, kRemoval };

// Under a HeldFilesForTesting whose folder holds `path`: counts the try of `call`
// and gives the error it is to fail with while it is held. Nothing otherwise, and
// then the system is asked.
std::optional<std::error_code> held_for_testing(HeldCall call, const std::filesystem::path& path);

// Waits `pause` before a call on `path` is tried again; under a HeldFilesForTesting
// whose folder holds the path the pause is counted, not slept.
void pause_before_retry(const std::filesystem::path& path, std::chrono::milliseconds pause);

}  // namespace tally::files::system
