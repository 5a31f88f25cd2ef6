/*
 * Builds the texts that report failures from the system. A COM HRESULT is written in hexadecimal
 * after an optional description. An I/O error is written as its message followed by its numeric
 * code. On Windows, errors from the system and C-library categories take their message from
 * FormatMessageW rather than from error_code::message.
 */
#include "text/error_text.h"

#include <fmt/format.h>

#include "text/whitespace.h"

#ifdef _WIN32
#include <windows.h>

#include "text/utf.h"
#endif

namespace tally::text {

namespace {

std::string os_message(const std::error_code& error) {
#ifdef _WIN32
  // The length is in wide characters. FormatMessageW returns 0 when it has no text, and that case
  // falls through to the standard library's message.
  wchar_t buffer[2048];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error.value()), 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  if (length > 0) {
    const std::wstring_view units(buffer, length);
    return std::string(trim_end(utf16_to_utf8(std::u16string(units.begin(), units.end()))));
  }
#endif
  return error.message();
}

}  // namespace

std::string com_error_text(std::int32_t hresult, std::string_view description) {
  const std::string_view trimmed = trim_end(description);
  const auto code = static_cast<std::uint32_t>(hresult);
  // The cast keeps the bit pattern, so an hresult of -1 is written as 0xFFFFFFFF.
  if (trimmed.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", trimmed, code);
}

std::string io_error_text(std::string_view os_message_text, int code) {
  return fmt::format("{} (os error {})", os_message_text, code);
}

std::string io_error_text(const std::error_code& error) {
  // What the system did not report (a category of the program's own) has no
  // system code to show: its text alone.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error.message();
  }
  // The code shown is the error's raw value, whichever of the two categories it came from.
  return io_error_text(os_message(error), error.value());
}

}  // namespace tally::text
