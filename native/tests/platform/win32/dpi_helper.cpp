// A child that the display-scaling test starts after raising the system's DPI, so
// that it starts under display scaling:
//
//   dpi_helper X Y OUT   declares itself DPI aware as the program does at its start,
//                        clicks at the physical screen point (X, Y) with the
//                        driver's click, and writes to OUT, as UTF-8 text: the
//                        system DPI it runs at, its main thread's awareness and a
//                        new thread's awareness (0 unaware, 1 system, 2 per
//                        monitor, 3 per monitor v2), separated by blanks.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

#include "automation/windows_driver/click.h"
#include "platform/platform.h"
#include "platform/win32/dpi.h"
#include "platform/win32/windows_os.h"

namespace {

using tally::platform::win32::DpiAwareness;

int system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: dpi_helper X Y OUT\n", stderr);
    return 1;
  }
  const DpiAwareness process = tally::platform::win32::make_process_dpi_aware();
  DpiAwareness worker = DpiAwareness::kUnaware;
  std::thread([&] { worker = tally::platform::win32::thread_dpi_awareness(); }).join();

  static tally::platform::win32::WindowsOs windows;
  tally::platform::install_os(&windows);
  const auto clicked = tally::driver::send_click(static_cast<std::int32_t>(std::wcstol(argv[1], nullptr, 10)),
                                                 static_cast<std::int32_t>(std::wcstol(argv[2], nullptr, 10)));

  FILE* out = _wfopen(argv[3], L"wb");
  if (out == nullptr) {
    return 4;
  }
  std::fprintf(out, "%d %d %d", system_dpi(), static_cast<int>(process), static_cast<int>(worker));
  std::fclose(out);
  return clicked ? 0 : 5;
}
