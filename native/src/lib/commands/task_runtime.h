// A small task runtime for the page's asynchronous command: every task and every
// blocking worker runs on a thread of its own, failures inside a worker come back
// to the awaiting task as a text, and the runtime waits for all of its threads
// before it goes away. A task's thread is joined as soon as the task has ended, so
// a long-lived runtime holds the threads of the tasks still running and at most one
// more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace tally::commands {

class TaskRuntime {
 public:
  TaskRuntime() = default;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Waits for every task still running.
  ~TaskRuntime();

  // Starts `body` as a task on a thread of its own and returns at once; the body
  // receives the task's id. When the system cannot start the thread (no thread or
  // no memory left), the body is dropped without having run, nothing of the task is
  // kept, and the system's reason is returned ("Resource temporarily unavailable",
  // "Cannot allocate memory").
  [[nodiscard]] std::expected<void, std::string> spawn(std::function<void(std::uint64_t id)> body);

  // Runs `body` on a blocking worker thread and waits for its end: its result, or the
  // runtime's description of the fault that ended it ("task {} panicked with message
  // \"...\"", "task {} panicked").
  template <class F>
  auto run_blocking(F body) -> std::expected<std::invoke_result_t<F&>, std::string> {
    using T = std::invoke_result_t<F&>;
    const std::uint64_t id = next_id();
    std::expected<T, std::string> outcome = std::unexpected(std::string());
    std::thread worker([&] {
      try {
        outcome = body();
      } catch (...) {
        outcome = std::unexpected(panic_text(id, std::current_exception()));
      }
    });
    worker.join();
    return outcome;
  }

  // Waits until every task started so far, and every task those start, has ended
  // and its thread has been joined.
  void wait_idle();

  // "task {id} panicked with message {message, quoted}" or "task {id} panicked".
  static std::string panic_text(std::uint64_t id, std::exception_ptr fault);

 private:
  std::uint64_t next_id();

  // The end of a task's thread: hands its own handle over as the last finished
  // thread and joins the one before (which has nothing left to do but exit).
  void finish(std::uint64_t id);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t last_id_ = 0;
  std::unordered_map<std::uint64_t, std::thread> running_;  // by task id
  std::thread last_finished_;                                // joined by the next to finish, or wait_idle
};

// For tests of a system that has no thread, or no memory, left to give: while a
// ThreadStartFailureForTesting lives, every TaskRuntime::spawn of the process fails
// to start its task's thread as std::thread fails then (std::system_error with
// resource_unavailable_try_again, or std::bad_alloc for the thread's state). One at
// a time.
class ThreadStartFailureForTesting {
 public:
  enum class Cause { NoThreadLeft, NoMemoryLeft };
  explicit ThreadStartFailureForTesting(Cause cause = Cause::NoThreadLeft);
  ~ThreadStartFailureForTesting();
  ThreadStartFailureForTesting(const ThreadStartFailureForTesting&) = delete;
  ThreadStartFailureForTesting& operator=(const ThreadStartFailureForTesting&) = delete;
};

}  // namespace tally::commands
