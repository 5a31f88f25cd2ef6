#include "automation/windows_driver/connection.h"

#include <fmt/format.h>

#include "automation/timings.h"
#include "automation/windows_driver/internal.h"
#include "lib/log/log.h"
#include "text/case.h"
#include "text/utf.h"

namespace tally::driver {

using automation::Timings;

namespace {

constexpr std::string_view kNotRunning = "TurboTax Desktop is not running";

bool is_tax_program_image(const std::u16string& exe_file) {
  return text::contains(text::to_lower(text::utf16_to_utf8(exe_file)), "turbotax");
}

// The process id of the first process whose image name qualifies.
std::optional<std::uint32_t> find_process_id(platform::Os& os) {
  auto snapshot = internal::take(os.create_process_snapshot());
  if (!snapshot) {
    return std::nullopt;
  }
  platform::ProcessSnapshot& processes = **snapshot;
  std::optional<std::uint32_t> found;
  for (auto entry = processes.first(); entry; entry = processes.next()) {
    if (is_tax_program_image(entry->exe_file)) {
      found = entry->process_id;
      break;
    }
  }
  processes.close();
  return found;
}

}  // namespace

bool enum_window_proc(platform::Hwnd hwnd, std::intptr_t lparam) {
  auto* search = reinterpret_cast<WindowSearch*>(lparam);
  platform::Os& os = platform::os();
  if (os.get_window_thread_process_id(hwnd) == search->process_id && os.is_window_visible(hwnd)) {
    search->found = hwnd;
    return false;
  }
  return true;
}

Status connect(WindowsDriver& driver) {
  platform::Os& os = platform::os();
  // Whatever the entry answers, the search goes on: a thread of another apartment
  // uses UI Automation from there. Left again when this call fails, or with the
  // driver.
  ComApartment apartment = ComApartment::enter_multithreaded();

  auto uia = internal::take(os.create_uia_automation());
  if (!uia) {
    return std::unexpected(automation_error("Failed to create UIAutomation: ", uia.error()));
  }

  const std::optional<std::uint32_t> process_id = find_process_id(os);
  if (!process_id) {
    return fail(ErrorCode::ProgramNotFound, std::string(kNotRunning));
  }

  WindowSearch search{*process_id, std::nullopt};
  os.enum_windows(&enum_window_proc, reinterpret_cast<std::intptr_t>(&search));
  if (!search.found) {
    return fail(ErrorCode::ProgramNotFound, "Could not find TurboTax window");
  }

  driver.hwnd_ = *search.found;
  driver.uia_ = std::move(*uia);  // releases an earlier object
  driver.apartment_ = std::move(apartment);  // leaves the earlier entry, the new one holding the thread

  log::info(log::kDriverTarget, "Connected to TurboTax Desktop (PID {}, HWND HWND(0x{:x}))", *process_id,
            *search.found);
  os.set_thread_execution_state(platform::kES_CONTINUOUS | platform::kES_DISPLAY_REQUIRED |
                                platform::kES_SYSTEM_REQUIRED);
  log::info(log::kDriverTarget, "Power keepalive enabled (display + system stay active)");
  return {};
}

Status activate(const WindowsDriver& driver) {
  const std::optional<platform::Hwnd> hwnd = driver.hwnd();
  if (!hwnd) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  platform::Os& os = platform::os();
  if (os.is_iconic(*hwnd)) {
    os.show_window(*hwnd, platform::kSW_RESTORE);
  }
  os.set_foreground_window(*hwnd);
  internal::pause(Timings::kAfterActivate);
  return {};
}

Result<Ref<platform::UiaElement>> root_element(const WindowsDriver& driver) {
  if (!driver.hwnd() || driver.uia() == nullptr) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  auto root = internal::take(driver.uia()->element_from_handle(*driver.hwnd()));
  if (!root) {
    return std::unexpected(automation_error("Cannot get root element: ", root.error()));
  }
  return std::move(*root);
}

}  // namespace tally::driver
