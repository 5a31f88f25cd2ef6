// The page's twelve named commands and the handler that dispatches them. A call
// arrives with a JSON object of named arguments and is answered exactly once,
// through the transport it came by, with a JSON value or a rejection text. Every
// command but run_automation answers before the handler returns; run_automation
// answers from its own task once its run has ended, and its progress events leave
// through the same transport from the run's thread meanwhile.
//
// How a shell serves the page with it:
//   - at start-up, keep the ProgramPaths that log::setup_logging returned, and make
//     one TaskRuntime that lives as long as the window;
//   - implement Transport: `answer` resolves or rejects the page's pending call,
//     `emit` sends an event ("automation-progress" with its JSON payload); both are
//     called from any thread (a run's worker among them), so the shell hands them to
//     its window's thread and delivers them in the order they were made;
//   - for each call of the page, on the window's thread, build a CommandCall (the
//     page's call id, the command name, the arguments object) and call
//     handle_command, or invoke_handler and answer a false return itself;
//   - before the window and its transport go, destroy the TaskRuntime: it waits for
//     a run still going, whose answer then still reaches the transport.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/guide.h"
#include "json/value.h"
#include "lib/commands/task_runtime.h"
#include "lib/log/program_paths.h"

namespace tally::commands {

using CallId = std::uint64_t;

// A JSON text that resolves the call, or the text that rejects it.
using Answer = std::expected<std::string, std::string>;

// How answers and events reach the page. Both may be called from any thread.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void answer(CallId id, Answer answer) = 0;
  // An error text when the event could not be delivered; the commands drop it.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

struct CommandCall {
  CallId id = 0;
  std::string name;
  json::Value args;  // the arguments object
};

inline constexpr std::array<std::string_view, 12> kCommandNames = {
    "check_permission", "request_permission", "open_accessibility_settings",
    "get_platform",     "read_file",          "parse_guide",
    "check_turbotax",   "dump_uia_tree",      "run_automation",
    "stop_automation",  "package_debug_bundle", "show_in_folder"};

// Runs the named command, or starts its task for run_automation, and returns true;
// for a name that is none of the twelve it answers nothing and returns false.
// `paths` are the program's paths from the start-up (none when the program folder
// is unknown).
bool invoke_handler(CommandCall call, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                    const std::optional<ProgramPaths>& paths);

// The rejection of a call whose command ran out of memory: "Command {} ran out of
// memory". invoke_handler answers it itself and goes on.
std::string out_of_memory_text(std::string_view command);

// The shell's dispatch: invoke_handler, and "Command {} not found" for what it
// does not handle.
void handle_command(CommandCall call, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                    const std::optional<ProgramPaths>& paths);

// --- Argument reading, with the shell's rejection texts ---------------------

// A required text argument: "invalid args `{key}` for command `{command}`: {reason}".
std::expected<std::string, std::string> text_argument(const json::Value& args, std::string_view command,
                                                      std::string_view key);
// An optional list of indices: absent or null is none.
std::expected<std::optional<std::vector<std::uint64_t>>, std::string> index_list_argument(
    const json::Value& args, std::string_view command, std::string_view key);

// --- Command bodies -----------------------------------------------------------

Answer read_file(std::string_view path);
Answer parse_guide(std::string_view json);
Answer respond_parse_guide(std::expected<guide::Guide, std::string> parsed);
Answer get_platform();
bool check_turbotax();
Answer dump_uia_tree(const std::optional<ProgramPaths>& paths);
void stop_automation();
Answer show_in_folder(std::string_view path);

struct PackageRequest {
  std::string bundle_dir;  // "" asks for a new manual folder
  std::string frontend_log_json;
  std::string guide_json;
  std::string metadata_json;
  std::string dest_zip_path;
};
Answer package_debug_bundle(const PackageRequest& request, const std::optional<ProgramPaths>& paths);

// "exit code: {}" in decimal, or in 0x hexadecimal when bit 31 is set.
std::string exit_status_text(std::uint32_t code);

// --- The run in progress ---------------------------------------------------------
//
// One run at a time, for the whole process: a run is in progress from the moment
// invoke_handler takes its run_automation call (when it clears the stop request)
// until just before the call is answered. A run_automation call made meanwhile is
// answered with this text at once, and the run in progress and its stop request
// are left as they are. A call's arguments and its guide are read before that, on
// the thread that calls invoke_handler: a call refused for them is answered with
// the shell's "invalid args" text or "Invalid guide JSON: {}", run or no run, and
// takes nothing. A call taken whose task cannot be started is answered "Cannot start
// the automation thread: {}" with the system's reason, and gives back the run and a
// stop that was pending.
inline constexpr std::string_view kRunInProgressText = "A run is already in progress";

// For the shell, when a new document of the page begins: the page that could stop
// the run in progress, and that awaits its answer, is gone, so the run is stopped
// as stop_automation stops it (at its next charity or screen boundary). True when
// there was a run to stop; nothing happens without one.
bool stop_unwatched_run();

}  // namespace tally::commands
