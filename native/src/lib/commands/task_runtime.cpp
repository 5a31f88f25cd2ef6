#include "lib/commands/task_runtime.h"

#include <fmt/format.h>

#include <stdexcept>

#include "text/escape.h"

namespace tally::commands {

TaskRuntime::~TaskRuntime() { wait_idle(); }

std::uint64_t TaskRuntime::next_id() {
  std::lock_guard lock(mutex_);
  return ++last_id_;
}

void TaskRuntime::spawn(std::function<void(std::uint64_t id)> body) {
  const std::uint64_t id = next_id();
  std::thread thread([id, body = std::move(body)] {
    try {
      body(id);
    } catch (...) {
      // Nobody awaits a spawned task; its body answers for itself.
    }
  });
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
}

void TaskRuntime::wait_idle() {
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    if (running.empty()) {
      return;
    }
    for (std::thread& thread : running) {
      thread.join();
    }
  }
}

std::string TaskRuntime::panic_text(std::uint64_t id, std::exception_ptr fault) {
  try {
    std::rethrow_exception(std::move(fault));
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", id, text::quote_debug(e.what()));
  } catch (...) {
    return fmt::format("task {} panicked", id);
  }
}

}  // namespace tally::commands
