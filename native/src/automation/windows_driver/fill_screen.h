// Performing one guide screen's actions on the screen that is showing, with the
// read-back verification (typed fields, drop-downs, and the boxes that Check and
// Uncheck found) and the final click. Every decision is made on snapshots read
// whole (read_whole) and on states read from the element when they are decided.
#pragma once

#include <span>

#include "automation/windows_driver/connection.h"
#include "guide/guide.h"

namespace tally::driver {

// Whether the screen is filled for the first time, or again after a fill of it that
// failed part of the way. A fill that failed may have pasted into a field and lost
// the Tab that commits it (the program left the screen, or the field the focus, in
// between): the field then shows the text while the program never took it, and
// nothing read from the screen tells the two apart. So a fill made again enters
// every action, without the pre-check.
enum class FillAttempt { First, Again };

// When the screen already holds every action before the last Click (as
// screen_holds reads it, and the work holds a typed field), a first fill enters
// nothing and makes only that Click. A failure of the screen's final click, once every action
// before it was read back as the guide says, has the code FinalClickFailed (the
// program may have moved on by itself): the screen holds what the guide enters there.
Status fill_screen(const WindowsDriver& driver, std::span<const guide::Action> actions,
                   FillAttempt attempt = FillAttempt::First);

// Whether the shown screen already holds every action before the last Click, read
// only (nothing is clicked, typed or pressed): each typed field shows its value,
// each drop-down its option, each check box its state and each radio button is
// selected. An element that cannot be read is the error, never a no.
Result<bool> screen_holds(const WindowsDriver& driver, std::span<const guide::Action> actions);

}  // namespace tally::driver
