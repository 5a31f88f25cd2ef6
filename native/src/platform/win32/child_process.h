// Starting child processes with CreateProcessW: the command line and the
// environment block that the seam's ChildProcess turns into.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tally::platform::win32 {

// Appends one argument as the Microsoft C runtime and CommandLineToArgvW read it
// back: unchanged when it is not empty and holds no blank, tab or double quote;
// otherwise in double quotes, with every double quote escaped by a backslash and
// every run of backslashes doubled where it stands before a double quote (an
// escaped one or the closing one).
void append_quoted_argument(std::wstring& command_line, std::wstring_view argument);

// The program name in double quotes (a program name is read up to its closing
// quote, without escapes), then a blank and each argument. A program name holding
// a double quote, or anything holding a zero unit, cannot be passed:
// ERROR_INVALID_PARAMETER.
std::expected<std::wstring, std::error_code> build_command_line(std::wstring_view program,
                                                                const std::vector<std::wstring>& arguments);

// The full path of the program to start: a name that holds a folder (a separator or
// a drive) as it is; a bare name as a program of the system, with ".exe" added when
// it has no extension: explorer in the Windows folder (GetWindowsDirectoryW),
// powershell in WindowsPowerShell\v1.0 under the system folder
// (GetSystemDirectoryW), any other name in the system folder. The executable's
// folder and the current folder, which CreateProcessW would search first for a
// bare name, are never searched, so that a program planted there cannot run in
// place of the system's.
std::expected<std::wstring, std::error_code> program_path(std::wstring_view program);

// One NAME=VALUE entry of an environment block.
using EnvironmentEntry = std::wstring;

// Merges added variables into a list of entries: an added variable replaces every
// entry of the same name, compared as Windows compares names (ordinal, ignoring
// case); the result is sorted the same way, as Windows keeps its blocks. A name
// that is empty or holds '=' or a zero unit, or a value holding a zero unit,
// cannot be passed: ERROR_INVALID_PARAMETER.
std::expected<std::vector<EnvironmentEntry>, std::error_code> merge_environment(
    std::vector<EnvironmentEntry> current, const std::vector<std::pair<std::wstring, std::wstring>>& added);

// The entries of the calling process's environment block (GetEnvironmentStringsW),
// in its order; the hidden per-drive entries ("=C:=C:\...") included.
std::vector<EnvironmentEntry> current_environment();

// CreateProcessW with the program's full path, the command line (the arguments, or
// the raw arguments as they stand), the merged environment block (only when
// variables are added) and the calling process's standard handles as the only
// handles the child inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). Waits for the
// child's end and gives its exit code, or closes both handles at once.
std::expected<std::uint32_t, std::error_code> run_child(const ChildProcess& child);
std::expected<void, std::error_code> spawn_child(const ChildProcess& child);

}  // namespace tally::platform::win32
