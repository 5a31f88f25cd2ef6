// The generated application configuration: fixed values and the build's data put
// together in memory, once, on the start-up thread.
#pragma once

#include "shell/config.h"

namespace tally::shell {

inline constexpr std::string_view kProductName = "Plenmark Tally Desk";
inline constexpr std::string_view kVersion = "1.3.28";
inline constexpr std::string_view kIdentifier = "io.plenmark.tally-desk";

// The whole configuration with `assets` as its page files. Reads nothing else and
// does not fail (short of memory).
AppConfig build_app_context(const AssetTable& assets);

// The start-up thread's body: build_app_context, handed back to the waiting thread.
AppConfig build_app_context_thread(const AssetTable& assets);

}  // namespace tally::shell
