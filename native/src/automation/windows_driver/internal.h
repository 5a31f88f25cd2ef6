// Helpers shared by the driver's sources; not part of its interface.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "platform/com_error.h"
#include "platform/platform.h"

namespace tally::driver::internal {

// "{prefix}{COM error text}".
inline std::string com_failure(std::string_view prefix, const platform::ComError& error) {
  std::string out(prefix);
  out += platform::com_error_text(error);
  return out;
}

// A call that reported success but handed back no object.
inline platform::ComError no_object() { return platform::ComError{platform::kS_OK, std::nullopt}; }

// Takes the object out of a COM result, turning "success without an object" into
// the failure the seam conventions describe.
template <class T>
platform::ComResult<platform::Ref<T>> take(platform::ComResult<platform::Ref<T>>&& result) {
  if (result && !*result) {
    return std::unexpected(no_object());
  }
  return std::move(result);
}

inline void pause(std::chrono::milliseconds duration) { platform::os().sleep(duration); }

// The tree dump into a file named by a path; `shown_path` is the path's text for
// the summary and the error texts.
std::expected<std::string, std::string> write_uia_dump_file(const WindowsDriver& driver,
                                                            const std::filesystem::path& path,
                                                            std::string_view shown_path);

}  // namespace tally::driver::internal
