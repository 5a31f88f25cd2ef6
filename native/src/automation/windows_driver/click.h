// Pressing controls: synthesized left clicks and the Invoke pattern.
#pragma once

#include <cstdint>
#include <string_view>

#include "automation/windows_driver/snapshot.h"

namespace tally::driver {

Status send_click(std::int32_t x, std::int32_t y);
Status click_element_center(const ElementInfo& info);
Status invoke_element(const platform::UiaElement& element);
// Invokes and releases the pattern; the COM outcome unchanged.
platform::ComResult<void> invoke_pattern(Ref<platform::UiaInvokePattern> pattern);
class InputGuard;
// Presses a button or link found by label; the title bar's own buttons are never
// pressed. With a guard, a click in place of Invoke goes through it.
Status click_button(const Snapshot& snapshot, std::string_view label, InputGuard* guard = nullptr);

}  // namespace tally::driver
