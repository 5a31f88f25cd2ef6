// Keeping synthesized input on the tax program's window. A click is sent only
// where the point lies on a monitor and the window under it is the program's, and
// every key record only while the program's window is the foreground window.
// Before a click the program is brought forward once and checked again when it is
// not the window there; a key sequence checks the foreground, and that the control
// it is meant for has the keyboard focus, before each SendInput call and sends
// nothing more once either is lost, so that the action fails rather than click or
// type into another window or another field. Our own always-on-top window, when it
// covers the point, is taken out of always-on-top for the click and the typing that
// follows, and put back when the guard ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "automation/windows_driver/snapshot.h"

namespace tally::driver {

// The control that keys are meant for: the snapshot element that must have the
// keyboard focus when they go out, and its label for the texts.
struct KeyTarget {
  const ElementInfo& control;
  std::string_view label;
};

class InputGuard {
 public:
  explicit InputGuard(const WindowsDriver& driver);
  // Puts our window back on top when the guard took it down.
  ~InputGuard();
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

  // send_click at the point once the program's window is the one under it. While
  // the program's window is minimized the point is refused: it was taken where
  // Windows parks a minimized window's contents.
  Status click(std::int32_t x, std::int32_t y);
  // A click at a snapshot element's point, made only once UI Automation shows that
  // element (or one inside it) there. When something else lies there now (the
  // screen moved since the snapshot), a new snapshot is taken, the element found
  // again (find_again: as itself, by its runtime id, else by its control type and
  // `label` when they name one element) and clicked at its new point; it fails when
  // the element is not found, or not at its new point either. The texts of those
  // failures name what lies at each point.
  // When the program's window is minimized, or the snapshot holds the parked place
  // of a minimized window's contents, the window is restored first and the
  // element's rectangle read again (for a moment, until it is back on a screen);
  // click_in_place does the same. An element whose rectangle could not be read is
  // never clicked (its point would be the fallback's corner): the click fails with
  // what could not be read. One that is gone when its place is read again after a
  // restore is looked for again.
  Status click(const ElementInfo& info, std::string_view label);
  // The element the last click(info, label) pressed: `info` itself, or the element
  // found again when `info` had moved or the screen was shown anew. Keys meant for
  // the clicked control go to this one.
  const ElementInfo& clicked(const ElementInfo& info) const;
  // The same without looking again: an element that is not at its point is not
  // clicked.
  Status click_in_place(const ElementInfo& info);
  // Succeeds once the program's window is the foreground window, bringing it
  // forward when it is not.
  Status ensure_foreground();
  // One SendInput call with these key records, made only while the program's window
  // is the foreground window and the target has the keyboard focus; otherwise
  // nothing is sent and the foreground error, or FocusLost, is returned (a screen
  // that changed under the keys would take them into another field). Records that
  // SendInput did not insert are sent again after a pause, for about a second, each
  // time after the same checks; then the call fails with InputFailed.
  Status send_keys(std::span<const platform::Input> records, const KeyTarget& target);

 private:
  // What click(x, y) does before the click itself.
  Status make_way(std::int32_t x, std::int32_t y);
  // make_way, then whether the element is at the point and what is there.
  Result<AtPoint> in_place(const ElementInfo& info, Point point);
  // The element's click point, read again after a restore when the snapshot's is
  // that of a minimized window.
  Result<Point> current_point(const ElementInfo& info);
  // Fails when the element's rectangle could not be read.
  Status place_known(const ElementInfo& info, std::string_view label);
  // The element in a new snapshot (find_again), clicked at its new point; `point`
  // and `placed` say where it was looked for and what was there.
  Status click_again(const ElementInfo& info, std::string_view label, Point point, const AtPoint& placed);

  const WindowsDriver& driver_;
  std::optional<platform::Hwnd> lowered_;
  // The element a click found again and pressed in place of the one it was given.
  std::optional<ElementInfo> found_again_;
};

}  // namespace tally::driver
