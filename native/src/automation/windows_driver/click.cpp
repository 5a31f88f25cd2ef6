#include "automation/windows_driver/click.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "automation/timings.h"
#include "automation/windows_driver/input_guard.h"
#include "automation/windows_driver/internal.h"
#include "lib/log/log.h"
#include "text/case.h"
#include "text/escape.h"

namespace tally::driver {

using automation::Timings;

namespace {

// Absolute mouse coordinates with MOUSEEVENTF_VIRTUALDESK run from 0 to 65535
// across the virtual screen, the rectangle around every monitor: a point on a
// second monitor, left of or above the primary one included, is reached as it is.
std::int32_t normalise(std::int32_t pixel, std::int32_t origin, std::int32_t extent) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(pixel) - origin) * 65535 / extent);
}

platform::Input mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t button_flag) {
  platform::Input input;
  input.type = platform::kINPUT_MOUSE;
  input.mouse.dx = dx;
  input.mouse.dy = dy;
  input.mouse.flags =
      platform::kMOUSEEVENTF_MOVE | button_flag | platform::kMOUSEEVENTF_ABSOLUTE | platform::kMOUSEEVENTF_VIRTUALDESK;
  return input;
}

}  // namespace

Status send_click(std::int32_t x, std::int32_t y) {
  log::info(log::kDriverTarget, "send_click at ({}, {})", x, y);
  platform::Os& os = platform::os();
  const std::int32_t left = os.get_system_metrics(platform::kSM_XVIRTUALSCREEN);
  const std::int32_t top = os.get_system_metrics(platform::kSM_YVIRTUALSCREEN);
  const std::int32_t width = os.get_system_metrics(platform::kSM_CXVIRTUALSCREEN);
  const std::int32_t height = os.get_system_metrics(platform::kSM_CYVIRTUALSCREEN);
  if (width == 0 || height == 0) {
    return fail(ErrorCode::InputFailed, "Cannot get screen dimensions");
  }
  const std::int32_t nx = normalise(x, left, width);
  const std::int32_t ny = normalise(y, top, height);
  const std::array<platform::Input, 2> records = {
      mouse_record(nx, ny, platform::kMOUSEEVENTF_LEFTDOWN),
      mouse_record(nx, ny, platform::kMOUSEEVENTF_LEFTUP),
  };
  if (os.send_input(records, platform::kInputRecordSize) != 2) {
    return fail(ErrorCode::InputFailed, "SendInput failed for mouse click");
  }
  internal::pause(Timings::kAfterClick);
  return {};
}

Status invoke_element(const platform::UiaElement& element) {
  auto pattern = internal::take(element.get_invoke_pattern());
  if (!pattern) {
    return std::unexpected(automation_error("InvokePattern not available: ", pattern.error()));
  }
  auto invoked = (*pattern)->invoke();
  if (!invoked) {
    return std::unexpected(automation_error("Invoke failed: ", invoked.error()));
  }
  return {};
}

platform::ComResult<void> invoke_pattern(Ref<platform::UiaInvokePattern> pattern) {
  if (!pattern) {
    return std::unexpected(internal::no_object());
  }
  return pattern->invoke();  // the pattern is released on return
}

Status click_button(const Snapshot& snapshot, std::string_view label, InputGuard& guard) {
  auto target = find_element(snapshot, ControlType::Button, label);
  if (!target && target.error().code == ErrorCode::LabelNotFound) {
    target = find_element(snapshot, ControlType::Hyperlink, label);
  }
  if (!target && target.error().code != ErrorCode::LabelNotFound) {
    return std::unexpected(std::move(target.error()));  // an element not read could be the one
  }
  if (target) {
    const ElementInfo& info = snapshot[*target];
    if (info.element && invoke_element(*info.element)) {
      return {};
    }
    return guard.click(info, label);
  }

  // Any element whose name and the label contain one another, the first that can be
  // invoked; one not read whole that may be such an element, before it, could be
  // the one pressed instead.
  bool invoked = false;
  std::optional<Error> unread;
  visit_in_order(snapshot, [&](const ElementInfo& info, std::optional<std::size_t>) {
    Match named = Match::Maybe;
    if (info.unread.name_known()) {
      named = !info.name.empty() && (text::contains(info.name, label) || text::contains(label, info.name))
                  ? Match::Yes
                  : Match::No;
    }
    if (named != Match::No && type_match(info, ControlType::Button) != Match::No) {
      named = std::min(named, off_title_bar(snapshot, info));
    }
    if (named == Match::Maybe) {
      unread = unread_error(snapshot, info);
      return false;
    }
    if (named == Match::Yes && info.element && invoke_element(*info.element)) {
      invoked = true;
      return false;
    }
    return true;
  });
  if (invoked) {
    return {};
  }
  if (unread) {
    return std::unexpected(std::move(*unread));
  }
  return fail(ErrorCode::LabelNotFound, fmt::format("Clickable element not found: '{}'. Available buttons/links: {}",
                                                    label, text::quoted_list(first_button_link_names(snapshot, 10))));
}

}  // namespace tally::driver
