#include "automation/executor/bundle.h"

#include <fmt/format.h>

#include "automation/windows_driver/debug_bundle.h"
#include "lib/log/log.h"
#include "platform/platform.h"
#include "text/utf.h"

namespace tally::executor {

std::optional<std::string> unix_seconds_name(std::chrono::nanoseconds since_epoch) {
  if (since_epoch.count() < 0) {
    return std::nullopt;
  }
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::optional<std::string> capture_failure_bundle(const driver::WindowsDriver& driver,
                                                  const std::optional<ProgramPaths>& paths, std::string_view error,
                                                  std::string_view context) {
  if (!paths) {
    return std::nullopt;
  }
  const std::string name = unix_seconds_name(platform::os().wall_clock_since_epoch()).value_or("unknown");
  const std::filesystem::path folder = paths->bundles_folder / name;
  std::string folder_text = text::path_to_utf8(folder);
  log::info(log::kExecutorTarget, "Capturing debug bundle at {} (this may take a few seconds if TT is sluggish)",
            folder_text);
  if (auto written = driver::capture_debug_bundle(driver, folder, error, context); !written) {
    log::warn(log::kExecutorTarget, "capture_failure_bundle failed: {}", written.error().text);
    return std::nullopt;
  }
  return folder_text;
}

}  // namespace tally::executor
