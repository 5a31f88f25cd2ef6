// Performing one guide screen's actions on the screen that is showing, with the
// read-back verification and the final click.
#pragma once

#include <span>

#include "automation/windows_driver/connection.h"
#include "guide/guide.h"

namespace tally::driver {

Status fill_screen(const WindowsDriver& driver, std::span<const guide::Action> actions);

}  // namespace tally::driver
