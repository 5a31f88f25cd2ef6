// The system's dialogs for the page's dialog service: the common file-open and
// file-save dialogs (IFileOpenDialog, IFileSaveDialog) and message boxes. Each runs
// modally on the calling (window) thread, which must be in a single-threaded
// apartment.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>

#include "shell/backend.h"

namespace tally::shell::webview2 {

// The chosen path, none when the user cancelled, or an error text when the dialog
// could not be shown.
using DialogResult = std::expected<std::optional<std::string>, std::string>;

DialogResult show_open_dialog(HWND owner, const OpenDialogRequest& request);
DialogResult show_save_dialog(HWND owner, const SaveDialogRequest& request);

// MessageBoxW: true for OK or Yes.
bool show_message_box(HWND owner, const MessageRequest& request);

}  // namespace tally::shell::webview2
