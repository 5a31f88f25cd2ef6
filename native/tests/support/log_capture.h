// A logger that keeps every record (Info and above) while the capture lives, then
// puts the previous logger back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/log.h"

namespace tally::test_support {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() : previous_(log::replace_for_testing(std::make_unique<Sink>(this))) {}
  ~LogCapture() { log::replace_for_testing(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // "LEVEL message" per record, in order.
  std::vector<std::string> lines() const {
    return select([](const CapturedRecord&) { return true; }, line);
  }
  // The same for the records of one target.
  std::vector<std::string> lines(std::string_view target) const {
    return select([target](const CapturedRecord& record) { return record.target == target; }, line);
  }
  // The messages of the records of one level.
  std::vector<std::string> messages(log::Level level) const {
    return select([level](const CapturedRecord& record) { return record.level == level; },
                  [](const CapturedRecord& record) { return record.message; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  class Sink final : public log::Logger {
   public:
    explicit Sink(LogCapture* owner) : owner_(owner) {}
    bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Info; }
    void log(const log::Record& record) override {
      std::lock_guard lock(owner_->mutex_);
      owner_->records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }

   private:
    LogCapture* owner_;
  };

  static std::string line(const CapturedRecord& record) {
    return std::string(log::level_name(record.level)) + " " + record.message;
  }
  // `shown` of every record that `kept` accepts, in order.
  template <class Kept, class Shown>
  std::vector<std::string> select(Kept kept, Shown shown) const {
    std::vector<std::string> out;
    for (const CapturedRecord& record : records()) {
      if (kept(record)) {
        out.push_back(shown(record));
      }
    }
    return out;
  }

  // Declared before previous_: the sink may write as soon as it is installed.
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  std::unique_ptr<log::Logger> previous_;
};

}  // namespace tally::test_support
