#include "platform/win32/windows_os.h"

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/win32/child_process.h"
#include "platform/win32/dpi.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/uia.h"

namespace tally::platform::win32 {

namespace {

static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(sizeof(INPUT) == static_cast<std::size_t>(kInputRecordSize));
static_assert(kINPUT_MOUSE == INPUT_MOUSE && kINPUT_KEYBOARD == INPUT_KEYBOARD);
static_assert(kMOUSEEVENTF_MOVE == MOUSEEVENTF_MOVE && kMOUSEEVENTF_LEFTDOWN == MOUSEEVENTF_LEFTDOWN &&
              kMOUSEEVENTF_LEFTUP == MOUSEEVENTF_LEFTUP && kMOUSEEVENTF_ABSOLUTE == MOUSEEVENTF_ABSOLUTE);
static_assert(kKEYEVENTF_KEYUP == KEYEVENTF_KEYUP && kKEYEVENTF_UNICODE == KEYEVENTF_UNICODE);
static_assert(kVK_TAB == VK_TAB && kVK_CONTROL == VK_CONTROL && kVK_ESCAPE == VK_ESCAPE);
static_assert(kSM_CXSCREEN == SM_CXSCREEN && kSM_CYSCREEN == SM_CYSCREEN && kSW_RESTORE == SW_RESTORE);
static_assert(kSM_XVIRTUALSCREEN == SM_XVIRTUALSCREEN && kSM_YVIRTUALSCREEN == SM_YVIRTUALSCREEN &&
              kSM_CXVIRTUALSCREEN == SM_CXVIRTUALSCREEN && kSM_CYVIRTUALSCREEN == SM_CYVIRTUALSCREEN);
static_assert(kMOUSEEVENTF_VIRTUALDESK == MOUSEEVENTF_VIRTUALDESK);
static_assert(kGMEM_MOVEABLE == GMEM_MOVEABLE && kCF_UNICODETEXT == CF_UNICODETEXT);
static_assert(kES_SYSTEM_REQUIRED == ES_SYSTEM_REQUIRED && kES_DISPLAY_REQUIRED == ES_DISPLAY_REQUIRED &&
              kES_CONTINUOUS == ES_CONTINUOUS);

HWND to_hwnd(Hwnd hwnd) { return reinterpret_cast<HWND>(hwnd); }
HGLOBAL to_hglobal(HGlobal block) { return reinterpret_cast<HGLOBAL>(block); }

class Snapshot final : public ProcessSnapshot {
 public:
  explicit Snapshot(UniqueHandle handle) : handle_(std::move(handle)) {}

  std::optional<ProcessEntry> first() override { return entry(Process32FirstW); }
  std::optional<ProcessEntry> next() override { return entry(Process32NextW); }
  bool close() override { return handle_.reset(); }

 private:
  template <class Walk>
  std::optional<ProcessEntry> entry(Walk walk) {
    PROCESSENTRY32W record{};
    record.dwSize = sizeof(record);
    if (walk(handle_.get(), &record) == FALSE) {
      return std::nullopt;
    }
    const wchar_t* name = record.szExeFile;
    const wchar_t* end = std::find(name, name + MAX_PATH, L'\0');
    return ProcessEntry{static_cast<std::uint32_t>(record.th32ProcessID), std::u16string(name, end)};
  }

  UniqueHandle handle_;
};

// EnumWindows hands its LPARAM to a WNDENUMPROC; the seam's callback and its own
// argument travel through it together.
struct EnumWindowsCall {
  EnumWindowsProc proc;
  std::intptr_t lparam;
};

BOOL CALLBACK enum_windows_trampoline(HWND hwnd, LPARAM lparam) {
  const auto* call = reinterpret_cast<const EnumWindowsCall*>(lparam);
  return call->proc(reinterpret_cast<Hwnd>(hwnd), call->lparam) ? TRUE : FALSE;
}

INPUT to_native(const Input& input) {
  INPUT native{};
  native.type = input.type;
  if (input.type == INPUT_MOUSE) {
    native.mi.dx = input.mouse.dx;
    native.mi.dy = input.mouse.dy;
    native.mi.mouseData = input.mouse.mouse_data;
    native.mi.dwFlags = input.mouse.flags;
    native.mi.time = input.mouse.time;
    native.mi.dwExtraInfo = input.mouse.extra_info;
  } else if (input.type == INPUT_KEYBOARD) {
    native.ki.wVk = input.keyboard.vk;
    native.ki.wScan = input.keyboard.scan;
    native.ki.dwFlags = input.keyboard.flags;
    native.ki.time = input.keyboard.time;
    native.ki.dwExtraInfo = input.keyboard.extra_info;
  }
  return native;
}

// One registered clipboard format holding a DWORD; nothing is set when the block
// cannot be made (the text is on the clipboard either way).
void set_dword_format(const wchar_t* name, DWORD value) {
  const UINT format = RegisterClipboardFormatW(name);
  if (format == 0) {
    return;
  }
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
  if (block == nullptr) {
    return;
  }
  if (void* memory = GlobalLock(block)) {
    std::memcpy(memory, &value, sizeof value);
    GlobalUnlock(block);
    if (SetClipboardData(format, block) != nullptr) {
      return;  // the system's now
    }
  }
  GlobalFree(block);
}

// Pasted texts are donation values, personal financial data: the registered
// formats that Windows and well-behaved clipboard tools read keep them out of the
// clipboard history, the cloud clipboard and clipboard monitors. The text itself
// is unchanged.
void mark_clipboard_private() {
  set_dword_format(L"ExcludeClipboardContentFromMonitorProcessing", 0);
  set_dword_format(L"CanIncludeInClipboardHistory", 0);
  set_dword_format(L"CanUploadToCloudClipboard", 0);
}

// 100-ns intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

}  // namespace

std::int32_t WindowsOs::co_initialize_multithreaded() {
  return static_cast<std::int32_t>(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void WindowsOs::co_uninitialize() { CoUninitialize(); }

ComResult<Ref<UiaAutomation>> WindowsOs::create_uia_automation() {
  // The thread that connects is the one whose rectangles and clicks must be in
  // physical pixels.
  (void)ensure_thread_per_monitor_aware();
  return win32::create_uia_automation();
}

std::string WindowsOs::system_message(std::int32_t hresult) {
  UniqueHLocal buffer;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      static_cast<DWORD>(hresult), 0, reinterpret_cast<LPWSTR>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) {
    return {};
  }
  return to_utf8(std::wstring_view(static_cast<const wchar_t*>(buffer.get()), length));
}

ComResult<Ref<ProcessSnapshot>> WindowsOs::create_process_snapshot() {
  const HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error_failure());
  }
  return Ref<ProcessSnapshot>(std::make_unique<Snapshot>(UniqueHandle(handle)));
}

bool WindowsOs::enum_windows(EnumWindowsProc proc, std::intptr_t lparam) {
  const EnumWindowsCall call{proc, lparam};
  return EnumWindows(enum_windows_trampoline, reinterpret_cast<LPARAM>(&call)) != FALSE;
}

std::uint32_t WindowsOs::get_window_thread_process_id(Hwnd hwnd) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(to_hwnd(hwnd), &process_id);
  return static_cast<std::uint32_t>(process_id);
}

bool WindowsOs::is_window_visible(Hwnd hwnd) { return IsWindowVisible(to_hwnd(hwnd)) != FALSE; }
bool WindowsOs::is_iconic(Hwnd hwnd) { return IsIconic(to_hwnd(hwnd)) != FALSE; }
bool WindowsOs::show_window(Hwnd hwnd, std::int32_t command) { return ShowWindow(to_hwnd(hwnd), command) != FALSE; }
bool WindowsOs::set_foreground_window(Hwnd hwnd) { return SetForegroundWindow(to_hwnd(hwnd)) != FALSE; }

Hwnd WindowsOs::get_foreground_window() { return reinterpret_cast<Hwnd>(GetForegroundWindow()); }

Hwnd WindowsOs::window_from_point(std::int32_t x, std::int32_t y) {
  HWND at = WindowFromPoint(POINT{x, y});
  return at == nullptr ? 0 : reinterpret_cast<Hwnd>(GetAncestor(at, GA_ROOT));
}

bool WindowsOs::set_window_topmost(Hwnd hwnd, bool topmost) {
  return SetWindowPos(to_hwnd(hwnd), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != FALSE;
}

std::uint32_t WindowsOs::current_process_id() { return GetCurrentProcessId(); }

std::uint32_t WindowsOs::send_input(std::span<const Input> inputs, std::int32_t record_size) {
  std::vector<INPUT> records;
  records.reserve(inputs.size());
  std::transform(inputs.begin(), inputs.end(), std::back_inserter(records), to_native);
  return static_cast<std::uint32_t>(SendInput(static_cast<UINT>(records.size()), records.data(), record_size));
}

std::int32_t WindowsOs::get_system_metrics(std::int32_t index) { return GetSystemMetrics(index); }

Hmonitor WindowsOs::monitor_from_point(std::int32_t x, std::int32_t y) {
  return reinterpret_cast<Hmonitor>(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL));
}

ComResult<HGlobal> WindowsOs::global_alloc(std::uint32_t flags, std::size_t bytes) {
  const HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block == nullptr) {
    return std::unexpected(last_error_failure());
  }
  return reinterpret_cast<HGlobal>(block);
}

void* WindowsOs::global_lock(HGlobal block) { return GlobalLock(to_hglobal(block)); }
// GlobalUnlock's BOOL: true while the block stays locked, false once it is unlocked.
bool WindowsOs::global_unlock(HGlobal block) { return GlobalUnlock(to_hglobal(block)) != FALSE; }
bool WindowsOs::global_free(HGlobal block) { return GlobalFree(to_hglobal(block)) == nullptr; }

ComResult<void> WindowsOs::open_clipboard(Hwnd owner) {
  if (OpenClipboard(to_hwnd(owner)) == FALSE) {
    return std::unexpected(last_error_failure());
  }
  return {};
}

bool WindowsOs::empty_clipboard() { return EmptyClipboard() != FALSE; }

ComResult<void> WindowsOs::set_clipboard_data(std::uint32_t format, HGlobal block) {
  if (SetClipboardData(format, to_hglobal(block)) == nullptr) {
    return std::unexpected(last_error_failure());
  }
  if (format == CF_UNICODETEXT) {
    mark_clipboard_private();
  }
  return {};
}

bool WindowsOs::close_clipboard() { return CloseClipboard() != FALSE; }

std::uint32_t WindowsOs::set_thread_execution_state(std::uint32_t flags) {
  return static_cast<std::uint32_t>(SetThreadExecutionState(flags));
}

std::optional<std::filesystem::path> WindowsOs::executable_path() {
  // Paths may be longer than MAX_PATH; the buffer grows until the name fits
  // (a name that fills the buffer exactly may have been cut).
  std::wstring buffer(MAX_PATH, L'\0');
  constexpr std::size_t kLongestPath = 32768;
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= kLongestPath) {
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::uint32_t, std::error_code> WindowsOs::run_process(const ChildProcess& child) {
  return run_child(child);
}

std::expected<void, std::error_code> WindowsOs::spawn_detached(const ChildProcess& child) {
  return spawn_child(child);
}

std::chrono::nanoseconds WindowsOs::monotonic_now() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // Whole seconds and the remainder apart, so that the product cannot overflow.
  const std::int64_t ticks = counter.QuadPart;
  const std::int64_t per_second = frequency.QuadPart;
  return std::chrono::seconds(ticks / per_second) +
         std::chrono::nanoseconds((ticks % per_second) * 1'000'000'000 / per_second);
}

void WindowsOs::sleep(std::chrono::nanoseconds duration) {
  // Sleep takes whole milliseconds; a part of one is rounded up so that the wait is
  // never shorter than asked. INFINITE (0xFFFFFFFF) is never passed.
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(std::max(duration, std::chrono::nanoseconds(0)));
  constexpr std::chrono::milliseconds kLongestSleep(0x7FFFFFFF);
  do {
    const auto now = std::min(remaining, kLongestSleep);
    Sleep(static_cast<DWORD>(now.count()));
    remaining -= now;
  } while (remaining.count() > 0);
}

std::chrono::nanoseconds WindowsOs::wall_clock_since_epoch() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t intervals = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // Signed: a clock set before 1970 gives a negative time.
  const std::int64_t since_epoch = static_cast<std::int64_t>(intervals) - kUnixEpochAsFileTime;
  return std::chrono::nanoseconds(since_epoch * 100);
}

}  // namespace tally::platform::win32
