// The pauses of the files layer; the code and the tests both read them from here,
// so a change is made once.
#pragma once

#include <chrono>

namespace tally::files {

struct Timings {
  using ms = std::chrono::milliseconds;

  // A file just written is often opened for a moment by a virus scanner or the
  // search indexer, and Windows then refuses to rename it or remove it: the pause
  // before the next try, and how long the pauses go on in all before the refusal
  // is taken as final.
  static constexpr ms kHeldFileRetry{100};
  static constexpr ms kHeldFileWait{2000};
};

}  // namespace tally::files
