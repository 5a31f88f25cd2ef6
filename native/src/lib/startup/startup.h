// The program's start-up: from the process entry to the running window.
//
// `run` sets up the log file, assembles the application on the shell (the services
// "opener", "dialog" and "clipboard-manager", in this order, and the page's command
// handler), builds the application configuration on a start-up thread of its own
// with an 8 MiB stack, lets the shell build the window, and hands the main thread to
// the event loop, which ends the process when the window is closed. A fatal failure
// on the way writes its report to standard error and ends the process with exit
// code 101. The program reads no command-line argument and no environment variable.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "shell/config.h"
#include "shell/shell.h"

namespace tally::startup {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;
// The start-up thread's name (at most 15 characters, the limit on Linux).
inline constexpr std::string_view kStartupThreadName = "make-app-config";

// The fixed texts of the fatal failures.
inline constexpr std::string_view kThreadStartFailure = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigFailure =
    "the generated application configuration failed while it was being created";
inline constexpr std::string_view kApplicationFailure = "error while running the application";

// Everything `start` takes from outside; `run` passes the real ones.
struct StartupEnvironment {
  // The running executable; its folder is the program folder.
  std::optional<std::filesystem::path> executable_path;
  shell::BackendFactory backend_factory;
  shell::AssetTable assets;
  // The start-up thread's body.
  std::function<shell::AppConfig(const shell::AssetTable&)> build_config;
  std::size_t startup_stack_size = kStartupStackSize;
  // Where failure reports go: standard error.
  std::function<void(std::string_view)> write_error;
  // Called with the event loop's exit code while the application still exists: the
  // program ends the process there, without waiting for a run in progress.
  std::function<void(int)> exit_process;
};

// The real environment: the platform's executable path and backend, the embedded
// page files, build_app_context_thread, standard error, and a process exit.
StartupEnvironment program_environment();

// The seven steps; returns the process's exit code: the event loop's when the
// window was closed, kFatalExitCode after a fatal failure (its report written).
int start(StartupEnvironment environment);

// Runs `body` on a new thread with the given name and stack size and waits for it:
// its result; the thread's start error; or, when the body failed (threw), the text
// of the failure, which the thread has already reported through `write_error`.
struct ThreadStartError {
  std::error_code error;
};
struct ThreadBodyFailed {};
template <class T>
using ThreadOutcome = std::expected<T, std::variant<ThreadStartError, ThreadBodyFailed>>;
ThreadOutcome<shell::AppConfig> run_startup_thread(std::string_view name, std::size_t stack_size,
                                                   const std::function<shell::AppConfig()>& body,
                                                   const std::function<void(std::string_view)>& write_error);

// The program's main routine: calls run. The command line is ignored.
[[noreturn]] void program_entry();
// Start-up with the program's environment; ends the process.
[[noreturn]] void run();

}  // namespace tally::startup
