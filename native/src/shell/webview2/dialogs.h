// The system's dialogs for the page's dialog service: the common file-open and
// file-save dialogs (IFileOpenDialog, IFileSaveDialog) and message boxes. Each runs
// modally on the calling (window) thread, which must be in a single-threaded
// apartment initialised for OLE.
//
// The file dialogs are made with CoCreateInstance of their system class ids, so a
// process that registers class objects of its own for those ids
// (CoRegisterClassObject) gets its own dialogs instead: the tests do this to make a
// dialog fail or answer a given path.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>

#include "shell/backend.h"

namespace tally::shell::webview2 {

// The chosen path, none when the user cancelled, or an error text (with the
// HRESULT) when the dialog could not be made or shown; a failure is also logged
// as a warning.
using DialogResult = DialogOutcome;

DialogResult show_open_dialog(HWND owner, const OpenDialogRequest& request);
DialogResult show_save_dialog(HWND owner, const SaveDialogRequest& request);

// MessageBoxW: true for OK or Yes.
bool show_message_box(HWND owner, const MessageRequest& request);

}  // namespace tally::shell::webview2
