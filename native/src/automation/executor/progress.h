// What a run tells the page: one "automation-progress" event per step of a screen
// while it runs, and the ExecutionResult at its end, both as compact JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tally::executor {

inline constexpr std::string_view kProgressEvent = "automation-progress";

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

struct ExecutionResult {
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  std::optional<std::string> debug_bundle_dir;  // "debugBundleDir"
  friend bool operator==(const ExecutionResult&, const ExecutionResult&) = default;
};

// The application handle as the run sees it: where its events go. Emitting may
// happen on any thread; the sink delivers the events in the order emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // An error text when the event could not be delivered; the run drops it.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

// "starting", "completed", "skipped", "failed".
std::string_view progress_status_text(ProgressStatus status);

// Compact JSON writers appending to `out`.
void write_progress_status(ProgressStatus status, std::string& out);
void write_status_field(ProgressStatus status, std::string& out);
void write_progress_payload(const ProgressPayload& payload, std::string& out);
std::string progress_payload_to_json(const ProgressPayload& payload);
std::string execution_result_to_json(ExecutionResult result);

// Emits the payload as "automation-progress"; a failed emission is dropped.
void emit_progress(EventSink& app, const ProgressPayload& payload);

}  // namespace tally::executor
