#include "lib/log/log.h"

#include <atomic>
#include <thread>

namespace tally::log {

namespace {

// The installed logger is reached through a shared holder, so that a test that
// replaces it can wait until writers on other threads have let go of the old one.
struct Holder {
  std::unique_ptr<Logger> logger;
};

std::atomic<std::shared_ptr<Holder>>& slot() {
  // Never destroyed: records logged while the process ends still find it.
  static auto* const instance = new std::atomic<std::shared_ptr<Holder>>();
  return *instance;
}

std::shared_ptr<Holder> make_holder(std::unique_ptr<Logger> logger) {
  if (!logger) return nullptr;
  return std::make_shared<Holder>(Holder{std::move(logger)});
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

bool install(std::unique_ptr<Logger> logger) {
  if (!logger) return false;
  std::shared_ptr<Holder> expected;
  return slot().compare_exchange_strong(expected, make_holder(std::move(logger)));
}

std::unique_ptr<Logger> replace_for_testing(std::unique_ptr<Logger> logger) {
  std::shared_ptr<Holder> previous = slot().exchange(make_holder(std::move(logger)));
  if (!previous) return nullptr;
  // Writers copy the holder only for the length of one call; once the count falls
  // to ours alone, nobody can reach the old logger any more.
  while (previous.use_count() > 1) std::this_thread::yield();
  return std::move(previous->logger);
}

bool enabled(Level level, std::string_view target) {
  const std::shared_ptr<Holder> holder = slot().load();
  return holder && holder->logger->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const std::shared_ptr<Holder> holder = slot().load();
  if (holder && holder->logger->enabled(level, target)) {
    holder->logger->log(Record{level, target, message});
  }
}

}  // namespace tally::log
