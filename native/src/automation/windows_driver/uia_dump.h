// The UI Automation tree dump: element count, control-type histogram and the
// depth-limited tree, written to a text file for diagnosis.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "automation/windows_driver/error.h"

namespace tally::driver {

// The name the dump gives a control type ("Button"), "Unknown" for an id outside the list.
std::string_view dump_type_name(platform::ControlType control_type);

// Writes the element's line and those of its descendants, down to depth 12.
void dump_node(const platform::UiaTreeWalker& walker, const platform::UiaElement& element, int depth,
               std::ostream& out);

// "RawViewWalker failed: {}" with the COM error text.
Error raw_view_walker_error(const platform::ComError& error);

// "Dumped {} elements to {}", or an error text.
Result<std::string> write_uia_dump(const WindowsDriver& driver, std::string_view path);

}  // namespace tally::driver
