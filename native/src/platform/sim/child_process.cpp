// Child processes of the simulated desktop are real processes of the host: the
// Linux build runs small stand-in scripts for the programs the commands start.
#include <cerrno>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "platform/sim/internal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX declares environ for programs but puts it in no standard header, so it is declared here;
// start() reads it to copy the host's environment into the child's.
extern char** environ;
#endif

namespace tally::platform::sim {

namespace {

// Builds the one-line trace text for a child: the program, then the raw argument string if set,
// then each structured argument in double quotes, then each added KEY=VALUE pair. Both argument
// forms are listed if both are set, although start() passes only one of them.
std::string describe(const ChildProcess& child) {
  std::string text = child.program;
  if (child.raw_arguments) text += " " + *child.raw_arguments;
  for (const std::string& a : child.arguments) text += fmt::format(" \"{}\"", a);
  for (const auto& [k, v] : child.added_environment) text += fmt::format(" {}={}", k, v);
  return text;
}

#ifdef _WIN32

// Converts UTF-8 to UTF-16 and copies the code units into a wstring, which holds them unchanged
// because wchar_t is 16 bits on Windows.
std::wstring widen(const std::string& s) {
  std::u16string u = text::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// The standard command-line quoting of one argument.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An argument without space, tab, newline, vertical tab or quote goes in bare. An empty argument
  // still gets quotes, so it arrives as an empty argument rather than vanishing.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// Builds one command line from the quoted program and either the raw string verbatim or each
// argument quoted. It merges the host environment with the added variables and starts the process.
// The thread handle is closed at once, and only the process handle goes back to the caller.
std::expected<HANDLE, std::error_code> start(const ChildProcess& child) {
  std::wstring line;
  append_quoted(line, widen(child.program));
  if (child.raw_arguments) {
    line += L' ';
    line += widen(*child.raw_arguments);
  } else {
    for (const std::string& a : child.arguments) {
      line += L' ';
      append_quoted(line, widen(a));
    }
  }
  std::map<std::wstring, std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
      std::wstring entry(p);
      // The search for '=' starts at index 1, so an entry whose name itself begins with '=' is
      // split after that character and not at it.
      std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  // Added variables replace host variables of the same name. Because the map is ordered, the block
  // is written out sorted by name.
  for (const auto& [k, v] : child.added_environment) env[widen(k)] = widen(v);
  std::wstring block;
  for (const auto& [k, v] : env) {
    block += k + L"=" + v;
    block += L'\0';
  }
  // An extra zero after the last entry's own terminator ends the block.
  block += L'\0';
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Handles are inheritable (TRUE), and CREATE_UNICODE_ENVIRONMENT marks the block as UTF-16. The
  // command line is passed as a writable buffer because CreateProcessW may change it.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                      &si, &pi)) {
    return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

#else

// On POSIX the raw string becomes one argv entry, unsplit, and the structured arguments are
// ignored whenever it is set.
std::expected<pid_t, std::error_code> start(const ChildProcess& child) {
  std::vector<std::string> args;
  args.push_back(child.program);
  if (child.raw_arguments) {
    args.push_back(*child.raw_arguments);  // what a Windows program would find after its name
  } else {
    args.insert(args.end(), child.arguments.begin(), child.arguments.end());
  }
  std::vector<char*> argv;
  // argv holds pointers into args, so args must stay alive and unchanged until posix_spawnp
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  // Host variables whose name equals any added key are dropped, and then every added pair is
  // appended, so each added key appears once with its new value. An entry with no '=' uses the
  // whole string as its key.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : child.added_environment) replaced = replaced || k == key;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : child.added_environment) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp searches PATH for the program and returns its error number directly rather than
  // through errno.
  int rc = posix_spawnp(&pid, child.program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

// A normal exit gives the exit status byte. Death by a signal gives 128 plus the signal number, as
// shells report it (SIGKILL, 9, gives 137). Any other status reads as 1.
std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

#endif

// Traces the start attempt under the name CreateProcess, with "wait" or "detached" in front of the
// description, and consults the fault list. A matching fault fails the start with its hresult, or
// with ENOENT when that is zero, before any host process exists. nullopt means go ahead.
std::optional<std::error_code> injected(Desktop::State& s, const ChildProcess& child, const char* how) {
  std::lock_guard lock(s.mu);
  std::string detail = fmt::format("{} {}", how, describe(child));
  if (auto f = s.fault_for("CreateProcess")) {
    s.record("CreateProcess", detail, true);
    return std::error_code(f->hresult != 0 ? f->hresult : ENOENT, std::system_category());
  }
  s.record("CreateProcess", detail);
  return std::nullopt;
}

}  // namespace

// Starts the child and blocks until it ends, then returns its exit code. The desktop lock is held
// only inside injected(), so other threads can use the desktop during the wait.
std::expected<std::uint32_t, std::error_code> Desktop::run_process(const ChildProcess& child) {
  // Refused before Windows would see it: no CreateProcess call at all.
  if (auto refused = unpassable_child(child)) return std::unexpected(*refused);
  if (auto e = injected(*state_, child, "wait")) return std::unexpected(*e);
  auto started = start(child);
  if (!started) return std::unexpected(started.error());
#ifdef _WIN32
  WaitForSingleObject(*started, INFINITE);
  // Stays 1 if GetExitCodeProcess fails to fill it in.
  DWORD code = 1;
  GetExitCodeProcess(*started, &code);
  CloseHandle(*started);
  return static_cast<std::uint32_t>(code);
#else
  int status = 0;
  // The wait is retried when a signal interrupts it. Any other waitpid error is returned to the
  // caller.
  while (waitpid(*started, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return exit_code_of(status);
#endif
}

// Starts the child and returns without waiting for it. On Windows, closing the process handle does
// not end the process.
std::expected<void, std::error_code> Desktop::spawn_detached(const ChildProcess& child) {
  // Refused before Windows would see it: no CreateProcess call at all.
  if (auto refused = unpassable_child(child)) return std::unexpected(*refused);
  if (auto e = injected(*state_, child, "detached")) return std::unexpected(*e);
  auto started = start(child);
  if (!started) return std::unexpected(started.error());
#ifdef _WIN32
  CloseHandle(*started);
#else
  // Nobody waits for the child; a detached reaper keeps it from lingering as a zombie.
  pid_t pid = *started;
  std::thread([pid] {
    int status = 0;
    // The loop retries on EINTR, and the thread ends once the child is reaped or waitpid fails for
    // another reason.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
#endif
  return {};
}

}  // namespace tally::platform::sim
