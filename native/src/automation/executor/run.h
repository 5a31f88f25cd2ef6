// Running a guide, or a selection of its charities, against the tax program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/executor/progress.h"
#include "guide/guide.h"
#include "lib/log/program_paths.h"

namespace tally::executor {

// The process-wide stop request: set by the page's stop command, cleared when a run
// starts, read by the run before every charity and every screen.
extern std::atomic<bool> STOP_REQUESTED;

using Selection = std::optional<std::vector<std::uint64_t>>;

// A selection index at or above the number of charities. It aborts the run without a
// result; whoever runs the task reports it as a failed worker.
class IndexOutOfBounds : public std::out_of_range {
 public:
  IndexOutOfBounds(std::uint64_t len, std::uint64_t index);
};

// Connects, then walks the selected charities (all, in guide order, without a
// selection) and their screens, reporting each step to `progress`. A failure bundle
// goes under the paths' bundles folder. Throws IndexOutOfBounds when the run reaches
// an index outside the guide.
ExecutionResult run_guide(const guide::Guide& guide, const Selection& selection, const std::atomic<bool>& stop,
                          ProgressSink& progress, const std::optional<ProgramPaths>& paths);

// The body of a run's worker: owns what the run needs, runs it once on the calling
// thread, then lets go of it.
class AutomationTask {
 public:
  AutomationTask(guide::Guide guide, Selection selection, std::shared_ptr<ProgressSink> progress,
                 std::optional<ProgramPaths> paths);
  ExecutionResult operator()();

 private:
  std::optional<guide::Guide> guide_;
  Selection selection_;
  std::shared_ptr<ProgressSink> progress_;
  std::optional<ProgramPaths> paths_;
};

AutomationTask automation_task(guide::Guide guide, Selection selection, std::shared_ptr<ProgressSink> progress,
                               std::optional<ProgramPaths> paths);

}  // namespace tally::executor
