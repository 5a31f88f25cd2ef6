// The logging facade: every module logs records (level, target, message) through
// it; the one installed logger decides what is written where. Records logged before
// a logger is installed are dropped.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tally::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Targets of the program's own records.
inline constexpr std::string_view kShellTarget = "tally_desk_lib";
inline constexpr std::string_view kDriverTarget = "tally_desk_lib::automation::windows_driver";
inline constexpr std::string_view kExecutorTarget = "tally_desk_lib::automation::executor";

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Called on the logging thread for every record that `enabled` let through.
  virtual void log(const Record& record) = 0;
};

// Installs the process's logger. Only the first call takes effect; it returns
// whether this call installed it. The logger then stays for the rest of the process.
bool install(std::unique_ptr<Logger> logger);

// Tests replace the logger (for example with one that captures records); the
// previous logger is returned once no other thread is still writing through it.
// Replacing with nullptr leaves no logger, so that install works again. Not for
// the program itself.
std::unique_ptr<Logger> replace_for_testing(std::unique_ptr<Logger> logger);

// Any thread may call these. Without a logger nothing is enabled and records are
// dropped. `write` hands the record to the logger only when its filter lets it
// through.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}

}  // namespace tally::log
