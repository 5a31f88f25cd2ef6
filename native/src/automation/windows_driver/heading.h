// Recognising the interview screen by its heading, and the one-line description of
// what the heading detection saw.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

// The heading of the shown screen, from a snapshot read whole; the empty text when
// nothing qualifies. An element that could not be read and may be the heading (it
// may be a candidate higher than the one chosen) fails it with unread_error.
Result<std::string> current_heading(const WindowsDriver& driver);
// Describes the screen as it reads, fallbacks included.
std::string heading_diagnostics(const WindowsDriver& driver);
bool starts_with_weekday(std::string_view text);
bool is_assistant_text(std::string_view text);

}  // namespace tally::driver
