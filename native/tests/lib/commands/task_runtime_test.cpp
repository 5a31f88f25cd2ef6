// The task runtime's threads: a finished task's thread is joined as the task ends,
// not kept until the runtime goes.
#include "lib/commands/task_runtime.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace tally::commands {
namespace {

// The mappings of this process: every thread that has not been joined keeps its
// stack (and its guard page) mapped.
std::size_t mapping_count() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) {
    ++count;
  }
  return count;
}

void run_tasks_one_after_another(TaskRuntime& runtime, int count) {
  for (int i = 0; i < count; ++i) {
    std::promise<void> ran;
    ASSERT_TRUE(runtime.spawn([&ran](std::uint64_t) { ran.set_value(); }));
    ran.get_future().wait();
  }
}

TEST(TaskRuntime, TheThreadsOfFinishedTasksAreNotKept) {
#if defined(__GLIBC__)
  // Threads that allocate at the same moment are given malloc arenas of their own
  // (up to eight for each core), which stay mapped for good: with one arena, only
  // the threads' stacks are counted.
  mallopt(M_ARENA_MAX, 1);
#endif
  TaskRuntime runtime;
  run_tasks_one_after_another(runtime, 20);  // the C library's stack cache fills
  const std::size_t before = mapping_count();
  run_tasks_one_after_another(runtime, 500);
  // Kept threads would add two mappings each. A task's body answers before its
  // thread has ended, so on a busy machine many threads may still be on their way
  // out: they are given the time to go, while kept ones would stay for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (mapping_count() >= before + 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(mapping_count(), before + 100);
  runtime.wait_idle();
}

// A task whose thread could not be started leaves nothing behind that the runtime
// would wait for: a runtime that kept its place would never be idle again.
TEST(TaskRuntime, ATaskWhoseThreadCannotStartLeavesNothingToWaitFor) {
  using Cause = ThreadStartFailureForTesting::Cause;
  for (Cause cause : {Cause::NoThreadLeft, Cause::NoMemoryLeft}) {
    // Left to leak when it never becomes idle: its destructor would wait for ever.
    auto* runtime = new TaskRuntime;
    bool ran = false;
    {
      ThreadStartFailureForTesting failing(cause);
      auto started = runtime->spawn([&ran](std::uint64_t) { ran = true; });
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), std::make_error_code(cause == Cause::NoThreadLeft
                                                          ? std::errc::resource_unavailable_try_again
                                                          : std::errc::not_enough_memory)
                                     .message());
    }
    auto idle = std::make_shared<std::atomic<bool>>(false);
    std::thread([runtime, idle] {
      runtime->wait_idle();
      idle->store(true);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!idle->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(idle->load()) << "the runtime still waits for a task that never started";
    EXPECT_FALSE(ran);
    delete runtime;
  }
}

TEST(TaskRuntime, WaitIdleWaitsForTasksThatTasksStart) {
  TaskRuntime runtime;
  std::atomic<int> ended{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(runtime.spawn([&](std::uint64_t) {
      EXPECT_TRUE(runtime.spawn([&](std::uint64_t) { ended.fetch_add(1); }));
      ended.fetch_add(1);
    }));
  }
  runtime.wait_idle();
  EXPECT_EQ(ended.load(), 40);
}

}  // namespace
}  // namespace tally::commands
