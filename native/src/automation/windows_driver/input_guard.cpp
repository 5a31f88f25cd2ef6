#include "automation/windows_driver/input_guard.h"

#include <fmt/format.h>

#include "automation/windows_driver/click.h"
#include "lib/log/log.h"

namespace tally::driver {

InputGuard::InputGuard(const WindowsDriver& driver) : driver_(driver) {}

InputGuard::~InputGuard() {
  if (lowered_) {
    platform::os().set_window_topmost(*lowered_, true);
  }
}

Status InputGuard::click(std::int32_t x, std::int32_t y) {
  // Without the program's window nothing says where a click would land.
  if (!driver_.hwnd()) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  platform::Os& os = platform::os();
  const platform::Hwnd program = *driver_.hwnd();
  // A point outside every window reaches no program either; only another window
  // over the point would take the click.
  platform::Hwnd at = os.window_from_point(x, y);
  if (at != 0 && at != program) {
    if (!lowered_ && os.get_window_thread_process_id(at) == os.current_process_id() &&
        os.set_window_topmost(at, false)) {
      lowered_ = at;
      log::info(log::kDriverTarget, "Our window covers ({}, {}) \u2014 taking it out of always-on-top", x, y);
    }
    (void)activate(driver_);
    at = os.window_from_point(x, y);
    if (at != 0 && at != program) {
      return fail(ErrorCode::WindowInTheWay, fmt::format(
          "Cannot click at ({}, {}): another window covers the TurboTax window there (HWND 0x{:x})", x, y, at));
    }
  }
  return send_click(x, y);
}

Status InputGuard::click(const ElementInfo& info) {
  const Point point = click_point(info);
  return click(point.x, point.y);
}

Status InputGuard::ensure_foreground() {
  const std::optional<platform::Hwnd> program = driver_.hwnd();
  if (!program) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  platform::Os& os = platform::os();
  if (os.get_foreground_window() == *program) {
    return {};
  }
  (void)activate(driver_);
  const platform::Hwnd foreground = os.get_foreground_window();
  if (foreground == *program) {
    return {};
  }
  return fail(ErrorCode::WindowInTheWay, fmt::format(
      "TurboTax is not the foreground window (HWND 0x{:x} is) \u2014 nothing was typed into another window",
      foreground));
}

}  // namespace tally::driver
