// The seam on real Windows: every method makes the one Windows call it is named
// after. The program declares itself DPI aware and installs one instance at start:
//
//   tally::platform::win32::make_process_dpi_aware();  // platform/win32/dpi.h
//   static tally::platform::win32::WindowsOs windows;
//   tally::platform::install_os(&windows);
//
// Thread-safe wherever the calls themselves are; it keeps no state of its own.
#pragma once

#include "platform/platform.h"

namespace tally::platform::win32 {

class WindowsOs final : public Os {
 public:
  std::int32_t co_initialize_multithreaded() override;
  void co_uninitialize() override;
  // Makes the calling thread per-monitor DPI aware first when it is not
  // (ensure_thread_per_monitor_aware): the automation thread works in physical pixels.
  ComResult<Ref<UiaAutomation>> create_uia_automation() override;
  std::string system_message(std::int32_t hresult) override;

  ComResult<Ref<ProcessSnapshot>> create_process_snapshot() override;
  bool enum_windows(EnumWindowsProc proc, std::intptr_t lparam) override;
  std::uint32_t get_window_thread_process_id(Hwnd hwnd) override;
  bool is_window_visible(Hwnd hwnd) override;
  bool is_iconic(Hwnd hwnd) override;
  bool show_window(Hwnd hwnd, std::int32_t command) override;
  bool set_foreground_window(Hwnd hwnd) override;
  Hwnd get_foreground_window() override;
  Hwnd window_from_point(std::int32_t x, std::int32_t y) override;
  bool set_window_topmost(Hwnd hwnd, bool topmost) override;
  std::uint32_t current_process_id() override;

  std::uint32_t send_input(std::span<const Input> inputs, std::int32_t record_size) override;
  std::int32_t get_system_metrics(std::int32_t index) override;
  Hmonitor monitor_from_point(std::int32_t x, std::int32_t y) override;

  ComResult<HGlobal> global_alloc(std::uint32_t flags, std::size_t bytes) override;
  void* global_lock(HGlobal block) override;
  bool global_unlock(HGlobal block) override;
  bool global_free(HGlobal block) override;
  ComResult<void> open_clipboard(Hwnd owner) override;
  bool empty_clipboard() override;
  // With CF_UNICODETEXT it also sets the registered formats that keep the text out
  // of clipboard history, the cloud clipboard and clipboard monitors.
  ComResult<void> set_clipboard_data(std::uint32_t format, HGlobal block) override;
  bool close_clipboard() override;

  std::uint32_t set_thread_execution_state(std::uint32_t flags) override;

  std::optional<std::filesystem::path> executable_path() override;
  std::expected<std::uint32_t, std::error_code> run_process(const ChildProcess& child) override;
  std::expected<void, std::error_code> spawn_detached(const ChildProcess& child) override;

  std::chrono::nanoseconds monotonic_now() override;
  void sleep(std::chrono::nanoseconds duration) override;
  std::chrono::nanoseconds wall_clock_since_epoch() override;
};

}  // namespace tally::platform::win32
