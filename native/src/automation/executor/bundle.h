// The failure debug bundle: a folder under "debug-bundles" in the program folder
// holding what the tax program showed when a charity failed or a run was stopped.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "lib/log/program_paths.h"

namespace tally::executor {

// Whole seconds since 1970 in decimal, or none before 1970.
std::optional<std::string> unix_seconds_name(std::chrono::nanoseconds since_epoch);

// Writes the bundle into a new folder of the paths' bundles folder and returns that
// folder, or none when the program folder is unknown or no folder could be made.
std::optional<std::string> capture_failure_bundle(const driver::WindowsDriver& driver,
                                                  const std::optional<ProgramPaths>& paths, std::string_view error,
                                                  std::string_view context);

}  // namespace tally::executor
