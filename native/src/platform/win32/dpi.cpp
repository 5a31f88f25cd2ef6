/*
 * Sets and reads display-scaling awareness through user32 and shcore calls that find looks up at
 * run time, so each call is made only where the running system has it. make_process_dpi_aware
 * tries the process-wide calls from newest to oldest and then reports the result through
 * thread_dpi_awareness. ensure_thread_per_monitor_aware changes only the calling thread, for when
 * the process-wide setting did not take.
 */
#include "platform/win32/dpi.h"

#include <windows.h>

#include <cstdint>

namespace tally::platform::win32 {

namespace {

// The calls are looked up at run time: each exists only from some version of
// Windows on, and the program must start on the older ones too.
using DpiContext = HANDLE;  // DPI_AWARENESS_CONTEXT
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(DpiContext);
using SetThreadDpiAwarenessContextFn = DpiContext(WINAPI*)(DpiContext);
using GetThreadDpiAwarenessContextFn = DpiContext(WINAPI*)();
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(DpiContext);
using AreDpiAwarenessContextsEqualFn = BOOL(WINAPI*)(DpiContext, DpiContext);
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
using SetProcessDPIAwareFn = BOOL(WINAPI*)();

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE.
const DpiContext kPerMonitorAwareV2 = reinterpret_cast<DpiContext>(static_cast<std::intptr_t>(-4));
const DpiContext kPerMonitorAware = reinterpret_cast<DpiContext>(static_cast<std::intptr_t>(-3));
// PROCESS_PER_MONITOR_DPI_AWARE.
constexpr int kProcessPerMonitorDpiAware = 2;
// DPI_AWARENESS values.
constexpr int kAwarenessUnaware = 0;
constexpr int kAwarenessSystem = 1;
constexpr int kAwarenessPerMonitor = 2;

template <class Fn>
Fn find(const wchar_t* module, const char* name) {
  // A module that is already loaded is used without taking a reference. One that has to be loaded
  // is never freed, so the function pointers stay valid for the process's life.
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) {
    handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);  // never a planted copy
  }
  if (handle == nullptr) {
    return nullptr;
  }
  // A missing export gives null, which callers read as not supported.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

}  // namespace

DpiAwareness thread_dpi_awareness() {
  const auto get_context = find<GetThreadDpiAwarenessContextFn>(L"user32.dll", "GetThreadDpiAwarenessContext");
  const auto awareness_of =
      find<GetAwarenessFromDpiAwarenessContextFn>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  if (get_context == nullptr || awareness_of == nullptr) {
    return DpiAwareness::kSystem;
  }
  const DpiContext context = get_context();
  switch (awareness_of(context)) {
    case kAwarenessUnaware:
      return DpiAwareness::kUnaware;
    case kAwarenessSystem:
      return DpiAwareness::kSystem;
    case kAwarenessPerMonitor: {
      const auto equal = find<AreDpiAwarenessContextsEqualFn>(L"user32.dll", "AreDpiAwarenessContextsEqual");
      // Per-monitor awareness covers both versions, and only a comparison with the v2 context
      // tells them apart. Without that comparison call, the thread is reported as plain
      // per-monitor.
      return equal != nullptr && equal(context, kPerMonitorAwareV2) != FALSE ? DpiAwareness::kPerMonitorV2
                                                                             : DpiAwareness::kPerMonitor;
    }
    default:
      // Any unknown awareness value, including the invalid one, is read as unaware.
      return DpiAwareness::kUnaware;
  }
}

DpiAwareness make_process_dpi_aware() {
  if (const auto set_context =
          find<SetProcessDpiAwarenessContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // The call also fails when the process's awareness is already set; the fallback then fails
    // too, and the earlier setting stays.
    if (set_context(kPerMonitorAwareV2) == FALSE) {
      set_context(kPerMonitorAware);  // before 1703 v2 is unknown; an awareness already set stays
    }
  } else if (const auto set_awareness = find<SetProcessDpiAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    // The result is not checked; the outcome is read back below.
    set_awareness(kProcessPerMonitorDpiAware);
  } else if (const auto set_aware = find<SetProcessDPIAwareFn>(L"user32.dll", "SetProcessDPIAware")) {
    set_aware();
  }
  return thread_dpi_awareness();
}

bool ensure_thread_per_monitor_aware() {
  const DpiAwareness now = thread_dpi_awareness();
  // A thread that is already per-monitor aware is left unchanged.
  if (now == DpiAwareness::kPerMonitor || now == DpiAwareness::kPerMonitorV2) {
    return true;
  }
  const auto set_thread = find<SetThreadDpiAwarenessContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext");
  if (set_thread == nullptr) {
    return false;
  }
  // A null return means the v2 context was refused, so the older per-monitor context is tried.
  if (set_thread(kPerMonitorAwareV2) == nullptr) {
    set_thread(kPerMonitorAware);
  }
  // The awareness is read again rather than trusting the set calls, since the second call's result
  // is not checked.
  const DpiAwareness after = thread_dpi_awareness();
  return after == DpiAwareness::kPerMonitor || after == DpiAwareness::kPerMonitorV2;
}

}  // namespace tally::platform::win32
