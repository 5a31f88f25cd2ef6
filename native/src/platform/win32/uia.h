// The UI Automation client of the seam on Windows: each class wraps one COM
// interface and each method makes one call on it.
#pragma once

#include "platform/platform.h"

namespace tally::platform::win32 {

// CoCreateInstance of CLSID_CUIAutomation for IID_IUIAutomation, in-process.
ComResult<Ref<UiaAutomation>> create_uia_automation();

}  // namespace tally::platform::win32
