// What a run reports while it goes and when it ends, as plain values: one
// ProgressPayload per step of a screen, handed to a ProgressSink on the run's
// thread, and the ExecutionResult that run_guide returns. Turning them into the
// page's JSON and events is the commands layer's work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tally::executor {

enum class ProgressStatus { Starting = 0, Completed = 1, Skipped = 2, Failed = 3 };

struct ProgressPayload {
  std::uint64_t charity_index = 0;  // position in the run's order, not the guide index
  std::string charity_name;
  std::uint64_t screen_index = 0;
  std::string screen_name;
  std::uint64_t total_charities = 0;
  std::uint64_t total_screens = 0;
  ProgressStatus status = ProgressStatus::Starting;
  std::optional<std::string> message;
  friend bool operator==(const ProgressPayload&, const ProgressPayload&) = default;
};

// A screen of a charity that the tax program showed and that no fill entered whole
// since: the program holds it only in part, or not at all.
struct IncompleteScreen {
  std::uint64_t charity_index = 0;  // position in the run's order, as in the progress events
  std::string charity_name;
  std::uint64_t screen_index = 0;
  std::string screen_name;
  std::string error;  // the last fill's error, or that the program moved on first
  friend bool operator==(const IncompleteScreen&, const IncompleteScreen&) = default;
};

struct ExecutionResult {
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  std::optional<std::string> debug_bundle_dir;
  std::vector<IncompleteScreen> incomplete_screens;
  friend bool operator==(const ExecutionResult&, const ExecutionResult&) = default;
};

// Where a run's progress goes. Called on the run's thread, in the order of the
// steps. A report that cannot be delivered is the sink's to drop: the run goes on
// the same either way.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void progress(const ProgressPayload& payload) = 0;
};

}  // namespace tally::executor
