/*
 * Implements the simulated clock. One mutex guards the mode, the virtual time, the wall offset,
 * the sleep log and the running total. Every public method takes that lock and then calls
 * now_locked(), never now(), so the lock is never taken twice. Wall time is always the monotonic
 * reading plus an offset, so setting the wall clock only stores a new offset.
 */
#include "platform/sim/clock.h"

#include <algorithm>

namespace tally::platform::sim {

using std::chrono::nanoseconds;

VirtualClock::VirtualClock(ClockMode mode) : mode_(mode), real_origin_(std::chrono::steady_clock::now()) {}

ClockMode VirtualClock::mode() const { return mode_; }

// Real-time mode adds the steady-clock time elapsed since construction to kMonotonicStart, so both
// modes start from the same reading.
nanoseconds VirtualClock::now_locked() const {
  if (mode_ == ClockMode::RealTime) {
    return kMonotonicStart +
           std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - real_origin_);
  }
  return virtual_now_;
}

nanoseconds VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_locked();
}

nanoseconds VirtualClock::wall_since_epoch() const {
  std::lock_guard lock(mutex_);
  return now_locked() + wall_offset_;
}

void VirtualClock::set_wall_clock(nanoseconds since_epoch) {
  std::lock_guard lock(mutex_);
  // Example: at monotonic 1000 s, setting 5000 s stores an offset of 4000 s. After a 2 s sleep the
  // wall clock then reads 5002 s.
  wall_offset_ = since_epoch - now_locked();
}

void VirtualClock::sleep(nanoseconds duration) {
  duration = std::max(duration, nanoseconds{0});
  {
    std::lock_guard lock(mutex_);
    // The record takes the time before the clock moves, so the started_at values of consecutive
    // virtual sleeps step by the previous duration.
    sleeps_.push_back(SleepRecord{duration, now_locked(), std::this_thread::get_id()});
    total_slept_ += duration;
    if (mode_ == ClockMode::Virtual) {
      virtual_now_ += duration;
      return;
    }
  }
  // The real sleep happens outside the lock, so other threads can read the time and the sleep
  // records meanwhile.
  std::this_thread::sleep_for(duration);
}

void VirtualClock::advance(nanoseconds duration) {
  std::lock_guard lock(mutex_);
  // Negative durations are clamped to zero, so virtual time never runs backward.
  if (mode_ == ClockMode::Virtual) virtual_now_ += std::max(duration, nanoseconds{0});
}

std::vector<SleepRecord> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

nanoseconds VirtualClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return total_slept_;
}

std::size_t VirtualClock::sleep_count() const {
  std::lock_guard lock(mutex_);
  return sleeps_.size();
}

void VirtualClock::clear_sleeps() {
  std::lock_guard lock(mutex_);
  sleeps_.clear();
  total_slept_ = nanoseconds{0};
}

}  // namespace tally::platform::sim
