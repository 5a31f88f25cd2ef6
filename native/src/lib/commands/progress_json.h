// The page's view of a run: the "automation-progress" event with its payload, and
// the run's result, both as compact JSON in declared key order with absent values
// as null.
#pragma once

#include <string>
#include <string_view>

#include "automation/executor/progress.h"

namespace tally::commands {

inline constexpr std::string_view kProgressEvent = "automation-progress";

// "starting", "completed", "skipped", "failed".
std::string_view progress_status_text(executor::ProgressStatus status);

// The event's payload: charityIndex, charityName, screenIndex, screenName,
// totalCharities, totalScreens, status, message.
void write_progress_payload(const executor::ProgressPayload& payload, std::string& out);
std::string progress_payload_to_json(const executor::ProgressPayload& payload);

// succeeded, failed, total, error, debugBundleDir, incompleteScreens (an array of
// objects: charityIndex, charityName, screenIndex, screenName, error).
std::string execution_result_to_json(const executor::ExecutionResult& result);

}  // namespace tally::commands
