// Helpers shared by the driver's sources; not part of its interface.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "automation/timings.h"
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

// The driver's one retry policy. A UI Automation read fails now and then for a
// moment (a control being laid out again, a busy program): what it gave is no
// answer, so it is taken again after a short pause until `done` accepts what it
// gives, for about a second in all (Timings::kReadRetryPause, kReadRetryWait).
// The last answer is returned, accepted or not; `done` sees every answer in turn.
template <class Read, class Done>
auto read_until(Read&& read, Done&& done) -> decltype(read()) {
  auto answer = read();
  for (std::chrono::milliseconds waited{0}; !done(answer) && waited < automation::Timings::kReadRetryWait;
       waited += automation::Timings::kReadRetryPause) {
    pause(automation::Timings::kReadRetryPause);
    answer = read();
  }
  return answer;
}

// The same for a read that fails by its result (a ComResult, a Result).
template <class Read>
auto read_again(Read&& read) -> decltype(read()) {
  return read_until(read, [](const auto& answer) { return answer.has_value(); });
}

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
