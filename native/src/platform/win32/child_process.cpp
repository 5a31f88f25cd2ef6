#include "platform/win32/child_process.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"

namespace tally::platform::win32 {

namespace {

std::error_code win32_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
std::error_code last_error() { return win32_error(GetLastError()); }

bool holds_zero_unit(std::wstring_view text) { return text.find(L'\0') != std::wstring_view::npos; }

// The name of an entry: up to its first '=' after the first unit, so that the
// hidden per-drive entries ("=C:=C:\dir") are named "=C:".
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The calling process's standard handles, duplicated as inheritable for one child.
struct InheritedStreams {
  UniqueHandle input;
  UniqueHandle output;
  UniqueHandle error;
};

UniqueHandle inheritable_copy(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return {};
  }
  UniqueHandle copy;
  if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), copy.put(), 0, TRUE,
                      DUPLICATE_SAME_ACCESS) == FALSE) {
    return {};
  }
  return copy;
}

// Only one child at a time is created with inherited handles, so that no other
// child of ours inherits the copies made for it.
std::mutex g_spawn_mutex;

struct StartedChild {
  UniqueHandle process;
  UniqueHandle thread;
};

std::expected<StartedChild, std::error_code> start(const ChildProcess& child) {
  if (auto refused = unpassable_child(child)) {
    return std::unexpected(*refused);
  }
  std::vector<std::wstring> arguments;
  arguments.reserve(child.arguments.size());
  for (const std::string& argument : child.arguments) {
    arguments.push_back(to_wide(argument));
  }
  auto command_line = build_command_line(to_wide(child.program), arguments);
  if (!command_line) {
    return std::unexpected(command_line.error());
  }

  std::wstring environment_block;
  if (!child.added_environment.empty()) {
    std::vector<std::pair<std::wstring, std::wstring>> added;
    added.reserve(child.added_environment.size());
    for (const auto& [name, value] : child.added_environment) {
      added.emplace_back(to_wide(name), to_wide(value));
    }
    auto merged = merge_environment(current_environment(), added);
    if (!merged) {
      return std::unexpected(merged.error());
    }
    for (const EnvironmentEntry& entry : *merged) {
      environment_block += entry;
      environment_block += L'\0';
    }
    if (merged->empty()) {
      environment_block += L'\0';
    }
    environment_block += L'\0';
  }

  const std::lock_guard lock(g_spawn_mutex);
  InheritedStreams streams{inheritable_copy(STD_INPUT_HANDLE), inheritable_copy(STD_OUTPUT_HANDLE),
                           inheritable_copy(STD_ERROR_HANDLE)};
  const bool inherit = streams.input || streams.output || streams.error;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (inherit) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams.input.get();
    startup.hStdOutput = streams.output.get();
    startup.hStdError = streams.error.get();
  }
  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(nullptr, command_line->data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                                      CREATE_UNICODE_ENVIRONMENT,
                                      environment_block.empty() ? nullptr : environment_block.data(), nullptr,
                                      &startup, &info);
  if (created == FALSE) {
    return std::unexpected(last_error());
  }
  return StartedChild{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

}  // namespace

void append_quoted_argument(std::wstring& command_line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them.
    command_line.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    command_line += unit;
    backslashes = 0;
  }
  // Those before the closing quote are doubled, so that it stays a closing quote.
  command_line.append(2 * backslashes, L'\\');
  command_line += L'"';
}

std::expected<std::wstring, std::error_code> build_command_line(std::wstring_view program,
                                                                const std::vector<std::wstring>& arguments) {
  if (program.find(L'"') != std::wstring_view::npos || holds_zero_unit(program)) {
    return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
  }
  std::wstring command_line = L"\"";
  command_line += program;
  command_line += L'"';
  for (const std::wstring& argument : arguments) {
    if (holds_zero_unit(argument)) {
      return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
    }
    command_line += L' ';
    append_quoted_argument(command_line, argument);
  }
  return command_line;
}

std::expected<std::vector<EnvironmentEntry>, std::error_code> merge_environment(
    std::vector<EnvironmentEntry> current, const std::vector<std::pair<std::wstring, std::wstring>>& added) {
  for (const auto& [name, value] : added) {
    if (name.empty() || name.find(L'=') != std::wstring::npos || holds_zero_unit(name) || holds_zero_unit(value)) {
      return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
    }
    std::erase_if(current, [&](const EnvironmentEntry& entry) {
      return compare_names(entry_name(entry), name) == CSTR_EQUAL;
    });
    current.push_back(name + L"=" + value);
  }
  std::stable_sort(current.begin(), current.end(), [](const EnvironmentEntry& a, const EnvironmentEntry& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });
  return current;
}

std::vector<EnvironmentEntry> current_environment() {
  std::vector<EnvironmentEntry> entries;
  const UniqueEnvironmentStrings block(GetEnvironmentStringsW());
  if (!block) {
    return entries;
  }
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    std::wstring_view text(entry);
    entries.emplace_back(text);
    entry += text.size() + 1;
  }
  return entries;
}

std::expected<std::uint32_t, std::error_code> run_child(const ChildProcess& child) {
  auto started = start(child);
  if (!started) {
    return std::unexpected(started.error());
  }
  started->thread.reset();
  if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(last_error());
  }
  DWORD exit_code = 0;
  if (GetExitCodeProcess(started->process.get(), &exit_code) == FALSE) {
    return std::unexpected(last_error());
  }
  return static_cast<std::uint32_t>(exit_code);
}

std::expected<void, std::error_code> spawn_child(const ChildProcess& child) {
  auto started = start(child);
  if (!started) {
    return std::unexpected(started.error());
  }
  return {};
}

}  // namespace tally::platform::win32
