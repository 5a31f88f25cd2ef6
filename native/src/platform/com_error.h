// The COM error text of a failed seam call: the description the call left in the
// thread's COM error information, else the system's message for the HRESULT, with
// trailing white space removed, then a blank and the HRESULT as 0x and eight
// upper-case hexadecimal digits in parentheses; the HRESULT alone without a text.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tally::platform {

// Consults os().system_message when the error carries no description.
std::string com_error_text(const ComError& error);

}  // namespace tally::platform
