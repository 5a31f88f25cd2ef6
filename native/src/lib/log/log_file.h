// The program's log file and its set-up at start.
//
// The file "tally-desk.log" lies in the program folder and is made afresh at every
// start. Records of level Info and above are written one per line,
// "[LEVEL] target: message\n", without a buffer of ours and under one lock. When
// the file cannot be made, a console logger on standard error takes its place.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/log/log.h"
#include "lib/log/program_paths.h"

namespace tally::log {

// Where the bytes of a log go: the open file, or a stand-in in tests.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Hands all of `bytes` to the system at once; false when that fails.
  virtual bool write_all(std::string_view bytes) = 0;
};

// Creates the file for writing, or empties it when it exists, as the file layer's
// output file (on Windows shared, so that it can be copied while open).
std::expected<std::unique_ptr<LogSink>, std::error_code> open_log_file(const std::filesystem::path& path);

// Lets Info and above through for every target and writes each record as one line.
class FileLogger final : public Logger {
 public:
  explicit FileLogger(std::unique_ptr<LogSink> sink);

  bool enabled(Level level, std::string_view target) const override;
  // Writes "[", the level's name, "] ", the target, ": ", the message and a line
  // feed, each piece straight to the sink. A failed write abandons the rest of the
  // line, and the next record first ends that torn line with a line feed, so that
  // it starts on a line of its own. A write that throws marks the lock broken: from
  // then on nothing is written. Never throws.
  void log(const Record& record) override;

  bool broken() const;

 private:
  mutable std::mutex mutex_;
  bool broken_ = false;
  bool torn_ = false;  // the last line was left without its end
  std::unique_ptr<LogSink> sink_;
};

// The level filter of the console fallback: Off lets nothing through.
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The environment variable that sets the console fallback's filter.
inline constexpr const char* kLogEnvironmentVariable = "TALLY_DESK_LOG";

// "error", "warn", "info", "debug", "trace" or "off", in any case and with blanks
// around it; anything else, or nothing, gives Error.
LevelFilter parse_level_filter(std::optional<std::string_view> value);

// Writes "[LEVEL target] message\n" to standard error for records that pass the filter.
class ConsoleLogger final : public Logger {
 public:
  explicit ConsoleLogger(LevelFilter filter);
  bool enabled(Level level, std::string_view target) const override;
  void log(const Record& record) override;

 private:
  LevelFilter filter_;
  std::mutex mutex_;
};

// The path as the first line of the log shows it, in text::quote_path's form; on
// Windows from its UTF-16 form, so that an unpaired surrogate shows as \u{d800}
// and is not replaced.
std::string quoted_log_path(const std::filesystem::path& path);

enum class LogDestination { File, Console };

struct LoggingSetup {
  // The program's paths, worked out here once for the whole program; none when the
  // executable's folder is unknown. Known paths do not mean the log file was made:
  // that is what `destination` says.
  std::optional<ProgramPaths> paths;
  LogDestination destination = LogDestination::Console;
  // False when a logger was installed before (the one already there stays).
  bool installed = false;
};

// The start-up's logging set-up. The program passes platform::os().executable_path()
// and keeps the returned paths for the commands. When the paths are known and the
// log file can be made, the file logger is installed and the record "Logging to {}"
// (Info, target tally_desk_lib) is logged with the quoted path. Otherwise the
// console logger is installed with the filter from TALLY_DESK_LOG, and nothing is
// logged about it.
LoggingSetup setup_logging(const std::optional<std::filesystem::path>& executable_path);

}  // namespace tally::log
