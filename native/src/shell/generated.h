// The shell's data generated at build time (tools/shell_gen/shell_gen.py): the grants
// of window "main" from native/config, the catalogue of the shell's operations, the
// bridge scripts, the default window icon decoded from icons/32x32.png, and the page
// files of src/.
#pragma once

#include <span>
#include <string_view>

#include "shell/config.h"

namespace tally::shell::generated {

PageGrants page_grants();
std::span<const PermissionSet> permission_catalogue();

std::string_view bridge_core_script();
std::string_view bridge_clipboard_script();
std::string_view bridge_dialog_script();
std::string_view bridge_opener_script();

WindowIcon default_window_icon();

// Its own library (tally_page_assets), so that tests of the configuration can pass
// a table of their own.
AssetTable asset_table();

}  // namespace tally::shell::generated
