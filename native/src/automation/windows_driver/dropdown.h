// Choosing an option in a drop-down list, by list item or by keyboard.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "automation/windows_driver/snapshot.h"

namespace tally::driver {

Status select_dropdown_option(const WindowsDriver& driver, const ElementInfo& combo, std::string_view option,
                              std::string_view label);
// `expected` is already lower-cased.
Result<bool> dropdown_shows(const WindowsDriver& driver, std::string_view label, std::string_view expected);

}  // namespace tally::driver
