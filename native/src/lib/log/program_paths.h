// Where the program keeps its files: the program folder (the folder of the running
// executable) and, in it, the log file, the folder of debug bundles and the UI
// Automation dump. Worked out once at start-up by the logging set-up and handed
// down to the commands and the guide run; nothing else derives these paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tally {

inline constexpr std::string_view kLogFileName = "tally-desk.log";
inline constexpr std::string_view kBundlesFolderName = "debug-bundles";
inline constexpr std::string_view kDumpFileName = "tt-uia-dump.txt";

struct ProgramPaths {
  std::filesystem::path folder;
  std::filesystem::path log_file;        // folder / "tally-desk.log"
  std::filesystem::path bundles_folder;  // folder / "debug-bundles"
  std::filesystem::path dump_file;       // folder / "tt-uia-dump.txt"
  friend bool operator==(const ProgramPaths&, const ProgramPaths&) = default;
};

// The paths inside the given program folder.
ProgramPaths program_paths_in(const std::filesystem::path& folder);

// The paths for the given executable: its folder is the program folder. None when
// the path is unknown or has no parent folder (an empty path, a root); a trailing
// separator does not count as a name of its own.
std::optional<ProgramPaths> program_paths_for(const std::optional<std::filesystem::path>& executable_path);

}  // namespace tally
