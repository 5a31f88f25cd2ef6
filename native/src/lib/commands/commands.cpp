#include "lib/commands/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "automation/executor/bundle.h"
#include "automation/executor/run.h"
#include "automation/windows_driver/connection.h"
#include "automation/windows_driver/uia_dump.h"
#include "files/files.h"
#include "files/passable.h"
#include "json/writer.h"
#include "lib/commands/progress_json.h"
#include "lib/log/log.h"
#include "platform/platform.h"
#include "text/error_text.h"
#include "text/utf.h"

namespace tally::commands {

namespace {

namespace fs = std::filesystem;

std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads the keys of a command in order; the first failure rejects the call.
class Arguments {
 public:
  Arguments(const json::Value& args, std::string_view command) : args_(args), command_(command) {}
  bool text(std::string_view key, std::string& out) {
    if (!error_) {
      if (auto value = text_argument(args_, command_, key)) {
        out = std::move(*value);
      } else {
        error_ = std::move(value.error());
      }
    }
    return !error_;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  const json::Value& args_;
  std::string_view command_;
  std::optional<std::string> error_;
};

// The whole file as UTF-8 text, or the I/O error text.
std::expected<std::string, std::string> read_text_file(const fs::path& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes) {
    return std::unexpected(text::io_error_text(bytes.error()));
  }
  if (!text::is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

// A run's progress as the page's events; an event the transport cannot deliver is
// dropped.
class ProgressEvents final : public executor::ProgressSink {
 public:
  explicit ProgressEvents(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  void progress(const executor::ProgressPayload& payload) override {
    (void)transport_->emit(kProgressEvent, progress_payload_to_json(payload));
  }

 private:
  std::shared_ptr<Transport> transport_;
};

// The run in progress (see commands.h).
struct RunSlot {
  std::mutex mutex;
  bool taken = false;
};

RunSlot& run_slot() {
  static RunSlot slot;
  return slot;
}

// Holds the run slot from the taking of a run_automation call until its answer, or
// until the call is refused because its task could not be started. Taking it clears
// the stop request, at once and on the thread that took the call, so that a stop
// made after the call was taken (the page's own, or a new document's) is never
// undone by the run's start.
class RunClaim {
 public:
  static std::shared_ptr<RunClaim> take() {
    RunSlot& slot = run_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.taken) {
      return nullptr;
    }
    slot.taken = true;
    return std::shared_ptr<RunClaim>(new RunClaim(executor::STOP_REQUESTED.exchange(false)));
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() { release(); }

  // The call was refused before its run started: a stop that was pending when it
  // was taken is pending again, as if the call had never been made.
  void keep_pending_stop() const {
    if (stop_was_pending_) {
      (void)executor::STOP_REQUESTED.exchange(true);
    }
  }

  void release() {
    if (!held_) {
      return;
    }
    held_ = false;
    RunSlot& slot = run_slot();
    std::lock_guard lock(slot.mutex);
    slot.taken = false;
  }

 private:
  explicit RunClaim(bool stop_was_pending) : stop_was_pending_(stop_was_pending) {}
  bool held_ = true;
  bool stop_was_pending_;
};

// What a run_automation call asks for, read and checked before its run slot is taken.
struct RunRequest {
  guide::Guide guide;
  std::optional<std::vector<std::uint64_t>> selection;
};

// The call's arguments, with the shell's texts, then its guide, with "Invalid guide
// JSON: {}".
std::expected<RunRequest, std::string> read_run_request(const json::Value& args) {
  constexpr std::string_view kCommand = "run_automation";
  auto json = text_argument(args, kCommand, "json");
  if (!json) {
    return std::unexpected(std::move(json.error()));
  }
  auto selection = index_list_argument(args, kCommand, "selectedCharities");
  if (!selection) {
    return std::unexpected(std::move(selection.error()));
  }
  auto guide = guide::guide_from_json(*json);
  if (!guide) {
    return std::unexpected(fmt::format("Invalid guide JSON: {}", guide.error()));
  }
  return RunRequest{.guide = std::move(*guide), .selection = std::move(*selection)};
}

// The run command, with its call taken: runs the guide on a blocking worker; the
// ExecutionResult as JSON, or a rejection. Blocks the calling task until the run has
// ended.
Answer run_automation(RunRequest request, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                      const std::optional<ProgramPaths>& paths) {
  auto outcome = runtime.run_blocking(executor::automation_task(
      std::move(request.guide), std::move(request.selection), std::make_shared<ProgressEvents>(transport), paths));
  if (!outcome) {
    return std::unexpected(fmt::format("Automation thread failed: {}", outcome.error()));
  }
  return execution_result_to_json(*outcome);
}

Answer answer_text_command(std::string_view command, const json::Value& args, std::string_view key,
                           Answer (*body)(std::string_view)) {
  auto value = text_argument(args, command, key);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return body(*value);
}

}  // namespace

std::expected<std::string, std::string> text_argument(const json::Value& args, std::string_view command,
                                                      std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr) {
    return std::unexpected(
        invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  auto text = json::to_string_view(*value);
  if (!text) {
    return std::unexpected(invalid_args(key, command, text.error()));
  }
  return std::string(*text);
}

std::expected<std::optional<std::vector<std::uint64_t>>, std::string> index_list_argument(
    const json::Value& args, std::string_view command, std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::vector<std::uint64_t>>();
  }
  auto list = json::to_u64_list(*value);
  if (!list) {
    return std::unexpected(invalid_args(key, command, list.error()));
  }
  return std::optional<std::vector<std::uint64_t>>(std::move(*list));
}

// --- Command bodies -------------------------------------------------------------

Answer read_file(std::string_view path) {
  auto file = files::path_from_text(path);
  if (!file) {
    return std::unexpected(fmt::format("Cannot read file: {}", text::io_error_text(file.error())));
  }
  auto content = read_text_file(*file);
  if (!content) {
    return std::unexpected(fmt::format("Cannot read file: {}", content.error()));
  }
  return json_string(*content);
}

Answer respond_parse_guide(std::expected<guide::Guide, std::string> parsed) {
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return guide::guide_to_json(*parsed);
}

Answer parse_guide(std::string_view json) {
  auto parsed = guide::guide_from_json(json);
  if (!parsed) {
    return respond_parse_guide(std::unexpected(fmt::format("Invalid guide JSON: {}", parsed.error())));
  }
  return respond_parse_guide(std::move(parsed));
}

Answer get_platform() { return json_string("windows"); }

bool check_turbotax() {
  driver::WindowsDriver driver;
  return driver::connect(driver).has_value();
}

Answer dump_uia_tree(const std::optional<ProgramPaths>& paths) {
  driver::WindowsDriver driver;
  if (auto connected = driver::connect(driver); !connected) {
    return std::unexpected(std::move(connected.error().text));
  }
  if (!paths) {
    return std::unexpected(std::string("Cannot determine dump file path"));
  }
  const std::string path = text::path_to_utf8(paths->dump_file);
  auto summary = driver::write_uia_dump(driver, path);
  if (!summary) {
    return std::unexpected(std::move(summary.error().text));
  }
  return json_string(fmt::format("{}\nPath: {}", *summary, path));
}

void stop_automation() {
  (void)executor::STOP_REQUESTED.exchange(true);
  log::info(log::kShellTarget, "Automation stop requested");
}

Answer show_in_folder(std::string_view path) {
  // Explorer would be shown some other path than the one given.
  if (auto file = files::path_from_text(path); !file) {
    return std::unexpected(fmt::format("Failed to open Explorer: {}", text::io_error_text(file.error())));
  }
  // Explorer reads its own command line, not the C runtime's argument list: the
  // path goes in double quotes after the comma, so that a blank or a comma in it
  // stays part of it.
  platform::ChildProcess explorer{
      .program = "explorer",
      .arguments = {},
      .added_environment = {},
      .raw_arguments = fmt::format("/select,\"{}\"", path),
  };
  if (auto started = platform::os().spawn_detached(explorer); !started) {
    return std::unexpected(fmt::format("Failed to open Explorer: {}", text::io_error_text(started.error())));
  }
  return std::string("null");
}

std::string exit_status_text(std::uint32_t code) {
  if ((code & 0x80000000u) != 0) {
    return fmt::format("exit code: {:#x}", code);
  }
  return fmt::format("exit code: {}", code);
}

Answer package_debug_bundle(const PackageRequest& request, const std::optional<ProgramPaths>& paths) {
  fs::path folder;
  if (!request.bundle_dir.empty()) {
    auto given = files::path_from_text(request.bundle_dir);
    if (!given) {
      return std::unexpected(fmt::format("Cannot create bundle dir '{}': {}", request.bundle_dir,
                                         text::io_error_text(given.error())));
    }
    folder = std::move(*given);
  } else {
    if (!paths) {
      return std::unexpected(std::string("Cannot determine debug-bundles base dir"));
    }
    std::optional<std::string> seconds = executor::unix_seconds_name(platform::os().wall_clock_since_epoch());
    folder = paths->bundles_folder / (seconds ? fmt::format("manual-{}", *seconds) : std::string("manual"));
  }
  const std::string folder_text = text::path_to_utf8(folder);
  // A zip path the system cannot take is refused before anything is made or written.
  auto dest = files::path_from_text(request.dest_zip_path);
  if (!dest) {
    return std::unexpected(fmt::format("Cannot create destination dir: {}", text::io_error_text(dest.error())));
  }

  // Made only when nothing can be found at its path; whatever is there is written into
  // (a file in the way fails at the first write).
  if (!files::metadata(folder)) {
    if (auto created = files::create_directories(folder); !created) {
      return std::unexpected(
          fmt::format("Cannot create bundle dir '{}': {}", folder_text, text::io_error_text(created.error())));
    }
  }

  const std::pair<std::string_view, const std::string*> bundle_files[] = {
      {"frontend-log.json", &request.frontend_log_json},
      {"guide.json", &request.guide_json},
      {"metadata.json", &request.metadata_json},
  };
  // Each file replaces one of its name only once it is whole; one that is not a
  // regular file (a FIFO would block the command) is left alone.
  for (const auto& [name, content] : bundle_files) {
    const fs::path file = folder / name;
    if (auto written = files::write_whole_file(file, *content); !written) {
      if (written.error() == files::Kept::kNotARegularFile) {
        log::warn(log::kShellTarget, "package_debug_bundle: {} skipped: {}", text::path_to_utf8(file),
                  text::io_error_text(written.error()));
        continue;
      }
      return std::unexpected(fmt::format("Cannot write {}: {}", name, text::io_error_text(written.error())));
    }
  }

  // A copy of the log as it stands; a bundle without it is still worth sending.
  if (paths && files::metadata(paths->log_file)) {
    if (auto copied = files::copy_file(paths->log_file, folder / kLogFileName); !copied) {
      log::warn(log::kShellTarget, "package_debug_bundle: log snapshot failed: {}",
                text::io_error_text(copied.error()));
    }
  }

  if (const fs::path parent = dest->parent_path(); !parent.empty()) {
    if (auto created = files::create_directories(parent); !created) {
      return std::unexpected(
          fmt::format("Cannot create destination dir: {}", text::io_error_text(created.error())));
    }
  }
  // PowerShell makes the zip under a name of its own beside the destination, which
  // replaces an earlier zip only once PowerShell has made all of it: a zip that does
  // not fit leaves the earlier one. Compress-Archive adds ".zip" to a name without
  // that extension, so the temporary name ends in it.
  std::string partial_text;
  fs::path partial;
  do {
    const std::string suffix = files::temporary_suffix() + ".tmp.zip";
    partial_text = request.dest_zip_path + suffix;
    partial = *dest;
    partial += suffix;
  } while (files::metadata(partial));

  platform::ChildProcess powershell{
      .program = "powershell",
      .arguments = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                    "Compress-Archive -Path (Join-Path $env:BUNDLE_DIR '*') -DestinationPath $env:DEST_ZIP -Force"},
      .added_environment = {{"BUNDLE_DIR", folder_text}, {"DEST_ZIP", partial_text}},
  };
  auto exited = platform::os().run_process(powershell);
  if (!exited) {
    return std::unexpected(fmt::format("Failed to run powershell: {}", text::io_error_text(exited.error())));
  }
  if (*exited != 0) {
    (void)files::remove_file(partial);  // whatever PowerShell left of it
    return std::unexpected(fmt::format("PowerShell Compress-Archive failed (exit: {})", exit_status_text(*exited)));
  }
  if (auto replaced = files::rename_replacing(partial, *dest); !replaced) {
    (void)files::remove_file(partial);
    return std::unexpected(fmt::format("Cannot write zip file '{}': {}", request.dest_zip_path,
                                       text::io_error_text(replaced.error())));
  }
  return json_string(request.dest_zip_path);
}

bool stop_unwatched_run() {
  RunSlot& slot = run_slot();
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.taken) {
      return false;
    }
    (void)executor::STOP_REQUESTED.exchange(true);
  }
  log::info(log::kShellTarget, "Automation stop requested: the page that started the run is gone");
  return true;
}

// --- Dispatch -------------------------------------------------------------------

namespace {

bool dispatch_command(CommandCall call, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                      const std::optional<ProgramPaths>& paths);

}  // namespace

bool invoke_handler(CommandCall call, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                    const std::optional<ProgramPaths>& paths) {
  // A command that runs out of memory (a file too large to hold, an answer too
  // large to write) fails alone: its call is rejected and the next one is served.
  const CallId id = call.id;
  const std::string name = call.name;
  try {
    return dispatch_command(std::move(call), transport, runtime, paths);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  transport->answer(id, std::unexpected(out_of_memory_text(name)));
  return true;
}

std::string out_of_memory_text(std::string_view command) {
  return fmt::format("Command {} ran out of memory", command);
}

namespace {

bool dispatch_command(CommandCall call, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                      const std::optional<ProgramPaths>& paths) {
  const std::string_view name = call.name;
  const json::Value& args = call.args;
  auto reply = [&](Answer answer) { transport->answer(call.id, std::move(answer)); };

  if (name == "run_automation") {
    // The arguments and the guide are read here, before the run slot: a call refused
    // for them gets its own text whether or not a run is going on, and leaves the
    // slot and the stop request as they were.
    auto request = read_run_request(args);
    if (!request) {
      reply(std::unexpected(std::move(request.error())));
      return true;
    }
    std::shared_ptr<RunClaim> claim = RunClaim::take();
    if (!claim) {
      reply(std::unexpected(std::string(kRunInProgressText)));
      return true;
    }
    auto started = runtime.spawn([id = call.id, request = std::move(*request), transport, &runtime, paths,
                                  claim](std::uint64_t task_id) mutable {
      Answer answer;
      try {
        answer = run_automation(std::move(request), transport, runtime, paths);
      } catch (...) {
        answer = std::unexpected(fmt::format("Automation thread failed: {}",
                                             TaskRuntime::panic_text(task_id, std::current_exception())));
      }
      // Given back first, so that the page may start its next run as soon as it
      // has this answer.
      claim->release();
      transport->answer(id, std::move(answer));
    });
    if (!started) {
      claim->keep_pending_stop();
      claim->release();
      reply(std::unexpected(fmt::format("Cannot start the automation thread: {}", started.error())));
    }
    return true;
  }
  if (name == "read_file") {
    reply(answer_text_command(name, args, "path", &read_file));
  } else if (name == "parse_guide") {
    reply(answer_text_command(name, args, "json", &parse_guide));
  } else if (name == "get_platform") {
    reply(get_platform());
  } else if (name == "check_turbotax") {
    reply(std::string(check_turbotax() ? "true" : "false"));
  } else if (name == "dump_uia_tree") {
    reply(dump_uia_tree(paths));
  } else if (name == "stop_automation") {
    stop_automation();
    reply(std::string("null"));
  } else if (name == "check_permission" || name == "request_permission") {
    reply(std::string("true"));
  } else if (name == "open_accessibility_settings") {
    reply(std::string("null"));
  } else if (name == "package_debug_bundle") {
    PackageRequest request;
    Arguments read(args, name);
    if (read.text("bundleDir", request.bundle_dir) && read.text("frontendLogJson", request.frontend_log_json) &&
        read.text("guideJson", request.guide_json) && read.text("metadataJson", request.metadata_json) &&
        read.text("destZipPath", request.dest_zip_path)) {
      reply(package_debug_bundle(request, paths));
    } else {
      reply(std::unexpected(*read.error()));
    }
  } else if (name == "show_in_folder") {
    reply(answer_text_command(name, args, "path", &show_in_folder));
  } else {
    return false;
  }
  return true;
}

}  // namespace

void handle_command(CommandCall call, const std::shared_ptr<Transport>& transport, TaskRuntime& runtime,
                    const std::optional<ProgramPaths>& paths) {
  const CallId id = call.id;
  std::string name = call.name;
  if (!invoke_handler(std::move(call), transport, runtime, paths)) {
    transport->answer(id, std::unexpected(fmt::format("Command {} not found", name)));
  }
}

}  // namespace tally::commands
