#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/log/log_file.h"
#include "log_test_support.h"
#include "support/temp_dir.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::log {
namespace {

namespace fs = std::filesystem;
using test_support::read_file_text;
using test_support::TempDir;

// Sets an environment variable for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogSetupTest, FirstLineNamesTheQuotedPathOfTheEmptiedFile) {
  TempDir dir{"tally-log-test"};  // outlives the logger, which holds the file open
  testing_support::NoLoggerGuard guard;
#ifdef _WIN32
  const fs::path folder = dir.path() / "Tally Desk";
#else
  // Characters that the quoted form escapes, and a single quote that it keeps.
  const fs::path folder = dir.path() / "Tally \"Desk\" \\ it's\tnew";
#endif
  fs::create_directories(folder);
  const fs::path file = folder / "tally-desk.log";
  std::ofstream(file) << "[INFO] tally_desk_lib: Logging to an older start\n";

  const LoggingSetup setup = setup_logging(folder / "tally-desk.exe");
  EXPECT_EQ(setup.destination, LogDestination::File);
  EXPECT_EQ(setup.paths, program_paths_in(folder));
  EXPECT_TRUE(setup.installed);
  info(kShellTarget, "Automation stop requested");
  log(Level::Debug, kShellTarget, "not written");

  std::string quoted = "\"";
  for (const char c : text::path_to_utf8(file)) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c == '\t' ? std::string("\\t") : std::string(1, c);
  }
  quoted += '"';
  EXPECT_EQ(read_file_text(file), "[INFO] tally_desk_lib: Logging to " + quoted +
                                 "\n"
                                 "[INFO] tally_desk_lib: Automation stop requested\n");
#ifndef _WIN32
  EXPECT_NE(quoted.find(R"(Tally \"Desk\" \\ it's\tnew)"), std::string::npos) << quoted;
#endif
}

TEST(LogSetupTest, FallsBackToTheConsoleWhenTheFileCannotBeMade) {
  TempDir dir{"tally-log-test"};
  // A folder named like the log file stands where the file should be created.
  fs::create_directories(dir.path() / "taken" / "tally-desk.log");
  struct Case {
    std::optional<fs::path> executable;
    std::optional<ProgramPaths> paths;  // known even when the file cannot be made
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {fs::path(), std::nullopt},
      {dir.path().root_path(), std::nullopt},
      {dir.path() / "missing" / "tally-desk.exe", program_paths_in(dir.path() / "missing")},
      {dir.path() / "taken" / "tally-desk.exe", program_paths_in(dir.path() / "taken")},
  };
  ScopedEnv env(kLogEnvironmentVariable, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable ? c.executable->string() : "no path");
    testing_support::NoLoggerGuard guard;
    const LoggingSetup setup = setup_logging(c.executable);
    EXPECT_EQ(setup.destination, LogDestination::Console);
    EXPECT_EQ(setup.paths, c.paths);
    EXPECT_TRUE(setup.installed);
    // The console's default filter: errors only.
    EXPECT_TRUE(enabled(Level::Error, kShellTarget));
    EXPECT_FALSE(enabled(Level::Warn, kShellTarget));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "tally-desk.log"));
}

TEST(LogSetupTest, TheConsoleFilterComesFromTheEnvironment) {
  testing_support::NoLoggerGuard guard;
  ScopedEnv env(kLogEnvironmentVariable, "Debug");
  EXPECT_EQ(setup_logging(std::nullopt).destination, LogDestination::Console);
  EXPECT_TRUE(enabled(Level::Debug, kDriverTarget));
  EXPECT_FALSE(enabled(Level::Trace, kDriverTarget));
}

TEST(LogSetupTest, LevelFilterNames) {
  struct Case {
    std::optional<std::string_view> value;
    LevelFilter filter;
  };
  const Case cases[] = {
      {std::nullopt, LevelFilter::Error}, {"", LevelFilter::Error},       {"off", LevelFilter::Off},
      {"error", LevelFilter::Error},      {"WARN", LevelFilter::Warn},    {" info ", LevelFilter::Info},
      {"debug", LevelFilter::Debug},      {"Trace", LevelFilter::Trace},  {"verbose", LevelFilter::Error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_level_filter(c.value), c.filter) << (c.value ? *c.value : "none");
  }
}

TEST(LogSetupTest, ProgramPathsLieBesideTheExecutable) {
  const fs::path base = fs::path("opt") / "tally";
  const std::optional<ProgramPaths> paths = program_paths_for(base / "tally-desk.exe");
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->folder, base);
  EXPECT_EQ(paths->log_file, base / "tally-desk.log");
  EXPECT_EQ(paths->bundles_folder, base / "debug-bundles");
  EXPECT_EQ(paths->dump_file, base / "tt-uia-dump.txt");
  // A trailing separator names no file of its own: the folder above is taken.
  EXPECT_EQ(program_paths_for(base / "tally-desk.exe" / ""), paths);
  EXPECT_EQ(program_paths_for(fs::path("tally-desk.exe")), program_paths_in(fs::path()));
  EXPECT_EQ(program_paths_for(fs::path()), std::nullopt);
  EXPECT_EQ(program_paths_for(fs::temp_directory_path().root_path()), std::nullopt);
  EXPECT_EQ(program_paths_for(std::nullopt), std::nullopt);
}

TEST(LogSetupTest, QuotedPathForms) {
#ifdef _WIN32
  EXPECT_EQ(quoted_log_path(fs::path(std::wstring(L"C:\\Tally\\a\xD800" L"b\\tally-desk.log"))),
            R"("C:\\Tally\\a\u{d800}b\\tally-desk.log")");
#else
  EXPECT_EQ(quoted_log_path(fs::path("/srv/a\xFF" "b/tally-desk.log")), "\"/srv/a\uFFFDb/tally-desk.log\"");
  EXPECT_EQ(quoted_log_path(fs::path("/srv/C:\\x\\it's/tally-desk.log")), R"("/srv/C:\\x\\it's/tally-desk.log")");
#endif
  // The Windows form, from the path's UTF-16 units: an unpaired surrogate stays visible.
  EXPECT_EQ(text::quote_path(u"C:\\Program Files\\Tally\xDC00\\tally-desk.log"),
            R"("C:\\Program Files\\Tally\u{dc00}\\tally-desk.log")");
}

}  // namespace
}  // namespace tally::log
