// Choosing an option in a drop-down list, by list item or by keyboard.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "automation/windows_driver/snapshot.h"

namespace tally::driver {

// `combo` is an element of the caller's snapshot, clicked where that snapshot saw
// it. The list items it may choose from are those inside the combo box; when the
// box holds none that are shown (its list opens as a separate popup), those of a
// snapshot after the click that a snapshot taken right before the click did not
// hold, told apart by runtime ids read before the click. An item of another list
// that was already there is never chosen, however recently it appeared: when the
// snapshot before the click could not be read whole, or an item's id cannot be
// read, the option is typed into the box instead.
Status select_dropdown_option(const WindowsDriver& driver, const ElementInfo& combo, std::string_view option,
                              std::string_view label);
// Whether a drop-down showing `shown` is set to the option (`expected`, already
// lower-cased): not a prompt holding the word "select", not empty, and the shown
// value and the option contain one another.
bool shows_option(std::string_view shown, std::string_view expected);
// `expected` is already lower-cased.
Result<bool> dropdown_shows(const WindowsDriver& driver, std::string_view label, std::string_view expected);

}  // namespace tally::driver
