// Keyboard and clipboard input to one control, named by the caller. Every SendInput
// call goes through the input guard: once the tax program's window has lost the
// foreground, or the control has lost the keyboard focus, nothing more is sent and
// the guard's error is returned.
#pragma once

#include <cstdint>
#include <string_view>

#include "automation/windows_driver/input_guard.h"

namespace tally::driver {

Status press_key(InputGuard& guard, std::uint16_t virtual_key, const KeyTarget& target);
Status type_unicode_text(InputGuard& guard, std::string_view text, const KeyTarget& target);
// Puts the text on the clipboard, then selects everything in the target and pastes
// over it: the focus is confirmed before each of the two chords.
Status paste_text(InputGuard& guard, std::string_view text, const KeyTarget& target);

}  // namespace tally::driver
