#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log_file.h"
#include "log_test_support.h"
#include "support/temp_dir.h"

namespace tally::log {
namespace {

using test_support::read_file_text;
using testing_support::split_lines;
using test_support::TempDir;

std::unique_ptr<FileLogger> open_logger(const std::filesystem::path& path) {
  auto sink = open_log_file(path);
  EXPECT_TRUE(sink.has_value()) << (sink ? "" : sink.error().message());
  return sink ? std::make_unique<FileLogger>(std::move(*sink)) : nullptr;
}

TEST(LogFileTest, WritesOneLinePerRecordAtOnceAndNothingBelowInfo) {
  TempDir dir{"tally-log-test"};  // outlives the logger, which holds the file open
  testing_support::NoLoggerGuard guard;
  const auto path = dir.path() / "tally-desk.log";
  ASSERT_TRUE(install(open_logger(path)));

  error(kShellTarget, "boom");
  warn(kDriverTarget, "careful");
  info(kExecutorTarget, "first\nsecond\r\nthird");
  log(Level::Debug, kShellTarget, "debug");
  log(Level::Trace, kShellTarget, "trace");
  info(kShellTarget, "");

  // Read while the logger still holds the file open: nothing waits in a buffer.
  EXPECT_EQ(read_file_text(path),
            "[ERROR] tally_desk_lib: boom\n"
            "[WARN] tally_desk_lib::automation::windows_driver: careful\n"
            "[INFO] tally_desk_lib::automation::executor: first\nsecond\r\nthird\n"
            "[INFO] tally_desk_lib: \n");
}

TEST(LogFileTest, AnExistingFileIsEmptiedWhenOpened) {
  TempDir dir{"tally-log-test"};
  const auto path = dir.path() / "tally-desk.log";
  std::ofstream(path) << "[INFO] tally_desk_lib: from an earlier start\nmore\n";
  auto logger = open_logger(path);
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(read_file_text(path), "");
  logger->log({Level::Info, kShellTarget, "fresh"});
  EXPECT_EQ(read_file_text(path), "[INFO] tally_desk_lib: fresh\n");
}

TEST(LogFileTest, OpeningInAMissingFolderFails) {
  TempDir dir{"tally-log-test"};
  auto sink = open_log_file(dir.path() / "missing" / "tally-desk.log");
  ASSERT_FALSE(sink.has_value());
  EXPECT_TRUE(sink.error());
}

TEST(LogFileTest, LinesOfEightThreadsAtOnceStayWhole) {
  TempDir dir{"tally-log-test"};  // outlives the logger, which holds the file open
  testing_support::NoLoggerGuard guard;
  const auto path = dir.path() / "tally-desk.log";
  ASSERT_TRUE(install(open_logger(path)));

  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 400;
  const std::string padding(100, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int n = 0; n < kLinesPerThread; ++n) info(kExecutorTarget, "thread {} line {} {}", t, n, padding);
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Every line is one record of one thread, and each thread's lines keep their order.
  std::map<int, int> next_line;
  const std::vector<std::string> lines = split_lines(read_file_text(path));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : lines) {
    int thread = -1;
    int number = -1;
    char tail[128] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "[INFO] tally_desk_lib::automation::executor: thread %d line %d %127s", &thread,
                          &number, tail),
              3)
        << line;
    ASSERT_EQ(line, fmt::format("[INFO] tally_desk_lib::automation::executor: thread {} line {} {}", thread, number,
                                padding));
    ASSERT_EQ(number, next_line[thread]++) << line;
  }
  EXPECT_EQ(next_line.size(), static_cast<std::size_t>(kThreads));
}

// Keeps what was written; fails or throws on the chosen call (counted from 0).
class ScriptedSink final : public LogSink {
 public:
  enum class Fault { Fail, Throw };
  ScriptedSink(std::string* out, int faulty_call, Fault fault) : out_(out), faulty_call_(faulty_call), fault_(fault) {}
  bool write_all(std::string_view bytes) override {
    if (calls_++ == faulty_call_) {
      if (fault_ == Fault::Throw) throw std::runtime_error("disk gone");
      return false;
    }
    out_->append(bytes);
    return true;
  }

 private:
  std::string* out_;
  int calls_ = 0;
  int faulty_call_;
  Fault fault_;
};

TEST(LogFileTest, AFailedWriteLosesTheRestOfThatLineOnly) {
  std::string written;
  // The line is written in seven pieces; the third (after "[" and the level) fails.
  FileLogger logger(std::make_unique<ScriptedSink>(&written, 2, ScriptedSink::Fault::Fail));
  logger.log({Level::Warn, kShellTarget, "lost"});
  logger.log({Level::Info, kShellTarget, "kept"});
  EXPECT_EQ(written, "[WARN[INFO] tally_desk_lib: kept\n");
  EXPECT_FALSE(logger.broken());
}

TEST(LogFileTest, AWriterInterruptedByAnExceptionEndsTheLog) {
  std::string written;
  FileLogger logger(std::make_unique<ScriptedSink>(&written, 9, ScriptedSink::Fault::Throw));
  logger.log({Level::Info, kShellTarget, "one"});
  EXPECT_NO_THROW(logger.log({Level::Info, kShellTarget, "two"}));
  logger.log({Level::Error, kShellTarget, "three"});
  EXPECT_EQ(written, "[INFO] tally_desk_lib: one\n[INFO");
  EXPECT_TRUE(logger.broken());
}

}  // namespace
}  // namespace tally::log
