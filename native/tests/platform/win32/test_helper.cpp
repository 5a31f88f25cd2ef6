// A small program that the Windows layer's tests start as a child:
//
//   helper window EVENT TITLE    shows a visible top-level window titled TITLE, sets
//                                the named event, and runs until the window is
//                                closed (or two minutes have passed)
//   helper args OUT CODE ARG...  writes its arguments as the C runtime parsed them to
//                                OUT.crt and as CommandLineToArgvW parses its
//                                command line to OUT.shell, then exits with CODE
//   helper env OUT               writes its whole environment block to OUT
//   helper line OUT              writes its whole command line (GetCommandLineW) to OUT
//   helper handle VALUE          sets the event whose handle VALUE (decimal) has in
//                                the parent: exit code 0 when it could, 5 when the
//                                handle is not there
//
// Files hold UTF-8 texts, each ended by a zero byte. When the variable
// TALLY_HELPER_DONE_EVENT names an event, it is set once the files are written.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view units) {
  if (units.empty()) {
    return {};
  }
  const int length = static_cast<int>(units.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

bool write_file(const std::wstring& path, const std::string& content) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

void signal_done() {
  wchar_t name[256];
  if (GetEnvironmentVariableW(L"TALLY_HELPER_DONE_EVENT", name, 256) == 0) {
    return;
  }
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
    SetEvent(event);
    CloseHandle(event);
  }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

int show_window(const wchar_t* event_name, const wchar_t* title) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TallyTestHelperWindow";
  if (RegisterClassW(&window_class) == 0) {
    return 2;
  }
  HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                              200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (hwnd == nullptr) {
    return 3;
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  SetTimer(hwnd, 1, 120000, nullptr);
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name)) {
    SetEvent(event);
    CloseHandle(event);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

int echo_arguments(int argc, wchar_t** argv) {
  const std::wstring out = argv[2];
  const unsigned long code = std::wcstoul(argv[3], nullptr, 0);
  std::string crt;
  for (int i = 4; i < argc; ++i) {
    crt += utf8(argv[i]);
    crt += '\0';
  }
  std::string shell;
  int count = 0;
  if (wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 4; i < count; ++i) {
      shell += utf8(parsed[i]);
      shell += '\0';
    }
    LocalFree(parsed);
  }
  if (!write_file(out + L".crt", crt) || !write_file(out + L".shell", shell)) {
    return 4;
  }
  signal_done();
  return static_cast<int>(code);
}

int echo_environment(const wchar_t* out) {
  std::string content;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      content += utf8(entry);
      content += '\0';
    }
    FreeEnvironmentStringsW(block);
  }
  if (!write_file(out, content)) {
    return 4;
  }
  signal_done();
  return 0;
}

int echo_command_line(const wchar_t* out) {
  std::string content = utf8(GetCommandLineW());
  content += '\0';
  if (!write_file(out, content)) {
    return 4;
  }
  signal_done();
  return 0;
}

int set_inherited_event(const wchar_t* value) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10)));
  return SetEvent(handle) != FALSE ? 0 : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view mode = argc > 1 ? argv[1] : L"";
  if (mode == L"window" && argc == 4) {
    return show_window(argv[2], argv[3]);
  }
  if (mode == L"args" && argc >= 4) {
    return echo_arguments(argc, argv);
  }
  if (mode == L"env" && argc == 3) {
    return echo_environment(argv[2]);
  }
  if (mode == L"line" && argc >= 3) {
    return echo_command_line(argv[2]);
  }
  if (mode == L"handle" && argc == 3) {
    return set_inherited_event(argv[2]);
  }
  std::fputs("usage: helper window EVENT TITLE | args OUT CODE ARG... | env OUT | line OUT | handle VALUE\n", stderr);
  return 1;
}
