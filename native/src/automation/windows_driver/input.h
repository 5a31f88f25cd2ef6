// Keyboard and clipboard input to the control that has the keyboard focus. Every
// SendInput call goes through the input guard: once the tax program's window has
// lost the foreground, nothing more is sent and the guard's error is returned.
#pragma once

#include <cstdint>
#include <string_view>

#include "automation/windows_driver/input_guard.h"

namespace tally::driver {

Status press_key(InputGuard& guard, std::uint16_t virtual_key);
Status type_unicode_text(InputGuard& guard, std::string_view text);
Status paste_text(InputGuard& guard, std::string_view text);

}  // namespace tally::driver
