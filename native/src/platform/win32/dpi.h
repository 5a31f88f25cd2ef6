// Display scaling. UI Automation gives element rectangles in physical pixels, and
// absolute mouse input is scaled by GetSystemMetrics' screen size, which a process
// that is not DPI-aware sees in logical pixels: at 150% every click would land half
// as far again from the screen's origin. The program therefore declares itself
// per-monitor DPI aware in code (its manifest has no display-scaling entries).
//
// The Windows program calls make_process_dpi_aware() first thing in its entry,
// before any window is made or any automation call is made:
//
//   int WINAPI wWinMain(...) {
//     tally::platform::win32::make_process_dpi_aware();
//     ...
//   }
#pragma once

namespace tally::platform::win32 {

// How aware of display scaling the process or a thread is.
enum class DpiAwareness { kUnaware, kSystem, kPerMonitor, kPerMonitorV2 };

// Declares the process per-monitor aware: SetProcessDpiAwarenessContext with
// per-monitor v2 (Windows 10 1703 and later), else SetProcessDpiAwareness with
// per-monitor (Windows 8.1), else SetProcessDPIAware (system-aware only). An
// awareness already set for the process is left as it is. Answers the calling
// thread's awareness afterwards.
DpiAwareness make_process_dpi_aware();

// The calling thread's awareness (kSystem on systems that cannot tell).
DpiAwareness thread_dpi_awareness();

// Makes sure the calling thread runs per-monitor aware: when it does not (a process
// that missed make_process_dpi_aware), its own awareness is set to per-monitor v2
// (SetThreadDpiAwarenessContext). True when the thread is per-monitor aware
// afterwards.
bool ensure_thread_per_monitor_aware();

}  // namespace tally::platform::win32
