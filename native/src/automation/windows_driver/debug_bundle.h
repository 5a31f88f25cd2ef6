// Writes the three files of a failure bundle into a folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

Status capture_debug_bundle(const WindowsDriver& driver, const std::filesystem::path& folder,
                            std::string_view error, std::string_view context);

}  // namespace tally::driver
