#include "files/files.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "files/passable.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace tally::files {

namespace {

using Status = std::expected<void, std::error_code>;

std::error_code system_error(int code) { return std::error_code(code, std::system_category()); }

class KeptCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kept"; }
  std::string message(int reason) const override {
    switch (static_cast<Kept>(reason)) {
      case Kept::kNotARegularFile:
        return "not a regular file, so it is left as it is";
    }
    return "left as it is";
  }
};

// The room that FullDiskForTesting leaves; `active` is read on every write.
struct FullDisk {
  std::atomic<bool> active{false};
  std::mutex mutex;
  std::filesystem::path::string_type folder;
  std::uint64_t room = 0;
};

FullDisk& full_disk() {
  static FullDisk disk;
  return disk;
}

// Whether writes to a file at `path` count against the room of a full disk.
bool limited(const std::filesystem::path& path) {
  FullDisk& disk = full_disk();
  if (!disk.active.load()) {
    return false;
  }
  std::lock_guard lock(disk.mutex);
  return disk.active.load() && path.native().starts_with(disk.folder);
}

// How many of `wanted` bytes fit on the full disk; they are taken from its room.
std::size_t take_room(std::size_t wanted) {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  if (!disk.active.load()) {
    return wanted;
  }
  const std::size_t fits = disk.room < wanted ? static_cast<std::size_t>(disk.room) : wanted;
  disk.room -= fits;
  return fits;
}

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

const HANDLE kNoFile = INVALID_HANDLE_VALUE;
constexpr int kDiskFull = ERROR_DISK_FULL;

HANDLE create_for_writing(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A new file, never one that is there already (ERROR_FILE_EXISTS then).
HANDLE create_new(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool exists_error(const std::error_code& error) {
  return error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS;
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

void close_native(HANDLE handle) { CloseHandle(handle); }
void remove_native(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

// What stands at a destination to be replaced: nothing or a file is fine; a folder
// fails as opening it for writing does; a device is refused unopened.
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
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(last_error());
  }
  return {};
}

unsigned long process_id() { return GetCurrentProcessId(); }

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

constexpr int kNoFile = -1;
constexpr int kDiskFull = ENOSPC;

int create_for_writing(const std::filesystem::path& path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

// A new file, never one that is there already (EEXIST then).
int create_new(const std::filesystem::path& path) { return open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666); }
bool exists_error(const std::error_code& error) { return error.value() == EEXIST; }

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

void close_native(int fd) { ::close(fd); }
void remove_native(const std::filesystem::path& path) { ::unlink(path.c_str()); }

// What stands at a destination to be replaced (links followed): nothing or a file
// is fine; a folder fails as opening it for writing does; anything else (a FIFO, a
// socket, a device) is refused unopened.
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

Status rename_native(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

#endif

// Writes all of `bytes`; a file below a FullDiskForTesting folder takes only what
// fits and then fails as a full disk does.
template <class Native>
Status write_all(Native native, bool limited, std::string_view bytes) {
  if (!limited) {
    return write_native(native, bytes);
  }
  const std::size_t fits = take_room(bytes.size());
  if (auto written = write_native(native, bytes.substr(0, fits)); !written) {
    return written;
  }
  if (fits < bytes.size()) {
    return std::unexpected(system_error(kDiskFull));
  }
  return {};
}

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

// --- Reading ----------------------------------------------------------------------

namespace {

class NotAFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "not a file"; }
  std::string message(int kind) const override {
    switch (static_cast<NotAFile>(kind)) {
      case NotAFile::kCharacterDevice: return "the path names a character device, not a regular file";
      case NotAFile::kBlockDevice: return "the path names a block device, not a regular file";
      case NotAFile::kPipe: return "the path names a pipe, not a regular file";
      case NotAFile::kSocket: return "the path names a socket, not a regular file";
      case NotAFile::kOther: break;
    }
    return "the path names something other than a regular file";
  }
};

std::error_code out_of_memory() {
#ifdef _WIN32
  return system_error(ERROR_NOT_ENOUGH_MEMORY);
#else
  return system_error(ENOMEM);
#endif
}

// Reads an open file to its end into one buffer of `expected_size` bytes (its size
// when it was opened); a file that has grown meanwhile is read on to its end, one
// that has shrunk gives what it holds. `read_some` reads at most `room` bytes into
// `into` and gives how many (0 at the end) or the system's error.
template <typename ReadSome>
std::expected<std::string, std::error_code> read_to_end(std::uint64_t expected_size, ReadSome read_some) {
  try {
    if (expected_size > std::string().max_size()) {
      return std::unexpected(out_of_memory());
    }
    std::string bytes(static_cast<std::size_t>(expected_size), '\0');
    std::size_t filled = 0;
    // Once the buffer is full, a small probe finds the end without growing it.
    char probe[64 * 1024];
    for (;;) {
      const bool in_buffer = filled < bytes.size();
      char* const into = in_buffer ? bytes.data() + filled : probe;
      const std::size_t room = in_buffer ? bytes.size() - filled : sizeof probe;
      auto got = read_some(into, room);
      if (!got) {
        return std::unexpected(got.error());
      }
      if (*got == 0) {
        bytes.resize(filled);
        return bytes;
      }
      if (!in_buffer) {
        bytes.append(probe, *got);
      }
      filled += *got;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace

const std::error_category& not_a_file_category() {
  static const NotAFileCategory category;
  return category;
}

std::error_code make_error_code(NotAFile kind) { return std::error_code(static_cast<int>(kind), not_a_file_category()); }

#ifdef _WIN32

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  // Opening a device or a pipe does not block (a busy pipe fails at once); what
  // was opened is checked before anything is read from it.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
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
  return read_to_end(size, [&file](char* into, std::size_t room) -> std::expected<std::size_t, std::error_code> {
    const DWORD chunk = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!ReadFile(file.get(), into, chunk, &got, nullptr)) {
      return std::unexpected(last_error());
    }
    return got;
  });
}

#else

namespace {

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

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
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
  Fd file(open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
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
  return read_to_end(static_cast<std::uint64_t>(info.st_size),
                     [&file](char* into, std::size_t room) -> std::expected<std::size_t, std::error_code> {
                       for (;;) {
                         const ssize_t got = ::read(file.get(), into, room);
                         if (got >= 0) {
                           return static_cast<std::size_t>(got);
                         }
                         if (errno != EINTR) {
                           return std::unexpected(last_error());
                         }
                       }
                     });
}

#endif

const std::error_category& kept_category() {
  static const KeptCategory category;
  return category;
}

std::error_code make_error_code(Kept reason) { return std::error_code(static_cast<int>(reason), kept_category()); }

std::string temporary_suffix() {
  static std::atomic<unsigned long long> counter{0};
  return fmt::format(".{}-{}", process_id(), ++counter);
}

std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = ReplacementFile::create(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->commit();
}

// --- ReplacementFile --------------------------------------------------------------

std::expected<ReplacementFile, std::error_code> ReplacementFile::create(const std::filesystem::path& destination) {
  if (auto refused = files::unpassable_path(destination)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto checked = check_destination(destination); !checked) {
    return std::unexpected(checked.error());
  }
  // A name that someone else took meanwhile is passed over for the next one.
  constexpr int kAttempts = 100;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path temporary = destination;
    temporary += temporary_suffix() + ".tmp";
    const Native native = create_new(temporary);
    if (native != kNoFile) {
      const bool limited_file = limited(temporary);
      return ReplacementFile(native, std::move(temporary), destination, limited_file);
    }
    error = last_error();
    if (!exists_error(error)) {
      break;
    }
  }
  return std::unexpected(error);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : native_(std::exchange(other.native_, kNoFile)),
      limited_(other.limited_),
      failed_(other.failed_),
      temporary_(std::exchange(other.temporary_, {})),
      destination_(std::move(other.destination_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    native_ = std::exchange(other.native_, kNoFile);
    limited_ = other.limited_;
    failed_ = other.failed_;
    temporary_ = std::exchange(other.temporary_, {});
    destination_ = std::move(other.destination_);
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (native_ != kNoFile) {
    close_native(native_);
    native_ = kNoFile;
  }
  if (!temporary_.empty()) {
    remove_native(temporary_);
    temporary_.clear();
  }
}

std::expected<void, std::error_code> ReplacementFile::write(std::string_view bytes) {
  if (failed_) {
    return std::unexpected(failed_);
  }
  if (native_ == kNoFile) {
#ifdef _WIN32
    return std::unexpected(system_error(ERROR_INVALID_HANDLE));
#else
    return std::unexpected(system_error(EBADF));
#endif
  }
  auto written = write_all(native_, limited_, bytes);
  if (!written) {
    failed_ = written.error();
  }
  return written;
}

std::expected<void, std::error_code> ReplacementFile::commit() {
  if (auto ready = write(""); !ready) {
    discard();
    return ready;
  }
  auto closed = flush_and_close(std::exchange(native_, kNoFile));
  if (closed) {
    closed = files::rename_replacing(temporary_, destination_);
  }
  if (!closed) {
    failed_ = closed.error();
    discard();
    return closed;
  }
  temporary_.clear();  // it is the destination now
  return {};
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
  return OutputFile(native, limited(path));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : native_(std::exchange(other.native_, kNoFile)), limited_(other.limited_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kNoFile);
    limited_ = other.limited_;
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
  return write_all(native_, limited_, bytes);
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
  char buffer[64 * 1024];
#ifdef _WIN32
  Handle source(CreateFileW(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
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
  {
    // Opened for no access at all, only to learn whether it is the source itself.
    Handle target(CreateFileW(to.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION target_info{};
    if (target.valid() && GetFileInformationByHandle(target.get(), &target_info) &&
        target_info.dwVolumeSerialNumber == source_info.dwVolumeSerialNumber &&
        target_info.nFileIndexHigh == source_info.nFileIndexHigh &&
        target_info.nFileIndexLow == source_info.nFileIndexLow) {
      return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
    }
  }
  auto target = ReplacementFile::create(to);
  if (!target) {
    return std::unexpected(target.error());
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.get(), buffer, sizeof buffer, &got, nullptr)) {
      return std::unexpected(last_error());
    }
    if (got == 0) {
      return target->commit();
    }
    if (auto written = target->write(std::string_view(buffer, got)); !written) {
      return written;
    }
  }
#else
  // Without blocking, so that a FIFO is seen for what it is before anything waits.
  Fd source(open_retrying(from, O_RDONLY | O_NONBLOCK));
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
  auto target = ReplacementFile::create(to);
  if (!target) {
    return std::unexpected(target.error());
  }
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (got == 0) {
      return target->commit();
    }
    if (auto written = target->write(std::string_view(buffer, static_cast<std::size_t>(got))); !written) {
      return written;
    }
  }
#endif
}

std::expected<void, std::error_code> rename_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (auto refused = files::unpassable_path(from)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto refused = files::unpassable_path(to)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto checked = check_destination(to); !checked) {
    return checked;
  }
  return rename_native(from, to);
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

// --- Full disk for tests -----------------------------------------------------------

FullDiskForTesting::FullDiskForTesting(const std::filesystem::path& folder, std::uint64_t room) {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  disk.folder = folder.native();
  disk.room = room;
  disk.active.store(true);
}

FullDiskForTesting::~FullDiskForTesting() {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  disk.active.store(false);
  disk.folder.clear();
}

void FullDiskForTesting::free(std::uint64_t bytes) {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  disk.room += bytes;
}

}  // namespace tally::files
