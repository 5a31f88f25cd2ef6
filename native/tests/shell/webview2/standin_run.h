// Running the built tally-desk.exe against the stand-in web view runtime: a fresh
// folder with a copy of the program (and, when asked, the stand-in beside it), the
// stand-in's scenario, and what came back (exit code, standard error, the
// stand-in's log and files).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tally::shell::webview2::testing {

namespace fs = std::filesystem;

// A build path (a Linux path) as Wine shows it: under drive Z:.
inline fs::path wine_path(const std::wstring& linux_path) {
  std::wstring path = L"Z:" + linux_path;
  for (wchar_t& c : path) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return fs::path(path);
}

inline fs::path program_file() { return wine_path(TALLY_DESK_EXE_W); }
inline fs::path standin_file() { return wine_path(TALLY_STANDIN_DLL_W); }
// The stand-in as a loader without the version query.
inline fs::path old_loader_file() { return wine_path(TALLY_OLD_LOADER_DLL_W); }
inline fs::path source_file(const std::wstring& relative) { return wine_path(TALLY_SOURCE_DIR_W L"/" + relative); }
// A file of the folder the build embedded as the page.
inline fs::path page_file(const std::wstring& relative) { return wine_path(TALLY_PAGE_DIR_W L"/" + relative); }

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

struct ProgramRun {
  DWORD exit_code = 0;
  bool ended = false;
  std::string standard_error;
  std::vector<std::string> log;  // the stand-in's log lines

  // The first log line that starts with `prefix`, or "".
  std::string line(const std::string& prefix) const {
    for (const std::string& entry : log) {
      if (entry.starts_with(prefix)) {
        return entry;
      }
    }
    return {};
  }
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& entry : log) {
      if (entry.starts_with(prefix)) {
        found.push_back(entry);
      }
    }
    return found;
  }
};

// Runs `program` (in its folder, with `arguments` after its name) with
// TALLY_STANDIN_DIR naming `folder`, until it ends; a program still running after
// two minutes is ended and reported. Its standard output and error both go to
// `standard_error`.
inline ProgramRun run_program(const fs::path& program, const fs::path& folder, const std::wstring& arguments = {}) {
  ProgramRun run;
  SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", folder.wstring().c_str());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const fs::path error_file = folder / "stderr.txt";
  HANDLE error = CreateFileW(error_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(error, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = error;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  if (!arguments.empty()) {
    command_line += L" " + arguments;
  }
  const BOOL started = CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, program.parent_path().wstring().c_str(), &startup, &process);
  CloseHandle(error);
  SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", nullptr);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
  if (!started) {
    return run;
  }
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    run.ended = true;
    GetExitCodeProcess(process.hProcess, &run.exit_code);
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.standard_error = read_bytes(error_file);
  run.log = read_lines(folder / "standin.log");
  return run;
}

// A folder with the program in it, and the stand-in beside it when `with_loader`.
struct ProgramFolder {
  test_support::TempDir dir{"tally-window"};
  fs::path program;

  explicit ProgramFolder(bool with_loader) {
    program = dir.path() / "tally-desk.exe";
    fs::copy_file(program_file(), program);
    if (with_loader) {
      fs::copy_file(standin_file(), dir.path() / "WebView2Loader.dll");
    }
  }
  void scenario(const std::vector<std::string>& steps) const {
    std::ofstream out(dir.path() / "scenario.txt", std::ios::binary);
    for (const std::string& step : steps) {
      out << step << "\n";
    }
  }
  ProgramRun run() const { return run_program(program, dir.path()); }
  std::string file(const std::string& name) const { return read_bytes(dir.path() / name); }
};

}  // namespace tally::shell::webview2::testing
