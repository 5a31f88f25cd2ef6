#include "lib/log/log_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "files/files.h"
#include "text/case.h"
#include "text/escape.h"
#include "text/utf.h"
#include "text/whitespace.h"

namespace tally::log {

namespace {

// The log's bytes go straight to the file layer's output file: no buffer of ours.
class OutputFileSink final : public LogSink {
 public:
  explicit OutputFileSink(files::OutputFile file) : file_(std::move(file)) {}

  bool write_all(std::string_view bytes) override { return file_.write(bytes).has_value(); }

 private:
  files::OutputFile file_;
};

}  // namespace

std::expected<std::unique_ptr<LogSink>, std::error_code> open_log_file(const std::filesystem::path& path) {
  auto file = files::OutputFile::create(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  return std::make_unique<OutputFileSink>(std::move(*file));
}

FileLogger::FileLogger(std::unique_ptr<LogSink> sink) : sink_(std::move(sink)) {}

bool FileLogger::enabled(Level level, std::string_view) const { return level <= Level::Info; }

void FileLogger::log(const Record& record) {
  try {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
      // A line torn by a failed write is ended first, so that this record starts a
      // line of its own; when even that fails, this record is dropped.
      if (torn_) {
        if (!sink_->write_all("\n")) return;
        torn_ = false;
      }
      const std::string_view pieces[] = {"[", level_name(record.level), "] ", record.target, ": ", record.message, "\n"};
      bool first = true;
      for (const std::string_view piece : pieces) {
        if (!sink_->write_all(piece)) {
          // The rest of this line is lost; nothing is reported. A failed first
          // piece (one byte) wrote nothing, so no line was begun.
          torn_ = !first;
          break;
        }
        first = false;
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
