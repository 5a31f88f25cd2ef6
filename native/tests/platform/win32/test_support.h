// Shared pieces of the Windows layer's tests.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/windows_os.h"
#include "support/temp_dir.h"

namespace tally::platform::win32::testing {

using test_support::TempDir;

inline WindowsOs& windows() {
  static WindowsOs os;
  return os;
}

// The helper program, built beside the test program.
inline std::filesystem::path helper_path() {
  return windows().executable_path().value().parent_path() / "tally_win32_test_helper.exe";
}

// A name no other test of this run uses (events, files).
inline std::wstring unique_name(const wchar_t* stem) {
  static std::atomic<int> counter{0};
  return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// The texts of a file the helper wrote: each ended by a zero byte.
inline std::vector<std::string> read_zero_ended(const std::filesystem::path& path) {
  const std::string content = test_support::read_file_text(path);
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
    texts.push_back(content.substr(start, end - start));
  }
  return texts;
}

// A named auto-reset event that a child sets.
inline UniqueHandle make_event(const std::wstring& name) {
  return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
}

// The UTF-8 form of a path for the seam's ChildProcess.
inline std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tally::platform::win32::testing
