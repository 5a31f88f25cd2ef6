#include "lib/commands/task_runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "text/escape.h"

namespace tally::commands {

namespace {

// How spawn fails to start a thread while a ThreadStartFailureForTesting lives.
enum class StartFailure { None, NoThreadLeft, NoMemoryLeft };
std::atomic<StartFailure> thread_starts_fail{StartFailure::None};

}  // namespace

TaskRuntime::~TaskRuntime() { wait_idle(); }

std::uint64_t TaskRuntime::next_id() {
  std::lock_guard lock(mutex_);
  return ++last_id_;
}

std::expected<void, std::string> TaskRuntime::spawn(std::function<void(std::uint64_t id)> body) {
  const std::uint64_t id = next_id();
  // Made under the lock, so that the task cannot finish before its handle is kept;
  // the handle's place is made first, so that nothing can fail once the thread runs.
  // A place whose thread did not start is taken out again: wait_idle would wait for
  // it for ever.
  std::lock_guard lock(mutex_);
  std::optional<decltype(running_)::iterator> place;
  const auto refused = [&](std::error_code reason) {
    if (place) {
      running_.erase(*place);
    }
    return std::unexpected(reason.message());
  };
  try {
    place = running_.try_emplace(id).first;
    switch (thread_starts_fail.load()) {
      case StartFailure::None:
        break;
      case StartFailure::NoThreadLeft:
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      case StartFailure::NoMemoryLeft:
        throw std::bad_alloc();
    }
    (*place)->second = std::thread([this, id, body = std::move(body)] {
      try {
        body(id);
      } catch (...) {
        // Nobody awaits a spawned task; its body answers for itself.
      }
      finish(id);
    });
  } catch (const std::system_error& e) {
    return refused(e.code());
  } catch (const std::bad_alloc&) {
    return refused(std::make_error_code(std::errc::not_enough_memory));
  }
  return {};
}

void TaskRuntime::finish(std::uint64_t id) {
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    if (const auto self = running_.find(id); self != running_.end()) {
      previous = std::exchange(last_finished_, std::move(self->second));
      running_.erase(self);
    }
    if (running_.empty()) {
      idle_.notify_all();
    }
  }
  // Each finished thread joins the one that finished before it, so the threads
  // form one chain that ends with last_finished_.
  if (previous.joinable()) {
    previous.join();
  }
}

void TaskRuntime::wait_idle() {
  std::thread last;
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_.empty(); });
    last = std::move(last_finished_);
  }
  if (last.joinable()) {
    last.join();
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

ThreadStartFailureForTesting::ThreadStartFailureForTesting(Cause cause) {
  thread_starts_fail.store(cause == Cause::NoMemoryLeft ? StartFailure::NoMemoryLeft : StartFailure::NoThreadLeft);
}
ThreadStartFailureForTesting::~ThreadStartFailureForTesting() { thread_starts_fail.store(StartFailure::None); }

}  // namespace tally::commands
