// Performing one guide screen's actions on the screen that is showing, with the
// read-back verification (typed fields, drop-downs, and the boxes that Check and
// Uncheck found) and the final click. Every decision is made on snapshots read
// whole (read_whole) and on states read from the element when they are decided.
#pragma once

#include <span>

#include "automation/windows_driver/connection.h"
#include "guide/guide.h"

namespace tally::driver {

Status fill_screen(const WindowsDriver& driver, std::span<const guide::Action> actions);

}  // namespace tally::driver
