// Recognising the interview screen by its heading, and the one-line description of
// what the heading detection saw.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

Result<std::string> current_heading(const WindowsDriver& driver);
std::string heading_diagnostics(const WindowsDriver& driver);
bool starts_with_weekday(std::string_view text);
bool is_assistant_text(std::string_view text);

}  // namespace tally::driver
