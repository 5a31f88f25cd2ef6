// The forms of the texts that carry a failure of the system below the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tally::text {

// "{description} (0x{HRESULT:08X})" with trailing white space of the description
// removed; "0x{HRESULT:08X}" alone when nothing remains. The HRESULT is written as
// an unsigned 32-bit value with upper-case digits after a lower-case 0x.
std::string com_error_text(std::int32_t hresult, std::string_view description);

// "{message} (os error {code})".
std::string io_error_text(std::string_view os_message, int code);
// The same from an error code: its message and its value. On Windows a system
// error's message is the system's own text (FormatMessageW, trailing white space
// removed), which keeps the final full stop that the standard library drops. An
// error of a category other than the system's and the C library's is one the
// system did not report (a path refused before the call): its message alone.
std::string io_error_text(const std::error_code& error);

}  // namespace tally::text
