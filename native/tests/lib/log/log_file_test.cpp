#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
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

// Keeps what was written; fails or throws on the chosen calls (counted from 0).
class ScriptedSink final : public LogSink {
 public:
  enum class Fault { Fail, Throw };
  ScriptedSink(std::string* out, std::vector<int> faulty_calls, Fault fault)
      : out_(out), faulty_calls_(std::move(faulty_calls)), fault_(fault) {}
  ScriptedSink(std::string* out, int faulty_call, Fault fault)
      : ScriptedSink(out, std::vector<int>{faulty_call}, fault) {}
  bool write_all(std::string_view bytes) override {
    if (std::find(faulty_calls_.begin(), faulty_calls_.end(), calls_++) != faulty_calls_.end()) {
      if (fault_ == Fault::Throw) throw std::runtime_error("disk gone");
      return false;
    }
    out_->append(bytes);
    return true;
  }

 private:
  std::string* out_;
  int calls_ = 0;
  std::vector<int> faulty_calls_;
  Fault fault_;
};

// A failed write loses the rest of its line; the next record starts a line of its
// own, or is dropped whole when even the end of the torn line cannot be written.
TEST(LogFileTest, AFailedWriteLosesTheRestOfThatLineOnly) {
  struct Row {
    const char* what;
    std::vector<int> failing;  // the calls of the sink that fail
    const char* written;
  };
  // Each line is written in seven pieces: "[", the level, "] ", the target, ": ",
  // the message and the line feed.
  const Row rows[] = {
      {"the first piece: nothing of the line was written", {0},
       "[INFO] tally_desk_lib: two\n[ERROR] tally_desk_lib: three\n"},
      {"the third piece", {2}, "[WARN\n[INFO] tally_desk_lib: two\n[ERROR] tally_desk_lib: three\n"},
      {"the line feed", {6}, "[WARN] tally_desk_lib: one\n[INFO] tally_desk_lib: two\n[ERROR] tally_desk_lib: three\n"},
      {"the third piece, then the end of the torn line", {2, 3}, "[WARN\n[ERROR] tally_desk_lib: three\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string written;
    FileLogger logger(std::make_unique<ScriptedSink>(&written, row.failing, ScriptedSink::Fault::Fail));
    logger.log({Level::Warn, kShellTarget, "one"});
    logger.log({Level::Info, kShellTarget, "two"});
    logger.log({Level::Error, kShellTarget, "three"});
    EXPECT_EQ(written, row.written);
    EXPECT_FALSE(logger.broken());
  }
}

// The log file on a disk that fills part-way through a piece and then has room again.
TEST(LogFileTest, AfterAFullDiskTheNextRecordStartsItsOwnLine) {
  TempDir dir{"tally-log-test"};  // outlives the logger, which holds the file open
  const auto path = dir.path() / "tally-desk.log";
  files::FullDiskForTesting full(dir.path(), 20);
  auto logger = open_logger(path);
  ASSERT_NE(logger, nullptr);
  logger->log({Level::Warn, kDriverTarget, "lost"});
  logger->log({Level::Info, kShellTarget, "dropped while the disk is full"});
  full.free(1000);
  logger->log({Level::Info, kShellTarget, "kept"});
  logger->log({Level::Info, kShellTarget, "and the next"});
  EXPECT_EQ(read_file_text(path),
            "[WARN] tally_desk_li\n"  // 20 bytes, torn inside the target
            "[INFO] tally_desk_lib: kept\n"
            "[INFO] tally_desk_lib: and the next\n");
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
