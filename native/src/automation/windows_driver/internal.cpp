/*
 * Writes text to a file byte for byte, replacing what it held, and reports any stream failure as
 * an error code taken from errno.
 */
#include "automation/windows_driver/internal.h"

#include <cerrno>
#include <fstream>

#include "text/utf.h"

namespace tally::driver::internal {

std::error_code last_stream_error() {
  int code = errno;
  // Streams need not set errno, so a failure that leaves it 0 is reported as EIO rather than as
  // success.
  if (code == 0) {
    code = EIO;
  }
  return std::error_code(code, std::generic_category());
}

std::expected<void, std::error_code> write_text_file(const std::filesystem::path& path, std::string_view content) {
  // Cleared so that a value left by an earlier call is not reported.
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
  // Checked separately because close can fail after the write and flush succeeded.
  file.close();
  if (file.fail()) {
    return std::unexpected(last_stream_error());
  }
  return {};
}

}  // namespace tally::driver::internal
