// The UI Automation tree dump: element count, control-type histogram and the
// depth-limited tree, written to a text file for diagnosis.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

// The name of a control type id ("Button" for 50000), "Unknown" outside 50000..50040.
std::string_view control_type_name(std::int32_t control_type);

// "Dumped {} elements to {}", or an error text.
std::expected<std::string, std::string> write_uia_dump(const WindowsDriver& driver, std::string_view path);

}  // namespace tally::driver
