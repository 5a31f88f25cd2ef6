// The connection to the running tax program: its window and the UI Automation
// client object. Whoever runs driver operations owns one WindowsDriver and uses it,
// and every element taken from it, only on the thread that connected it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "automation/windows_driver/com_apartment.h"
#include "automation/windows_driver/error.h"
#include "platform/platform.h"

namespace tally::driver {

using platform::Ref;

class WindowsDriver;

// Finds the program's process and first visible window, creates the UI Automation
// object and asks for the power keep-alive. On failure the driver is unchanged.
Status connect(WindowsDriver& driver);

// The connection: empty until connect succeeds. It owns the UI Automation object
// and the calling thread's place in COM's multithreaded apartment that connect
// entered, and lets go of both when it goes (the object first); the window is
// borrowed. Everything taken from it (elements, snapshots) goes before it does.
class WindowsDriver {
 public:
  WindowsDriver() = default;
  // Connected to a window through an automation object made elsewhere, without an
  // apartment of its own (a benchmark's stand-in tree).
  WindowsDriver(platform::Hwnd hwnd, platform::Ref<platform::UiaAutomation> uia)
      : uia_(std::move(uia)), hwnd_(hwnd) {}
  WindowsDriver(const WindowsDriver&) = delete;
  WindowsDriver& operator=(const WindowsDriver&) = delete;
  ~WindowsDriver() = default;

  std::optional<platform::Hwnd> hwnd() const { return hwnd_; }
  // The UI Automation object, borrowed; null until connect succeeds.
  platform::UiaAutomation* uia() const { return uia_.get(); }

 private:
  friend Status connect(WindowsDriver& driver);

  // Declared first so that it is left last.
  ComApartment apartment_;
  platform::Ref<platform::UiaAutomation> uia_;
  std::optional<platform::Hwnd> hwnd_;
};

// Restores a minimized window, asks for the foreground and waits 300 ms.
Status activate(const WindowsDriver& driver);
Result<Ref<platform::UiaElement>> root_element(const WindowsDriver& driver);

// The EnumWindows callback; lparam is the address of a WindowSearch.
struct WindowSearch {
  std::uint32_t process_id = 0;
  std::optional<platform::Hwnd> found;
};
bool enum_window_proc(platform::Hwnd hwnd, std::intptr_t lparam);

}  // namespace tally::driver
