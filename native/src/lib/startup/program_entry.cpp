// The program's own environment, apart from start-up itself so that tests of the
// start-up link without a platform backend.
#include <cstdio>
#include <cstdlib>

#include "lib/startup/startup.h"
#include "platform/platform.h"
#include "shell/app_context.h"
#include "shell/generated.h"

namespace tally::startup {

namespace {

[[noreturn]] void end_process(int code) {
  // A run in progress is not waited for, and nothing of the program is torn down
  // under a worker that may still be logging.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

StartupEnvironment program_environment() {
  StartupEnvironment environment;
  environment.executable_path = platform::os().executable_path();
  environment.backend_factory = &shell::make_platform_backend;
  environment.assets = shell::generated::asset_table();
  environment.build_config = &shell::build_app_context_thread;
  environment.write_error = [](std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
  };
  environment.exit_process = &end_process;
  return environment;
}

void run() { end_process(start(program_environment())); }

void program_entry() { run(); }

}  // namespace tally::startup
