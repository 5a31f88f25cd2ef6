// Pressing controls: synthesized left clicks and the Invoke pattern.
#pragma once

#include <cstdint>
#include <string_view>

#include "automation/windows_driver/snapshot.h"

namespace tally::driver {

// The left click itself, wherever the point lies. The program clicks through an
// InputGuard, which sends it only where the tax program's window takes it.
Status send_click(std::int32_t x, std::int32_t y);
Status invoke_element(const platform::UiaElement& element);
// Invokes and releases the pattern; the COM outcome unchanged.
platform::ComResult<void> invoke_pattern(Ref<platform::UiaInvokePattern> pattern);
class InputGuard;
// Presses a button or link found by label; the title bar's own buttons are never
// pressed. A click in place of Invoke goes through the guard. When an element not
// read whole could change which element is pressed (it may be the label's button,
// or a button of the title bar), nothing is pressed and unread_error is the error.
Status click_button(const Snapshot& snapshot, std::string_view label, InputGuard& guard);

}  // namespace tally::driver
