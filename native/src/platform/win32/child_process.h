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

// CreateProcessW with the command line, the merged environment block (only when
// variables are added) and the calling process's standard handles. Waits for the
// child's end and gives its exit code, or closes both handles at once.
std::expected<std::uint32_t, std::error_code> run_child(const ChildProcess& child);
std::expected<void, std::error_code> spawn_child(const ChildProcess& child);

}  // namespace tally::platform::win32
