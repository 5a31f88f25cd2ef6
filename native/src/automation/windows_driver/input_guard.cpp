#include "automation/windows_driver/input_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "automation/timings.h"
#include "automation/windows_driver/click.h"
#include "automation/windows_driver/internal.h"
#include "lib/log/log.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::driver {

using automation::Timings;

namespace {

// Windows moves a minimized window to (-32000, -32000), with everything in it.
bool parked(Point point) { return point.x <= -30000 && point.y <= -30000; }

std::unexpected<Error> not_in_front(platform::Hwnd foreground) {
  return fail(ErrorCode::WindowInTheWay,
              fmt::format("TurboTax is not the foreground window (HWND 0x{:x} is) \u2014 nothing was typed into "
                          "another window",
                          foreground));
}

// What a refused click met at its point, for its text, so that a log from another
// machine shows why: the element's control type as the tree dump names it and its
// name ("found there: CheckBox \"Yes\""), or that nothing could be read.
std::string found_there(const AtPoint& at) {
  if (!at.there) {
    return "nothing could be read there";
  }
  const auto control_type = at.there->current_control_type();
  const std::string_view type_name = control_type ? platform::control_type_name(*control_type) : std::string_view();
  const std::string kind = type_name.empty() ? std::string("element of unknown type") : std::string(type_name);
  const auto name = at.there->current_name();
  if (!name) {
    return fmt::format("found there: {} whose name cannot be read", kind);
  }
  if (name->empty()) {
    return fmt::format("found there: {} without a name", kind);
  }
  return fmt::format("found there: {} {}", kind, text::quote_debug(text::utf16_to_utf8(*name)));
}

}  // namespace

InputGuard::InputGuard(const WindowsDriver& driver) : driver_(driver) {}

InputGuard::~InputGuard() {
  if (lowered_) {
    platform::os().set_window_topmost(*lowered_, true);
  }
}

Status InputGuard::click(std::int32_t x, std::int32_t y) {
  if (driver_.hwnd() && platform::os().is_iconic(*driver_.hwnd())) {
    (void)activate(driver_);
    return fail(ErrorCode::NothingAtPoint,
                fmt::format("Cannot click at ({}, {}): the TurboTax window was minimized", x, y));
  }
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
  // Windows moves a point that lies on no monitor onto the nearest one, where it
  // lands in whatever window is there.
  if (os.monitor_from_point(x, y) == 0) {
    return fail(ErrorCode::NothingAtPoint, fmt::format("Cannot click at ({}, {}): the point lies on no screen", x, y));
  }
  platform::Hwnd at = os.window_from_point(x, y);
  if (at != program) {
    if (at != 0 && !lowered_ && os.get_window_thread_process_id(at) == os.current_process_id() &&
        os.set_window_topmost(at, false)) {
      lowered_ = at;
      log::info(log::kDriverTarget, "Our window covers ({}, {}) \u2014 taking it out of always-on-top", x, y);
    }
    (void)activate(driver_);
    at = os.window_from_point(x, y);
    if (at == 0) {
      return fail(ErrorCode::NothingAtPoint, fmt::format("Cannot click at ({}, {}): no TurboTax window is there", x, y));
    }
    if (at != program) {
      return fail(ErrorCode::WindowInTheWay, fmt::format(
          "Cannot click at ({}, {}): another window covers the TurboTax window there (HWND 0x{:x})", x, y, at));
    }
  }
  return {};
}

Result<Point> InputGuard::current_point(const ElementInfo& info) {
  const Point point = click_point(info);
  if (!driver_.hwnd() || !info.element) {
    return point;
  }
  const bool minimized = platform::os().is_iconic(*driver_.hwnd());
  if (!minimized && !parked(point)) {
    return point;
  }
  // The snapshot holds the place Windows gives a minimized window's contents, far
  // off every screen, and keeps giving for a moment after a restore: restore the
  // window and ask the element where it is now, until it is on a screen.
  if (minimized) {
    (void)activate(driver_);
  }
  for (std::chrono::milliseconds waited{0};; waited += Timings::kRestoredPlacePoll) {
    auto rect = info.element->current_bounding_rectangle();
    if (!rect) {
      return std::unexpected(
          automation_error("Cannot read the element's place after restoring TurboTax: ", rect.error()));
    }
    const Point now{rect->left + (rect->right - rect->left) / 2, rect->top + (rect->bottom - rect->top) / 2};
    if (!parked(now) || waited >= Timings::kRestoredPlaceWait) {
      log::info(log::kDriverTarget, "TurboTax was minimized \u2014 '{}' is now at ({}, {})", info.name, now.x, now.y);
      return now;
    }
    internal::pause(Timings::kRestoredPlacePoll);
  }
}

Result<AtPoint> InputGuard::in_place(const ElementInfo& info, Point point) {
  if (auto clear = make_way(point.x, point.y); !clear) {
    return std::unexpected(std::move(clear.error()));
  }
  if (!info.element) {
    return AtPoint{};
  }
  return element_is_at(driver_, *info.element, point);
}

Status InputGuard::click(const ElementInfo& info, std::string_view label) {
  found_again_.reset();
  if (auto placed = place_known(info, label); !placed) {
    return placed;
  }
  auto current = current_point(info);
  if (!current) {
    if (current.error().code != ErrorCode::ElementNotAvailable) {
      return std::unexpected(std::move(current.error()));
    }
    // Gone while the window came back: it is looked for again as one that moved.
    log::warn(log::kDriverTarget, "'{}' is gone from the screen \u2014 looking for it again", label);
    return click_again(info, label, click_point(info), AtPoint{});
  }
  const Point point = *current;
  auto placed = in_place(info, point);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (placed->here) {
    return send_click(point.x, point.y);
  }
  log::warn(log::kDriverTarget, "'{}' is no longer at ({}, {}) — looking for it again", label, point.x, point.y);
  return click_again(info, label, point, *placed);
}

Status InputGuard::place_known(const ElementInfo& info, std::string_view label) {
  if (info.unread.place_known()) {
    return {};
  }
  // Its rectangle is the fallback 0, 0, 0, 0: the click would land in the corner.
  const platform::ComError& error = info.unread.element ? *info.unread.element : *info.unread.rectangle;
  return std::unexpected(automation_error(
      fmt::format("Cannot click '{}': its place could not be read, {} failed: ", label,
                  info.unread.element ? "GetElement" : "CurrentBoundingRectangle"),
      error));
}

Status InputGuard::click_again(const ElementInfo& info, std::string_view label, Point point, const AtPoint& placed) {
  auto again = find_again(driver_, info, label);
  if (!again) {
    const ErrorCode code = again.error().code;
    if (code != ErrorCode::LabelNotFound && code != ErrorCode::LabelAmbiguous) {
      return std::unexpected(std::move(again.error()));
    }
    const std::string_view held = code == ErrorCode::LabelNotFound ? "does not hold it"
                                                                    : "holds more than one element it may be";
    return fail(ErrorCode::ElementMoved,
                fmt::format("Cannot click '{}': it is no longer at ({}, {}) ({}), and a new snapshot {} ({})", label,
                            point.x, point.y, found_there(placed), held, again.error().text));
  }
  if (auto known = place_known(*again, label); !known) {
    return known;
  }
  const Point moved = click_point(*again);
  auto placed_again = in_place(*again, moved);
  if (!placed_again) {
    return std::unexpected(std::move(placed_again.error()));
  }
  if (!placed_again->here) {
    return fail(ErrorCode::ElementMoved,
                fmt::format("Cannot click '{}': another element lies at its place ({}, {}) ({}) and at its new place "
                            "({}, {}) ({})",
                            label, point.x, point.y, found_there(placed), moved.x, moved.y,
                            found_there(*placed_again)));
  }
  log::info(log::kDriverTarget, "'{}' moved from ({}, {}) to ({}, {})", label, point.x, point.y, moved.x, moved.y);
  found_again_ = std::move(*again);
  return send_click(moved.x, moved.y);
}

const ElementInfo& InputGuard::clicked(const ElementInfo& info) const { return found_again_ ? *found_again_ : info; }

Status InputGuard::click_in_place(const ElementInfo& info) {
  if (auto placed = place_known(info, info.name); !placed) {
    return placed;
  }
  auto current = current_point(info);
  if (!current) {
    return std::unexpected(std::move(current.error()));
  }
  const Point point = *current;
  auto placed = in_place(info, point);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (!placed->here) {
    return fail(ErrorCode::ElementMoved,
                fmt::format("Cannot click '{}': another element lies at its place ({}, {}) ({})", info.name, point.x,
                            point.y, found_there(*placed)));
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
  return not_in_front(foreground);
}

namespace {

// Whether the target has the keyboard focus, so that keys sent now go to it.
Status confirm_keyboard_focus(const KeyTarget& target) {
  if (!target.control.element) {
    return fail(ErrorCode::FocusLost,
                fmt::format("Cannot type into '{}': it no longer has the keyboard focus", target.label));
  }
  // A read that fails for a moment is taken again; an element that is gone stays gone.
  auto focus = internal::read_until(
      [&] { return target.control.element->get_current_property_value(platform::kUIA_HasKeyboardFocusPropertyId); },
      [](const platform::ComResult<platform::Variant>& answer) {
        return answer.has_value() || answer.error().hresult == platform::kUIA_E_ELEMENTNOTAVAILABLE;
      });
  if (!focus) {
    // A field that is gone took no focus: the screen changed under the keys.
    const std::string_view why = focus.error().hresult == platform::kUIA_E_ELEMENTNOTAVAILABLE
                                     ? "it is no longer on the screen: "
                                     : "whether it has the keyboard focus cannot be read: ";
    return std::unexpected(automation_error(fmt::format("Cannot type into '{}': {}", target.label, why), focus.error()));
  }
  const bool* focused = std::get_if<bool>(&*focus);
  if (focused == nullptr) {
    return fail(ErrorCode::AutomationFailed,
                fmt::format("Cannot type into '{}': whether it has the keyboard focus cannot be read: the answer "
                            "is not a yes or no",
                            target.label));
  }
  if (!*focused) {
    return fail(ErrorCode::FocusLost,
                fmt::format("Cannot type into '{}': it no longer has the keyboard focus", target.label));
  }
  return {};
}

}  // namespace

Status InputGuard::send_keys(std::span<const platform::Input> records, const KeyTarget& target) {
  const std::optional<platform::Hwnd> program = driver_.hwnd();
  if (!program) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  platform::Os& os = platform::os();
  // The records SendInput has not inserted yet: sent again, from the first of them,
  // after a pause, so that a lost key (the Tab that commits a field, the key-up that
  // lets go of Ctrl) is never taken as pressed.
  std::span<const platform::Input> unsent = records;
  return internal::read_until(
      [&]() -> Status {
        // Checked before every call, not once per field: the user may bring another
        // window forward between two chords, and that window would take the keys.
        if (const platform::Hwnd foreground = os.get_foreground_window(); foreground != *program) {
          return not_in_front(foreground);
        }
        // The focus is confirmed while none of the records went in yet. Once some
        // did, the rest finish what they began (a key-up that lets go of Ctrl; the
        // Tab's own key-down has already moved the focus on).
        if (unsent.size() == records.size()) {
          if (auto focused = confirm_keyboard_focus(target); !focused) {
            return focused;
          }
        }
        const std::uint32_t inserted = os.send_input(unsent, platform::kInputRecordSize);
        unsent = unsent.subspan(std::min<std::size_t>(inserted, unsent.size()));
        if (!unsent.empty()) {
          return fail(ErrorCode::InputFailed,
                      fmt::format("SendInput failed for key input: {} of {} key records could not be sent",
                                  unsent.size(), records.size()));
        }
        return {};
      },
      [](const Status& sent) { return sent.has_value() || sent.error().code != ErrorCode::InputFailed; });
}

}  // namespace tally::driver
