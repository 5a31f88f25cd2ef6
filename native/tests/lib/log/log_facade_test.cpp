#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "log_test_support.h"

namespace tally::log {
namespace {

struct Captured {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Keeps "LEVEL target message" of every record; lets Info and above through.
class CaptureLogger final : public Logger {
 public:
  explicit CaptureLogger(std::shared_ptr<Captured> into) : into_(std::move(into)) {}
  bool enabled(Level level, std::string_view) const override { return level <= Level::Info; }
  void log(const Record& record) override {
    std::lock_guard lock(into_->mutex);
    into_->lines.push_back(fmt::format("{} {} {}", level_name(record.level), record.target, record.message));
  }

 private:
  std::shared_ptr<Captured> into_;
};

TEST(LogFacadeTest, RecordsBeforeInstallAreDroppedAndOnlyTheFirstInstallTakesEffect) {
  testing_support::NoLoggerGuard guard;
  EXPECT_FALSE(enabled(Level::Error, kShellTarget));
  error(kShellTarget, "dropped {}", 1);

  auto first = std::make_shared<Captured>();
  auto second = std::make_shared<Captured>();
  EXPECT_TRUE(install(std::make_unique<CaptureLogger>(first)));
  EXPECT_FALSE(install(std::make_unique<CaptureLogger>(second)));

  info(kDriverTarget, "Typed '{}' into '{}'", "25.00", "Amount");
  warn(kExecutorTarget, "retry {}/2", 1);
  log(Level::Debug, kShellTarget, "filtered");
  write(Level::Trace, kShellTarget, "filtered even when written directly");

  EXPECT_EQ(first->lines, (std::vector<std::string>{
                              "INFO tally_desk_lib::automation::windows_driver Typed '25.00' into 'Amount'",
                              "WARN tally_desk_lib::automation::executor retry 1/2",
                          }));
  EXPECT_TRUE(second->lines.empty());
}

TEST(LogFacadeTest, ReplacingWhileOtherThreadsLogNeverFreesALoggerInUse) {
  testing_support::NoLoggerGuard guard;
  auto captured = std::make_shared<Captured>();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&stop, t] {
      for (int n = 0; n < 20000 && !stop.load(); ++n) info(kShellTarget, "thread {}", t);
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Each returned logger is destroyed at once; a writer still inside it would
    // show up as a use after free under the sanitizers.
    replace_for_testing(std::make_unique<CaptureLogger>(captured));
  }
  stop = true;
  for (std::thread& writer : writers) writer.join();
  std::unique_ptr<Logger> last = replace_for_testing(nullptr);
  EXPECT_NE(last, nullptr);
  EXPECT_FALSE(enabled(Level::Error, kShellTarget));
}

}  // namespace
}  // namespace tally::log
