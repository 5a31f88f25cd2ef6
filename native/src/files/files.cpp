#include "files/files.h"

#include <utility>

#include "files/passable.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tally::files {

namespace {

using Status = std::expected<void, std::error_code>;

std::error_code system_error(int code) { return std::error_code(code, std::system_category()); }

#ifdef _WIN32

std::error_code last_error() { return system_error(static_cast<int>(GetLastError())); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Status write_all(HANDLE handle, std::string_view bytes) {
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

const HANDLE kNoFile = INVALID_HANDLE_VALUE;

HANDLE create_for_writing(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#else

std::error_code last_error() { return system_error(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (valid()) {
      ::close(fd_);
    }
  }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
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

constexpr int kNoFile = -1;

int create_for_writing(const std::filesystem::path& path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

#endif

// A root ("/", "C:\", "\\server\share\") is never made, only what lies below it.
bool is_root(const std::filesystem::path& path) { return !path.has_relative_path(); }

Status make_directory(const std::filesystem::path& path) {
#ifdef _WIN32
  if (CreateDirectoryW(path.c_str(), nullptr)) {
    return {};
  }
#else
  if (::mkdir(path.c_str(), 0777) == 0) {
    return {};
  }
#endif
  const std::error_code error = last_error();
  if (auto found = metadata(path); found && found->is_directory) {
    return {};  // made meanwhile by someone else, or named with a trailing separator
  }
  return std::unexpected(error);
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  std::string bytes;
  char buffer[64 * 1024];
#ifdef _WIN32
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (!file.valid()) {
    return std::unexpected(last_error());
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return std::unexpected(last_error());
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, got);
  }
#else
  Fd file(open_retrying(path, O_RDONLY));
  if (!file.valid()) {
    return std::unexpected(last_error());
  }
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
#endif
}

std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = OutputFile::create(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  return file->write(bytes);
}

// --- OutputFile -------------------------------------------------------------------

std::expected<OutputFile, std::error_code> OutputFile::create(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  const Native native = create_for_writing(path);
  if (native == kNoFile) {
    return std::unexpected(last_error());
  }
  return OutputFile(native);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : native_(std::exchange(other.native_, kNoFile)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kNoFile);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
  if (native_ != kNoFile) {
#ifdef _WIN32
    CloseHandle(native_);
#else
    ::close(native_);
#endif
    native_ = kNoFile;
  }
}

std::expected<void, std::error_code> OutputFile::write(std::string_view bytes) {
  if (native_ == kNoFile) {
#ifdef _WIN32
    return std::unexpected(system_error(ERROR_INVALID_HANDLE));
#else
    return std::unexpected(system_error(EBADF));
#endif
  }
  return write_all(native_, bytes);
}

// --- Folders and whole files ------------------------------------------------------

std::expected<Metadata, std::error_code> metadata(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(last_error());
  }
  return Metadata{
      .is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
  };
#else
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(last_error());
  }
  return Metadata{.is_directory = S_ISDIR(info.st_mode), .size = static_cast<std::uint64_t>(info.st_size)};
#endif
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto found = metadata(path)) {
    if (found->is_directory) {
      return {};
    }
#ifdef _WIN32
    return std::unexpected(system_error(ERROR_ALREADY_EXISTS));
#else
    return std::unexpected(system_error(ENOTDIR));
#endif
  }
  if (!is_root(path)) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && !is_root(parent)) {
      if (auto made = files::create_directories(parent); !made) {
        return made;
      }
    }
  }
  return make_directory(path);
}

std::expected<void, std::error_code> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto refused = files::unpassable_path(from)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto refused = files::unpassable_path(to)) {
    return std::unexpected(*refused);  // before anything is touched
  }
#ifdef _WIN32
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    return std::unexpected(last_error());
  }
  return {};
#else
  Fd source(open_retrying(from, O_RDONLY));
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
  // Opened without truncation so that a copy onto the source itself is caught
  // before its content is gone.
  Fd target(open_retrying(to, O_WRONLY | O_CREAT, 0666));
  if (!target.valid()) {
    return std::unexpected(last_error());
  }
  struct stat target_info{};
  if (::fstat(target.get(), &target_info) != 0) {
    return std::unexpected(last_error());
  }
  if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino) {
    return std::unexpected(system_error(EINVAL));
  }
  if (::ftruncate(target.get(), 0) != 0) {
    return std::unexpected(last_error());
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (got == 0) {
      return {};
    }
    if (auto written = write_all(target.get(), std::string_view(buffer, static_cast<std::size_t>(got)));
        !written) {
      return written;
    }
  }
#endif
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
#ifdef _WIN32
  if (!DeleteFileW(path.c_str())) {
    return std::unexpected(last_error());
  }
#else
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(last_error());
  }
#endif
  return {};
}

}  // namespace tally::files
