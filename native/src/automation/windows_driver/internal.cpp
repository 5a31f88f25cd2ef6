#include "automation/windows_driver/internal.h"

#include <cerrno>
#include <fstream>

#include "text/utf.h"

namespace tally::driver::internal {

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  std::u16string units(native.begin(), native.end());
  return text::utf16_to_utf8(units);
#else
  const std::string& native = path.native();
  if (text::is_valid_utf8(native)) {
    return native;
  }
  return text::utf16_to_utf8(text::utf8_to_utf16(native));
#endif
}

std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
  std::u16string units = text::utf8_to_utf16(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::error_code last_stream_error() {
  int code = errno;
  if (code == 0) {
    code = EIO;
  }
  return std::error_code(code, std::generic_category());
}

std::expected<void, std::error_code> write_text_file(const std::filesystem::path& path, std::string_view content) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return std::unexpected(last_stream_error());
  }
  errno = 0;
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.flush();
  if (!file) {
    return std::unexpected(last_stream_error());
  }
  file.close();
  if (file.fail()) {
    return std::unexpected(last_stream_error());
  }
  return {};
}

}  // namespace tally::driver::internal
