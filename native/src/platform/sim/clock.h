// The clock of the simulated desktop.
//
// In virtual mode time stands still until somebody sleeps: sleep() moves the clock
// on at once by the whole duration and returns, so a run full of fixed pauses and
// 15-second waits takes milliseconds of real time, and the same inputs always see
// the same instants. Every sleep is recorded so that tests can sum the pauses.
//
// In real-time mode sleep() really sleeps and the monotonic time is the host's
// steady clock (offset so that it starts where a virtual clock would); the wall
// clock then runs from its start value with the steady clock. The headless host
// uses this mode for its demonstration.
//
// Thread-safe: any thread may read the time or the sleep record while another
// sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tally::platform::sim {

enum class ClockMode {
  Virtual,
  RealTime,
};

// One recorded sleep.
struct SleepRecord {
  std::chrono::nanoseconds duration{0};
  std::chrono::nanoseconds started_at{0};  // monotonic time when the sleep began
  std::thread::id thread;
};

class VirtualClock {
 public:
  // Monotonic time starts at 1000 s (an arbitrary instant, far from zero so that
  // code that subtracts instants never sees a zero start by accident).
  static constexpr std::chrono::nanoseconds kMonotonicStart = std::chrono::seconds(1000);
  // The wall clock starts on Monday, 10 February 2025, 15:00:00 UTC.
  static constexpr std::chrono::nanoseconds kDefaultWallStart = std::chrono::seconds(1739199600);

  explicit VirtualClock(ClockMode mode = ClockMode::Virtual);

  ClockMode mode() const;

  // The monotonic time.
  std::chrono::nanoseconds now() const;
  // Time since 1970-01-01 UTC; negative before 1970. It moves with the monotonic time.
  std::chrono::nanoseconds wall_since_epoch() const;
  // Sets the wall clock to `since_epoch` now (before 1970 allowed); later readings
  // move on from there.
  void set_wall_clock(std::chrono::nanoseconds since_epoch);

  // A blocking sleep of the calling thread: virtual mode moves the clock on by the
  // duration and returns at once; real-time mode sleeps. Negative durations count
  // as zero. Recorded in both modes.
  void sleep(std::chrono::nanoseconds duration);
  // Moves virtual time on without it counting as a sleep (a test letting time pass
  // "outside" the program). In real-time mode it does nothing.
  void advance(std::chrono::nanoseconds duration);

  std::vector<SleepRecord> sleeps() const;
  std::chrono::nanoseconds total_slept() const;
  std::size_t sleep_count() const;
  void clear_sleeps();

 private:
  std::chrono::nanoseconds now_locked() const;

  mutable std::mutex mutex_;
  ClockMode mode_;
  std::chrono::nanoseconds virtual_now_{kMonotonicStart};
  std::chrono::steady_clock::time_point real_origin_;
  // wall = monotonic + wall_offset_
  std::chrono::nanoseconds wall_offset_{kDefaultWallStart - kMonotonicStart};
  std::vector<SleepRecord> sleeps_;
  std::chrono::nanoseconds total_slept_{0};
};

}  // namespace tally::platform::sim
