// Helpers shared by the driver's sources; not part of its interface.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "automation/windows_driver/error.h"
#include "platform/com_error.h"
#include "platform/platform.h"

namespace tally::driver::internal {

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

// How the dump file is written: as it goes into the file itself, a failed write
// losing only its piece; or whole, under a temporary name that replaces the file
// only once every piece is written (a failed write leaves the file as it was and
// fails the dump with "Cannot write dump file '{}': {}").
enum class DumpFile { kAsItGoes, kWhole };

// The tree dump into a file named by a path; `shown_path` is the path's text for
// the summary and the error texts.
Result<std::string> write_uia_dump_file(const WindowsDriver& driver, const std::filesystem::path& path,
                                        std::string_view shown_path, DumpFile how = DumpFile::kAsItGoes);

}  // namespace tally::driver::internal
