#include "platform/sim/clock.h"

#include <thread>

#include <gtest/gtest.h>

namespace tally::platform::sim {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, SleepMovesTimeAtOnceAndIsRecorded) {
  VirtualClock clock;
  auto start = clock.now();
  auto wall = clock.wall_since_epoch();
  clock.sleep(300ms);
  clock.sleep(15s);
  clock.sleep(-5ms);  // counts as zero
  EXPECT_EQ(clock.now() - start, 15300ms);
  EXPECT_EQ(clock.wall_since_epoch() - wall, 15300ms);
  ASSERT_EQ(clock.sleep_count(), 3u);
  EXPECT_EQ(clock.total_slept(), 15300ms);
  auto sleeps = clock.sleeps();
  EXPECT_EQ(sleeps[1].duration, 15s);
  EXPECT_EQ(sleeps[1].started_at, start + 300ms);
  EXPECT_EQ(sleeps[2].duration, 0ms);
  EXPECT_EQ(sleeps[0].thread, std::this_thread::get_id());
}

TEST(VirtualClock, AdvanceIsNotASleep) {
  VirtualClock clock;
  auto start = clock.now();
  clock.advance(2s);
  EXPECT_EQ(clock.now() - start, 2s);
  EXPECT_EQ(clock.sleep_count(), 0u);
}

TEST(VirtualClock, WallClockCanStandBefore1970AndMovesOn) {
  VirtualClock clock;
  EXPECT_EQ(clock.wall_since_epoch(), VirtualClock::kDefaultWallStart);
  clock.set_wall_clock(-90s);
  EXPECT_EQ(clock.wall_since_epoch(), -90s);
  clock.sleep(100s);
  EXPECT_EQ(clock.wall_since_epoch(), 10s);
}

TEST(VirtualClock, SleepsFromSeveralThreadsAllCount) {
  VirtualClock clock;
  auto start = clock.now();
  std::thread a([&] {
    for (int i = 0; i < 100; ++i) clock.sleep(1ms);
  });
  std::thread b([&] {
    for (int i = 0; i < 100; ++i) clock.sleep(2ms);
  });
  a.join();
  b.join();
  EXPECT_EQ(clock.now() - start, 300ms);
  EXPECT_EQ(clock.sleep_count(), 200u);
}

TEST(VirtualClock, RealTimeModeDoesNotGoBack) {
  VirtualClock clock(ClockMode::RealTime);
  EXPECT_EQ(clock.mode(), ClockMode::RealTime);
  auto a = clock.now();
  clock.sleep(0ms);
  clock.advance(10s);  // no effect on a real clock
  auto b = clock.now();
  EXPECT_GE(b, a);
  EXPECT_EQ(clock.sleep_count(), 1u);
}

}  // namespace
}  // namespace tally::platform::sim
