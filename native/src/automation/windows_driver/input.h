// Keyboard and clipboard input to whatever control has the keyboard focus.
#pragma once

#include <cstdint>
#include <string_view>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

void press_key(std::uint16_t virtual_key);
void type_unicode_text(std::string_view text);
Status paste_text(std::string_view text);

}  // namespace tally::driver
