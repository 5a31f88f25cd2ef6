/*
 * Turns a ChildProcess into one CreateProcessW call. start first checks the child with
 * unpassable_child, then resolves the program to a full path with program_path and builds a quoted
 * command line, or appends the raw arguments after the quoted program. Only when variables are
 * added does it merge them into current_environment and write a double-terminated block. Under
 * g_spawn_mutex it makes inheritable copies of the standard handles and limits inheritance to them
 * through an attribute list. run_child waits for the child and answers its exit code; spawn_child
 * returns once the child is created, and its handles close at once.
 */
#include "platform/win32/child_process.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"

namespace tally::platform::win32 {

namespace {

std::error_code win32_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
// Must run straight after the failing call, before any other call can overwrite the thread's last
// error.
std::error_code last_error() { return win32_error(GetLastError()); }

// An embedded zero unit would end an argument or entry early, because the command line and the
// environment block are read as zero-terminated strings.
bool holds_zero_unit(std::wstring_view text) { return text.find(L'\0') != std::wstring_view::npos; }

// The name of an entry: up to its first '=' after the first unit, so that the
// hidden per-drive entries ("=C:=C:\dir") are named "=C:".
std::wstring_view entry_name(std::wstring_view entry) {
  // Searching from index 1 skips a leading '=': "=C:=C:\dir" finds '=' at 3 and gives "=C:", while
  // "PATH=x" finds it at 4 and gives "PATH". An entry with no later '=' is named whole.
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  // TRUE makes the comparison ignore case, so "Path" equals "PATH". A failed call returns 0, which
  // callers read as neither equal nor less.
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
  // A process without a console, or with a closed stream, has no handle here; that stream is left
  // out rather than treated as an error.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return {};
  }
  UniqueHandle copy;
  // Only the copy is inheritable; the caller's own handle keeps its settings.
  if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), copy.put(), 0, TRUE,
                      DUPLICATE_SAME_ACCESS) == FALSE) {
    // A copy that could not be made counts as absent, just like a missing stream.
    return {};
  }
  return copy;
}

// Only one child at a time is created with inherited handles, so that no other
// child of ours inherits the copies made for it.
std::mutex g_spawn_mutex;

// Owns the new process's handles, so both close on every path once the struct goes away.
struct StartedChild {
  UniqueHandle process;
  UniqueHandle thread;
};

// A folder the system names, without a trailing separator.
template <class Query>
std::expected<std::wstring, std::error_code> system_folder(Query query) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    // The query returns the length without the terminator when the folder fits, the size needed
    // with the terminator when it does not, and 0 on failure.
    const UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) {
      return std::unexpected(last_error());
    }
    // A fit: "C:\Windows\system32" gives 19 against a 260-unit buffer.
    if (length < folder.size()) {
      folder.resize(length);
      // A root such as "C:\" becomes "C:", so callers can always append "\" and a name.
      while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
      }
      return folder;
    }
    folder.resize(length);  // the size asked for, terminator included
  }
}

// The list of handles one child may inherit: the distinct, present ones.
class HandleList {
 public:
  explicit HandleList(const InheritedStreams& streams) {
    for (const UniqueHandle* stream : {&streams.input, &streams.output, &streams.error}) {
      // Absent streams are skipped, and a handle value shared by two streams is listed once.
      if (*stream && std::find(handles_.begin(), handles_.end(), stream->get()) == handles_.end()) {
        handles_.push_back(stream->get());
      }
    }
  }
  // Copying is deleted because two objects would then delete the same attribute list.
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (attributes_ != nullptr) {
      // The destructor body runs before storage_ is freed, so the list is still valid when it is
      // deleted.
      DeleteProcThreadAttributeList(attributes_);
    }
  }

  bool empty() const { return handles_.empty(); }

  // The attribute list naming the handles, or the error of making it.
  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::error_code> attributes() {
    SIZE_T size = 0;
    // This sizing call fails by design and only fills size, so its result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) {
      return std::unexpected(last_error());
    }
    // Set before the update, so the list is deleted even when the update fails.
    attributes_ = list;
    // The list points into handles_, so this object must outlive CreateProcessW; start keeps it
    // alive across that call.
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                  handles_.size() * sizeof(HANDLE), nullptr, nullptr) == FALSE) {
      return std::unexpected(last_error());
    }
    return list;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

std::expected<StartedChild, std::error_code> start(const ChildProcess& child) {
  if (auto refused = unpassable_child(child)) {
    return std::unexpected(*refused);
  }
  const std::wstring program = to_wide(child.program);
  auto application = program_path(program);
  if (!application) {
    return std::unexpected(application.error());
  }
  std::vector<std::wstring> arguments;
  arguments.reserve(child.arguments.size());
  for (const std::string& argument : child.arguments) {
    arguments.push_back(to_wide(argument));
  }
  // The program's name as given stands first, as a shell would write it.
  auto command_line = build_command_line(program, child.raw_arguments ? std::vector<std::wstring>{} : arguments);
  if (!command_line) {
    return std::unexpected(command_line.error());
  }
  if (child.raw_arguments) {
    *command_line += L' ';
    *command_line += to_wide(*child.raw_arguments);
  }

  // Stays empty when nothing is added, so CreateProcessW gets null and the child inherits the
  // caller's environment.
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
    // With no entries, the loop writes no zero unit, so one is added here to make the empty block
    // two zeros long.
    if (merged->empty()) {
      environment_block += L'\0';
    }
    // The closing zero after the last entry's own zero: "A=1\0B=2\0\0".
    environment_block += L'\0';
  }

  // The lock is declared first, so it is released last, after the handle copies close at return.
  // No other spawn can inherit them.
  const std::lock_guard lock(g_spawn_mutex);
  InheritedStreams streams{inheritable_copy(STD_INPUT_HANDLE), inheritable_copy(STD_OUTPUT_HANDLE),
                           inheritable_copy(STD_ERROR_HANDLE)};
  HandleList inherited(streams);
  // Without any standard handle, nothing is inherited and no attribute list is built.
  const bool inherit = !inherited.empty();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (inherit) {
    auto attributes = inherited.attributes();
    if (!attributes) {
      return std::unexpected(attributes.error());
    }
    startup.lpAttributeList = *attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    // Absent streams stay null in the startup info.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input.get();
    startup.StartupInfo.hStdOutput = streams.output.get();
    startup.StartupInfo.hStdError = streams.error.get();
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command-line buffer, so it gets the owned string's writable
  // data. CREATE_UNICODE_ENVIRONMENT matches the wide block, and the null current folder means the
  // child runs in the caller's folder.
  const BOOL created = CreateProcessW(application->c_str(), command_line->data(), nullptr, nullptr,
                                      inherit ? TRUE : FALSE, flags,
                                      environment_block.empty() ? nullptr : environment_block.data(), nullptr,
                                      &startup.StartupInfo, &info);
  if (created == FALSE) {
    return std::unexpected(last_error());
  }
  // Each PROCESS_INFORMATION handle goes into a UniqueHandle in StartedChild, which closes it when
  // the caller drops the struct.
  return StartedChild{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

}  // namespace

void append_quoted_argument(std::wstring& command_line, std::wstring_view argument) {
  // An empty argument still needs quotes, or it would vanish from the command line.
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
  // A quoted program name has no escapes, so a quote inside it cannot be written at all.
  if (program.find(L'"') != std::wstring_view::npos || holds_zero_unit(program)) {
    return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
  }
  // The program is always quoted, so a path with blanks reads as one name.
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

std::expected<std::wstring, std::error_code> program_path(std::wstring_view program) {
  if (program.find_first_of(L"\\/:") != std::wstring_view::npos) {
    return std::wstring(program);
  }
  if (program.empty()) {
    return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
  }
  std::wstring file(program);
  // "notepad" becomes "notepad.exe"; "tool.v2" stays as it is because it holds a dot.
  if (file.find(L'.') == std::wstring::npos) {
    file += L".exe";
  }
  // Case is ignored, so "PowerShell" also matches.
  const auto is = [&](const wchar_t* name) { return compare_names(file, name) == CSTR_EQUAL; };
  if (is(L"explorer.exe")) {
    auto windows = system_folder(GetWindowsDirectoryW);
    if (!windows) {
      return std::unexpected(windows.error());
    }
    return *windows + L"\\" + file;
  }
  auto system = system_folder(GetSystemDirectoryW);
  if (!system) {
    return std::unexpected(system.error());
  }
  if (is(L"powershell.exe")) {
    return *system + L"\\WindowsPowerShell\\v1.0\\" + file;
  }
  return *system + L"\\" + file;
}

std::expected<std::vector<EnvironmentEntry>, std::error_code> merge_environment(
    std::vector<EnvironmentEntry> current, const std::vector<std::pair<std::wstring, std::wstring>>& added) {
  for (const auto& [name, value] : added) {
    // Every added variable is checked, and one bad variable fails the whole merge.
    if (name.empty() || name.find(L'=') != std::wstring::npos || holds_zero_unit(name) || holds_zero_unit(value)) {
      return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
    }
    // Removes every entry of that name, duplicates included: adding "path" drops "Path=...". A
    // later addition of the same name replaces an earlier one.
    std::erase_if(current, [&](const EnvironmentEntry& entry) {
      return compare_names(entry_name(entry), name) == CSTR_EQUAL;
    });
    current.push_back(name + L"=" + value);
  }
  // The sort is stable, so entries with equal names keep their order. Hidden "=C:" entries sort
  // before names that start with a letter, because '=' is below the letters.
  std::stable_sort(current.begin(), current.end(), [](const EnvironmentEntry& a, const EnvironmentEntry& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });
  return current;
}

std::vector<EnvironmentEntry> current_environment() {
  std::vector<EnvironmentEntry> entries;
  const UniqueEnvironmentStrings block(GetEnvironmentStringsW());
  if (!block) {
    // Without a block, the list is empty, and a merge then holds only the added variables.
    return entries;
  }
  // Each entry ends in a zero, and the block ends at an empty entry, which stops the loop.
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
  // The wait needs only the process handle, so the thread handle is closed at once.
  started->thread.reset();
  if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(last_error());
  }
  DWORD exit_code = 0;
  if (GetExitCodeProcess(started->process.get(), &exit_code) == FALSE) {
    return std::unexpected(last_error());
  }
  // The DWORD exit code is returned unchanged, as an unsigned 32-bit value.
  return static_cast<std::uint32_t>(exit_code);
}

std::expected<void, std::error_code> spawn_child(const ChildProcess& child) {
  auto started = start(child);
  if (!started) {
    return std::unexpected(started.error());
  }
  // Returning destroys the StartedChild, which closes both handles; the child keeps running, and
  // no one waits for it.
  return {};
}

}  // namespace tally::platform::win32
