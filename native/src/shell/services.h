// The shell's three plug-in services, registered by the program as "opener",
// "dialog" and "clipboard-manager": opening URLs and showing files in their folder,
// native file dialogs and message boxes, and reading the clipboard's text. They
// reach the system only through the backend.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace tally::shell {

// "opener.open_url" {url, with} (refused outside the grants' URL scope, and with a
// named program), "opener.reveal_item_in_dir" {path}.
std::unique_ptr<Service> make_opener_service();
// "dialog.open" {title, filters, multiple, directory, defaultPath},
// "dialog.save" {title, defaultPath, filters}: a path or null;
// "dialog.message" / "dialog.ask" / "dialog.confirm" {message, title, kind}: null / bool / bool.
std::unique_ptr<Service> make_dialog_service();
// "clipboard.read_text": the text, or a rejection when the clipboard holds none.
std::unique_ptr<Service> make_clipboard_service();

}  // namespace tally::shell
