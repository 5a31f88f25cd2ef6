// The files layer's calls on Windows: the Win32 file API with wide paths,
// GetLastError.
#include "files/files_system.h"

#include <windows.h>

#include <chrono>

#include "files/timings.h"

namespace tally::files::system {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<NativeFile, std::error_code> opened(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error());
  }
  return handle;
}

HANDLE open_for_reading_shared(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The refusals of a file that another program holds open for a moment without
// sharing its deletion (a virus scanner or the search indexer reading a file just
// written, a backup): they pass once it lets go.
bool held_error(const std::error_code& error) {
  return error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION;
}

// Makes `call` (a Win32 call on `path` that gives whether it succeeded) and, while
// it fails as a held file does, makes it again after a pause, for at most
// Timings::kHeldFileWait of pauses in all. The result is that of the last try.
template <class Call>
Status tried_while_held(HeldCall which, const std::filesystem::path& path, Call call) {
  std::chrono::milliseconds waited{0};
  for (;;) {
    std::error_code error;
    if (auto held = held_for_testing(which, path)) {
      error = *held;
    } else if (call()) {
      return {};
    } else {
      error = last_error();
    }
    if (!held_error(error) || waited >= Timings::kHeldFileWait) {
      return std::unexpected(error);
    }
    pause_before_retry(path, Timings::kHeldFileRetry);
    waited += Timings::kHeldFileRetry;
  }
}

}  // namespace

std::error_code last_error() { return system_error(static_cast<int>(GetLastError())); }
std::error_code disk_full() { return system_error(ERROR_DISK_FULL); }
std::error_code out_of_memory() { return system_error(ERROR_NOT_ENOUGH_MEMORY); }
std::error_code closed_file() { return system_error(ERROR_INVALID_HANDLE); }
std::error_code file_in_the_way() { return system_error(ERROR_ALREADY_EXISTS); }

const NativeFile kNoFile = INVALID_HANDLE_VALUE;

void close_native(HANDLE handle) { CloseHandle(handle); }

unsigned long process_id() { return GetCurrentProcessId(); }

// --- Reading ----------------------------------------------------------------------

std::expected<ReadableFile, std::error_code> open_for_reading(const std::filesystem::path& path) {
  // Opening a device or a pipe does not block (a busy pipe fails at once); what
  // was opened is checked before anything is read from it.
  OwnedFile file(open_for_reading_shared(path));
  if (!file.valid()) {
    return std::unexpected(last_error());
  }
  switch (GetFileType(file.get())) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: return std::unexpected(make_error_code(NotAFile::kCharacterDevice));
    case FILE_TYPE_PIPE: return std::unexpected(make_error_code(NotAFile::kPipe));
    default: return std::unexpected(make_error_code(NotAFile::kOther));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(last_error());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(system_error(ERROR_ACCESS_DENIED));  // what opening a folder gives
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return std::unexpected(make_error_code(NotAFile::kOther));
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ReadableFile{.file = std::move(file), .size = size};
}

std::expected<OwnedFile, std::error_code> open_copy_source(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  OwnedFile source(open_for_reading_shared(from));
  if (!source.valid()) {
    return std::unexpected(last_error());
  }
  if (GetFileType(source.get()) != FILE_TYPE_DISK) {
    return std::unexpected(make_error_code(Kept::kNotARegularFile));
  }
  BY_HANDLE_FILE_INFORMATION source_info{};
  if (!GetFileInformationByHandle(source.get(), &source_info)) {
    return std::unexpected(last_error());
  }
  if ((source_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(system_error(ERROR_ACCESS_DENIED));
  }
  // Opened for no access at all, only to learn whether it is the source itself.
  const OwnedFile target(
      CreateFileW(to.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION target_info{};
  if (target.valid() && GetFileInformationByHandle(target.get(), &target_info) &&
      target_info.dwVolumeSerialNumber == source_info.dwVolumeSerialNumber &&
      target_info.nFileIndexHigh == source_info.nFileIndexHigh &&
      target_info.nFileIndexLow == source_info.nFileIndexLow) {
    return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
  }
  return source;
}

std::expected<std::size_t, std::error_code> read_some(HANDLE handle, char* into, std::size_t room) {
  const DWORD chunk = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
  DWORD got = 0;
  if (!ReadFile(handle, into, chunk, &got, nullptr)) {
    return std::unexpected(last_error());
  }
  return got;
}

// --- Writing ----------------------------------------------------------------------

std::expected<NativeFile, std::error_code> create_for_writing(const std::filesystem::path& path) {
  return opened(
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::expected<NativeFile, std::error_code> create_new(const std::filesystem::path& path) {
  return opened(
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool exists_error(const std::error_code& error) {
  return error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS;
}

Status write_native(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &put, nullptr)) {
      return std::unexpected(last_error());
    }
    if (put == 0) {
      return std::unexpected(system_error(ERROR_WRITE_FAULT));
    }
    bytes.remove_prefix(put);
  }
  return {};
}

Status flush_and_close(HANDLE handle) {
  const bool flushed = FlushFileBuffers(handle) != 0;
  const std::error_code error = flushed ? std::error_code() : last_error();
  CloseHandle(handle);
  if (!flushed) {
    return std::unexpected(error);
  }
  return {};
}

// A device is refused unopened.
Status check_destination(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return {};  // nothing there, or an error that creating beside it reports itself
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(system_error(ERROR_ACCESS_DENIED));
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return std::unexpected(make_error_code(Kept::kNotARegularFile));
  }
  return {};
}

Status rename_native(const std::filesystem::path& from, const std::filesystem::path& to) {
  return tried_while_held(HeldCall::kRename, to, [&] {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  });
}

Status remove_native(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) {
    return std::unexpected(last_error());
  }
  return {};
}

void remove_temporary(const std::filesystem::path& path) {
  (void)tried_while_held(HeldCall::kRemoval, path, [&] { return DeleteFileW(path.c_str()) != 0; });
}

// --- Folders ----------------------------------------------------------------------

Status make_directory(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<Metadata, std::error_code> read_metadata(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(last_error());
  }
  return Metadata{
      .is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
  };
}

}  // namespace tally::files::system
