// The files layer's calls on POSIX: file descriptors, paths as bytes, errno.
#include "files/files_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace tally::files::system {

namespace {

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::expected<NativeFile, std::error_code> opened(int fd) {
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  return fd;
}

// Why a file of this mode is not read, or nothing for a regular file.
std::optional<std::error_code> refusal_for_mode(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return system_error(EISDIR);  // what reading a folder gives
  if (S_ISCHR(mode)) return make_error_code(NotAFile::kCharacterDevice);
  if (S_ISBLK(mode)) return make_error_code(NotAFile::kBlockDevice);
  if (S_ISFIFO(mode)) return make_error_code(NotAFile::kPipe);
  if (S_ISSOCK(mode)) return make_error_code(NotAFile::kSocket);
  return make_error_code(NotAFile::kOther);
}

}  // namespace

std::error_code last_error() { return system_error(errno); }
std::error_code disk_full() { return system_error(ENOSPC); }
std::error_code out_of_memory() { return system_error(ENOMEM); }
std::error_code closed_file() { return system_error(EBADF); }
std::error_code file_in_the_way() { return system_error(ENOTDIR); }

const NativeFile kNoFile = -1;

void close_native(int fd) { ::close(fd); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

// --- Reading ----------------------------------------------------------------------

std::expected<ReadableFile, std::error_code> open_for_reading(const std::filesystem::path& path) {
  // Devices and pipes are refused before they are opened (opening some has effects
  // of its own); the path, links followed, may name something else by the time it
  // is opened, so what is open is checked again. O_NONBLOCK keeps the open of a
  // pipe that has no writer from waiting for one, O_NOCTTY a terminal from
  // becoming the program's own.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(last_error());
  }
  if (auto refused = refusal_for_mode(info.st_mode)) {
    return std::unexpected(*refused);
  }
  OwnedFile file(open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    return std::unexpected(last_error());
  }
  if (::fstat(file.get(), &info) != 0) {
    return std::unexpected(last_error());
  }
  if (auto refused = refusal_for_mode(info.st_mode)) {
    return std::unexpected(*refused);
  }
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  return ReadableFile{.file = std::move(file), .size = static_cast<std::uint64_t>(info.st_size)};
}

std::expected<OwnedFile, std::error_code> open_copy_source(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  // Without blocking, so that a FIFO is seen for what it is before anything waits.
  OwnedFile source(open_retrying(from, O_RDONLY | O_NONBLOCK));
  if (!source.valid()) {
    return std::unexpected(last_error());
  }
  struct stat source_info{};
  if (::fstat(source.get(), &source_info) != 0) {
    return std::unexpected(last_error());
  }
  if (S_ISDIR(source_info.st_mode)) {
    return std::unexpected(system_error(EISDIR));
  }
  if (!S_ISREG(source_info.st_mode)) {
    return std::unexpected(make_error_code(Kept::kNotARegularFile));
  }
  struct stat target_info{};
  if (::stat(to.c_str(), &target_info) == 0 && target_info.st_dev == source_info.st_dev &&
      target_info.st_ino == source_info.st_ino) {
    return std::unexpected(system_error(EINVAL));
  }
  return source;
}

std::expected<std::size_t, std::error_code> read_some(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
}

// --- Writing ----------------------------------------------------------------------

std::expected<NativeFile, std::error_code> create_for_writing(const std::filesystem::path& path) {
  return opened(open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
}

std::expected<NativeFile, std::error_code> create_new(const std::filesystem::path& path) {
  return opened(open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666));
}

bool exists_error(const std::error_code& error) { return error.value() == EEXIST; }

Status write_native(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (put == 0) {
      return std::unexpected(system_error(EIO));
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// fsync reports what the disk could not take after write said yes (a full disk
// under delayed allocation, a network file system), and close what it learnt last.
Status flush_and_close(int fd) {
  int synced = 0;
  do {
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  // A file system that cannot sync (EINVAL) holds the data as written.
  const std::error_code error = synced != 0 && errno != EINVAL ? last_error() : std::error_code();
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  if (error) {
    return std::unexpected(error);
  }
  if (!closed) {
    return std::unexpected(last_error());
  }
  return {};
}

// Links followed; a FIFO, a socket or a device is refused unopened.
Status check_destination(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return {};  // nothing there, or an error that creating beside it reports itself
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(system_error(EISDIR));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(make_error_code(Kept::kNotARegularFile));
  }
  return {};
}

// POSIX renames and removes a file that other programs hold open, so a refusal
// here does not pass by waiting and is not tried again as on Windows. Under a
// HeldFilesForTesting the call fails as the test asks, once.
Status rename_native(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto held = held_for_testing(HeldCall::kRename, to)) {
    return std::unexpected(*held);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

Status remove_native(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

void remove_temporary(const std::filesystem::path& path) {
  if (!held_for_testing(HeldCall::kRemoval, path)) {
    ::unlink(path.c_str());
  }
}

// --- Folders ----------------------------------------------------------------------

Status make_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<Metadata, std::error_code> read_metadata(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(last_error());
  }
  return Metadata{.is_directory = S_ISDIR(info.st_mode), .size = static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace tally::files::system
