#include "lib/log/program_paths.h"

namespace tally {

ProgramPaths program_paths_in(const std::filesystem::path& folder) {
  return ProgramPaths{
      .folder = folder,
      .log_file = folder / kLogFileName,
      .bundles_folder = folder / kBundlesFolderName,
      .dump_file = folder / kDumpFileName,
  };
}

std::optional<ProgramPaths> program_paths_for(const std::optional<std::filesystem::path>& executable_path) {
  if (!executable_path) return std::nullopt;
  std::filesystem::path path = *executable_path;
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  return program_paths_in(path.parent_path());
}

}  // namespace tally
