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
  if (auto clear = make_way(x, y); !clear) {
    return clear;
  }
  return send_click(x, y);
}

Status InputGuard::make_way(std::int32_t x, std::int32_t y) {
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
  return {};
}

Result<bool> InputGuard::in_place(const ElementInfo& info, Point point) {
  if (auto clear = make_way(point.x, point.y); !clear) {
    return std::unexpected(std::move(clear.error()));
  }
  if (!info.element) {
    return false;
  }
  return element_is_at(driver_, *info.element, point);
}

Status InputGuard::click(const ElementInfo& info, std::string_view label) {
  const Point point = click_point(info);
  auto placed = in_place(info, point);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (*placed) {
    return send_click(point.x, point.y);
  }
  log::warn(log::kDriverTarget, "'{}' is no longer at ({}, {}) — looking for it again", label, point.x, point.y);
  auto again = find_again(driver_, info.control_type, label);
  if (!again) {
    if (again.error().code != ErrorCode::LabelNotFound) {
      return std::unexpected(std::move(again.error()));
    }
    return fail(ErrorCode::ElementMoved,
                fmt::format("Cannot click '{}': it is no longer at ({}, {}), and a new snapshot does not hold it ({})",
                            label, point.x, point.y, again.error().text));
  }
  const Point moved = click_point(*again);
  placed = in_place(*again, moved);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (!*placed) {
    return fail(ErrorCode::ElementMoved,
                fmt::format("Cannot click '{}': another element lies at its place ({}, {}) and at its new place ({}, {})",
                            label, point.x, point.y, moved.x, moved.y));
  }
  log::info(log::kDriverTarget, "'{}' moved from ({}, {}) to ({}, {})", label, point.x, point.y, moved.x, moved.y);
  return send_click(moved.x, moved.y);
}

Status InputGuard::click_in_place(const ElementInfo& info) {
  const Point point = click_point(info);
  auto placed = in_place(info, point);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (!*placed) {
    return fail(ErrorCode::ElementMoved,
                fmt::format("Cannot click '{}': another element lies at its place ({}, {})", info.name, point.x, point.y));
  }
  return send_click(point.x, point.y);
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
