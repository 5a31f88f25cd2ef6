// What the simulated desktop records of the calls made to it, and how a test makes
// a call fail.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace tally::platform::sim {

// One seam call, in call order.
//
// `call` is the Windows name of the call: "CoInitializeEx", "CoCreateInstance",
// "FormatMessage", "CreateToolhelp32Snapshot", "Process32FirstW", "Process32NextW",
// "CloseHandle", "EnumWindows", "GetWindowThreadProcessId", "IsWindowVisible",
// "IsIconic", "ShowWindow", "SetForegroundWindow", "SendInput", "GetSystemMetrics",
// "GlobalAlloc", "GlobalLock", "GlobalUnlock", "GlobalFree", "OpenClipboard",
// "EmptyClipboard", "SetClipboardData", "CloseClipboard", "SetThreadExecutionState",
// "GetModuleFileName", "CreateProcess" (run_process and spawn_detached), "Sleep",
// "GetForegroundWindow", "WindowFromPoint", "SetWindowPos",
// and the UI Automation calls "ElementFromHandle", "CreatePropertyCondition",
// "CreateOrCondition", "CreateTrueCondition", "RawViewWalker", "QueryCondition",
// "FindAll", "FindFirst", "GetCurrentPropertyValue", "GetCurrentPatternAs(Invoke)",
// "GetCurrentPatternAs(Value)", "GetCurrentPatternAs(Toggle)", "CurrentName",
// "CurrentControlType", "CurrentLocalizedControlType", "CurrentBoundingRectangle",
// "CurrentAutomationId", "CurrentClassName", "CurrentAriaRole", "Length",
// "GetElement", "GetFirstChildElement", "GetNextSiblingElement", "Invoke",
// "CurrentValue", "CurrentToggleState". Reading the clocks is not traced.
//
// `detail` holds the key arguments in a short readable form, for example
// `scope=4` (FindAll), `property=30003 value=50020` (CreatePropertyCondition),
// `index=3` (GetElement, GetSystemMetrics), `records=4 inserted=4` (SendInput),
// `format=13` (SetClipboardData), `ms=300` (Sleep; fractions as `ms=0.5`),
// `flags=0x80000003` (SetThreadExecutionState), `hwnd=0x30142` (window calls),
// `command=9` (ShowWindow). Calls on an element name it: `element="Continue"`,
// followed by their own arguments.
// `failed` says whether the call reported failure (an injected fault or the
// simulated program's own answer, such as an element that is gone).
struct TraceEntry {
  std::string call;
  std::string detail;
  bool failed = false;
  std::thread::id thread;
  std::chrono::nanoseconds at{0};  // monotonic time of the call
};

// One SendInput call: the records exactly as given, and what it reported.
struct SendInputCall {
  std::vector<Input> inputs;
  std::int32_t record_size = 0;
  std::uint32_t inserted = 0;
  std::chrono::nanoseconds at{0};
};

// One successful SetClipboardData: the block's bytes at that moment and, for
// CF_UNICODETEXT, the text up to (not including) the first zero unit.
struct ClipboardWrite {
  std::uint32_t format = 0;
  std::vector<std::byte> bytes;
  std::u16string text;
  std::chrono::nanoseconds at{0};
};

// Objects handed out through Ref<T> that are still alive, by kind. A test that has
// released everything expects all of them to be zero.
struct LiveObjects {
  std::size_t automations = 0;
  std::size_t elements = 0;
  std::size_t arrays = 0;
  std::size_t conditions = 0;
  std::size_t walkers = 0;
  std::size_t patterns = 0;
  std::size_t process_snapshots = 0;

  std::size_t total() const {
    return automations + elements + arrays + conditions + walkers + patterns + process_snapshots;
  }
  friend bool operator==(const LiveObjects&, const LiveObjects&) = default;
};

// A failure to inject into one seam call (names as in TraceEntry).
//
// Calls are counted per fault, from 1, counting only calls that the fault's filter
// admits; calls `first` to `first + count - 1` fail (`count` 0: every call from
// `first` on). What failing means depends on the call:
// - calls that report a ComError fail with `hresult` and `description`; an
//   `hresult` of 0 (S_OK) is the "succeeded but handed back nothing" case, which
//   the seam reports as ComError{0}. Win32 calls of that kind (GlobalAlloc,
//   OpenClipboard, SetClipboardData, CreateToolhelp32Snapshot) take the HRESULT as
//   given, so pass hresult_from_win32(code) for a last-error code;
// - SendInput reports `inserted` records (default 0) as inserted: only the first
//   `inserted` records reach the program, the rest are lost;
// - GetSystemMetrics returns 0; GlobalLock returns nullptr; Process32FirstW /
//   Process32NextW return none; GetWindowThreadProcessId returns 0; the BOOL calls
//   (CloseHandle, IsWindowVisible, IsIconic, ShowWindow, SetForegroundWindow,
//   GlobalUnlock, GlobalFree, EmptyClipboard, CloseClipboard, EnumWindows) return
//   false without doing anything; SetThreadExecutionState returns 0 and changes
//   nothing; CoInitializeEx returns `hresult` (and the thread stays uninitialised);
//   GetModuleFileName makes executable_path() none; CreateProcess fails with the
//   error code `hresult` taken as a system error number (ENOENT when 0).
// - "FormatMessage" makes system_message() return the empty text.
struct Fault {
  std::string call;
  std::int32_t hresult = kE_FAIL;
  std::optional<std::string> description;
  std::uint32_t first = 1;
  std::uint32_t count = 1;
  // Only calls made on an element (or on a pattern taken from an element) whose
  // name is exactly this UTF-8 text are counted and failed; for FindAll/FindFirst
  // the element searched from.
  std::optional<std::string> element_name;
  // SendInput only.
  std::uint32_t inserted = 0;
  // Only calls made while this screen is shown (by id; a loading screen counts as
  // the screen it loads) are counted and failed.
  std::optional<std::string> screen;

  // The first matching call fails.
  static Fault once(std::string call, std::int32_t hresult = kE_FAIL,
                    std::optional<std::string> description = std::nullopt);
  // Only the nth matching call (from 1) fails.
  static Fault nth(std::string call, std::uint32_t n, std::int32_t hresult = kE_FAIL,
                   std::optional<std::string> description = std::nullopt);
  // Every matching call fails.
  static Fault always(std::string call, std::int32_t hresult = kE_FAIL,
                      std::optional<std::string> description = std::nullopt);
  // Succeeds but hands back nothing (HRESULT 0), every time.
  static Fault null_result(std::string call);

  Fault& on_element(std::string name) {
    element_name = std::move(name);
    return *this;
  }
  Fault& with_inserted(std::uint32_t n) {
    inserted = n;
    return *this;
  }
  Fault& on_screen(std::string id) {
    screen = std::move(id);
    return *this;
  }
};

// The Win32 codes and HRESULTs the simulation uses or tests name.
inline constexpr std::uint32_t kERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t kERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t kERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t kERROR_CLIPBOARD_NOT_OPEN = 1418;
inline constexpr std::uint32_t kERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr std::int32_t kE_INVALIDARG = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kE_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t kE_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t kUIA_E_ELEMENTNOTENABLED = static_cast<std::int32_t>(0x80040200u);

}  // namespace tally::platform::sim
