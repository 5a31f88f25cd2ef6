// tally-desk.exe: the program's entry. The Windows implementation of the platform
// seam is installed first (the start-up reads the executable's path through it, and
// the commands and the automation run on it); then the start-up takes over and ends
// the process itself.
#include "lib/startup/startup.h"
#include "platform/platform.h"
#include "platform/win32/windows_os.h"

int wmain() {
  static tally::platform::win32::WindowsOs windows;
  tally::platform::install_os(&windows);
  tally::startup::program_entry();
}
