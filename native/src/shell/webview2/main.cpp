// tally-desk.exe: the program's entry. The process declares per-monitor display
// awareness before anything else; then the Windows implementation of the platform
// seam is installed (the start-up reads the executable's path through it, and the
// commands and the automation run on it); then the start-up takes over and ends
// the process itself.
#include "lib/startup/startup.h"
#include "platform/platform.h"
#include "platform/win32/dpi.h"
#include "platform/win32/windows_os.h"

int wmain() {
  // Before any window or automation call: UI Automation reports physical pixels,
  // and synthesized clicks must be placed in the same units.
  tally::platform::win32::make_process_dpi_aware();
  static tally::platform::win32::WindowsOs windows;
  tally::platform::install_os(&windows);
  tally::startup::program_entry();
}
