// The forms of the texts that carry a failure of the system below the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tally::text {

// "{description} (0x{HRESULT:08X})" with trailing white space of the description
// removed; "0x{HRESULT:08X}" alone when nothing remains.
std::string com_error_text(std::int32_t hresult, std::string_view description);

// "{message} (os error {code})".
std::string io_error_text(std::string_view os_message, int code);
std::string io_error_text(const std::error_code& error);

}  // namespace tally::text
