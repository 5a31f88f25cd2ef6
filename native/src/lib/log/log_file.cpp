#include "lib/log/log_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/case.h"
#include "text/escape.h"
#include "text/utf.h"
#include "text/whitespace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tally::log {

namespace {

#ifdef _WIN32

class HandleSink final : public LogSink {
 public:
  explicit HandleSink(HANDLE handle) : handle_(handle) {}
  ~HandleSink() override { CloseHandle(handle_); }
  HandleSink(const HandleSink&) = delete;
  HandleSink& operator=(const HandleSink&) = delete;

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

 private:
  HANDLE handle_;
};

#else

class FdSink final : public LogSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override { ::close(fd_); }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  int fd_;
};

#endif

}  // namespace

std::expected<std::unique_ptr<LogSink>, std::error_code> open_log_file(const std::filesystem::path& path) {
#ifdef _WIN32
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return std::make_unique<HandleSink>(handle);
#else
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::make_unique<FdSink>(fd);
#endif
}

FileLogger::FileLogger(std::unique_ptr<LogSink> sink) : sink_(std::move(sink)) {}

bool FileLogger::enabled(Level level, std::string_view) const { return level <= Level::Info; }

void FileLogger::log(const Record& record) {
  try {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
      const std::string_view pieces[] = {"[", level_name(record.level), "] ", record.target, ": ", record.message, "\n"};
      for (const std::string_view piece : pieces) {
        if (!sink_->write_all(piece)) break;  // the rest of this line is lost; nothing is reported
      }
    } catch (...) {
      // A writer interrupted while it held the lock may have left half a line;
      // rather than write after it, the log ends here.
      broken_ = true;
    }
  } catch (...) {
    // Taking the lock failed: the record is dropped.
  }
}

bool FileLogger::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

LevelFilter parse_level_filter(std::optional<std::string_view> value) {
  if (!value) return LevelFilter::Error;
  const std::string_view trimmed = text::trim(*value);
  struct Name {
    std::string_view name;
    LevelFilter filter;
  };
  static constexpr Name kNames[] = {
      {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
  };
  for (const Name& name : kNames) {
    if (text::equals_ignore_ascii_case(trimmed, name.name)) return name.filter;
  }
  return LevelFilter::Error;
}

ConsoleLogger::ConsoleLogger(LevelFilter filter) : filter_(filter) {}

bool ConsoleLogger::enabled(Level level, std::string_view) const {
  return static_cast<int>(level) <= static_cast<int>(filter_);
}

void ConsoleLogger::log(const Record& record) {
  try {
    std::string line;
    line.reserve(record.target.size() + record.message.size() + 12);
    line += '[';
    line += level_name(record.level);
    line += ' ';
    line += record.target;
    line += "] ";
    line += record.message;
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Out of memory or a failed lock: the record is dropped.
  }
}

std::string quoted_log_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  return text::quote_path(std::u16string_view(std::u16string(native.begin(), native.end())));
#else
  return text::quote_path(std::string_view(path.native()));
#endif
}

LoggingSetup setup_logging(const std::optional<std::filesystem::path>& executable_path) {
  std::optional<ProgramPaths> paths = program_paths_for(executable_path);
  if (paths) {
    if (auto sink = open_log_file(paths->log_file)) {
      const bool installed = install(std::make_unique<FileLogger>(std::move(*sink)));
      if (installed) info(kShellTarget, "Logging to {}", quoted_log_path(paths->log_file));
      return LoggingSetup{std::move(paths), LogDestination::File, installed};
    }
  }
  const char* value = std::getenv(kLogEnvironmentVariable);
  const LevelFilter filter = parse_level_filter(value ? std::optional<std::string_view>(value) : std::nullopt);
  return LoggingSetup{std::move(paths), LogDestination::Console, install(std::make_unique<ConsoleLogger>(filter))};
}

}  // namespace tally::log
