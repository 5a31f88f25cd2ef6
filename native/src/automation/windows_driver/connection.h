// The connection to the running tax program: its window and the UI Automation
// client object. Whoever runs driver operations owns one WindowsDriver and uses it,
// and every element taken from it, only on the thread that connected it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tally::driver {

using platform::Ref;

struct WindowsDriver {
  std::optional<platform::Hwnd> hwnd;
  platform::Ref<platform::UiaAutomation> uia;  // null until connect succeeds
};

using Status = std::expected<void, std::string>;

// Finds the program's process and first visible window, creates the UI Automation
// object and asks for the power keep-alive. On failure the driver is unchanged.
Status connect(WindowsDriver& driver);
// Restores a minimized window, asks for the foreground and waits 300 ms.
Status activate(const WindowsDriver& driver);
std::expected<Ref<platform::UiaElement>, std::string> root_element(const WindowsDriver& driver);

// The EnumWindows callback; lparam is the address of a WindowSearch.
struct WindowSearch {
  std::uint32_t process_id = 0;
  std::optional<platform::Hwnd> found;
};
bool enum_window_proc(platform::Hwnd hwnd, std::intptr_t lparam);

}  // namespace tally::driver
