// tally-desk on Linux: the program's own start-up with the GTK backend, against the
// simulated desktop and its default interview, since the tax program it drives
// exists only on Windows. The program folder (log file, dump, debug bundles) is the
// folder of this executable.
//
// Built a second time as tally-desk-automation, the end-to-end tests' program: the
// same code with WebKit's automation compiled in, which alone may take a scenario
// of the simulated desktop from the file that TALLY_DESK_SCENARIO names.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "lib/startup/startup.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"

namespace {

namespace fs = std::filesystem;
namespace sim = tally::platform::sim;

std::optional<fs::path> running_executable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return self;
}

// The simulated desktop runs the bundle zipper and the file manager as programs of
// their own; their stand-ins come first on the search path, from beside the
// executable when installed there, else from the source tree.
void put_standins_first_on_path(const std::optional<fs::path>& executable) {
  std::error_code error;
  fs::path standins = executable ? executable->parent_path() / "standins" : fs::path();
  if (standins.empty() || !fs::is_directory(standins, error)) {
    standins = TALLY_STANDINS_DIR;
  }
  const char* path = std::getenv("PATH");
  const std::string value =
      path != nullptr && *path != '\0' ? fmt::format("{}:{}", standins.string(), path) : standins.string();
  ::setenv("PATH", value.c_str(), 1);
}

sim::Scenario desktop_scenario() {
#ifdef TALLY_DESK_AUTOMATION
  if (const char* file = std::getenv("TALLY_DESK_SCENARIO"); file != nullptr && *file != '\0') {
    auto loaded = sim::load_scenario_file(file);
    if (!loaded) {
      std::fprintf(stderr, "tally-desk-automation: %s\n", loaded.error().c_str());
      std::exit(2);
    }
    return std::move(*loaded);
  }
#endif
  return sim::default_scenario();
}

}  // namespace

int main() {
  sim::Scenario scenario = desktop_scenario();
  const std::optional<fs::path> executable = running_executable();
  scenario.executable_path = executable;
  sim::Desktop desktop(std::move(scenario), sim::DesktopOptions{.clock = sim::ClockMode::RealTime, .trace = false});
  sim::ScopedDesktop installed(desktop);
  put_standins_first_on_path(executable);
  tally::startup::program_entry();
}
