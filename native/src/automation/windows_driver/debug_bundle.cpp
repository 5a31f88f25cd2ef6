#include "automation/windows_driver/debug_bundle.h"

#include <fmt/format.h>

#include "automation/windows_driver/heading.h"
#include "automation/windows_driver/internal.h"
#include "automation/windows_driver/uia_dump.h"
#include "files/files.h"
#include "lib/log/log.h"
#include "text/error_text.h"
#include "text/utf.h"

namespace tally::driver {

Status capture_debug_bundle(const WindowsDriver& driver, const std::filesystem::path& folder,
                            std::string_view error, std::string_view context) {
  const std::string folder_text = text::path_to_utf8(folder);
  if (auto created = files::create_directories(folder); !created) {
    return fail(ErrorCode::FileFailed,
                fmt::format("Cannot create bundle dir '{}': {}", folder_text, text::io_error_text(created.error())));
  }

  const std::filesystem::path tree_path = folder / "uia-tree.txt";
  // Each file replaces one of the same name only once it is whole (two bundles of one
  // second share the folder), and one that is not a regular file is left alone.
  auto dumped =
      internal::write_uia_dump_file(driver, tree_path, text::path_to_utf8(tree_path), internal::DumpFile::kWhole);
  if (!dumped) {
    log::warn(log::kDriverTarget, "capture_debug_bundle: uia dump failed: {}", dumped.error().text);
    (void)files::write_whole_file(tree_path, fmt::format("UIA dump failed: {}\n", dumped.error().text));
  }

  const std::string diagnostics = heading_diagnostics(driver);
  if (auto written = files::write_whole_file(folder / "heading-diagnostics.txt", diagnostics); !written) {
    log::warn(log::kDriverTarget, "capture_debug_bundle: heading diagnostics write failed: {}",
              text::io_error_text(written.error()));
  }

  if (auto written = files::write_whole_file(folder / "error.txt",
                                             fmt::format("Error: {}\n\nContext:\n{}\n", error, context));
      !written) {
    log::warn(log::kDriverTarget, "capture_debug_bundle: error.txt write failed: {}",
              text::io_error_text(written.error()));
  }

  log::info(log::kDriverTarget, "Debug bundle captured at {}", folder_text);
  return {};
}

}  // namespace tally::driver
