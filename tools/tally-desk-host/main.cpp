// tally-desk-host [--scenario FILE] [--program-folder DIR] [--real-time]
//
// Serves the page's commands over standard input and output against the simulated
// desktop (its default scenario unless --scenario), on the virtual clock unless
// --real-time. The program folder, where the log file, the dump and the debug
// bundles go, is DIR (the executable then reports DIR/tally-desk.exe), by default
// the folder of this executable. The powershell and explorer stand-ins are put
// first on the PATH.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host.h"
#include "lib/log/log_file.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"

namespace {

namespace fs = std::filesystem;
namespace sim = tally::platform::sim;

struct Options {
  std::optional<fs::path> scenario;
  std::optional<fs::path> program_folder;
  bool real_time = false;
};

constexpr std::string_view kUsage = "usage: tally-desk-host [--scenario FILE] [--program-folder DIR] [--real-time]\n";

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--real-time") {
      options.real_time = true;
    } else if ((arg == "--scenario" || arg == "--program-folder") && i + 1 < argc) {
      (arg == "--scenario" ? options.scenario : options.program_folder) = fs::path(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

fs::path host_executable(const char* argv0) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    self = fs::absolute(argv0, error);
  }
  return self;
}

// The stand-ins next to the binary win over those of the source tree.
void put_standins_first_on_path(const fs::path& host_folder) {
  std::error_code error;
  fs::path standins = host_folder / "standins";
  if (!fs::is_directory(standins, error)) {
    standins = TALLY_STANDINS_DIR;
  }
  const char* path = std::getenv("PATH");
  const std::string value = path != nullptr && *path != '\0' ? fmt::format("{}:{}", standins.string(), path)
                                                             : standins.string();
  ::setenv("PATH", value.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  sim::Scenario scenario;
  if (options->scenario) {
    auto loaded = sim::load_scenario_file(*options->scenario);
    if (!loaded) {
      std::fprintf(stderr, "tally-desk-host: %s\n", loaded.error().c_str());
      return 2;
    }
    scenario = std::move(*loaded);
  } else {
    scenario = sim::default_scenario();
  }

  const fs::path host = host_executable(argv[0]);
  std::error_code error;
  const fs::path folder = options->program_folder ? fs::absolute(*options->program_folder, error) : host.parent_path();
  scenario.executable_path = folder / "tally-desk.exe";

  sim::Desktop desktop(std::move(scenario),
                       sim::DesktopOptions{.clock = options->real_time ? sim::ClockMode::RealTime : sim::ClockMode::Virtual,
                                           .trace = false});
  sim::ScopedDesktop installed(desktop);
  put_standins_first_on_path(host.parent_path());
  const tally::log::LoggingSetup logging = tally::log::setup_logging(tally::platform::os().executable_path());

  std::ios::sync_with_stdio(false);
  // Standard error is tied to standard output too: a write to it would flush the
  // answers' stream outside the transport's lock. serve() unties its input itself.
  std::cerr.tie(nullptr);
  tally::host::serve(std::cin, std::cout, logging.paths);
  return 0;
}
