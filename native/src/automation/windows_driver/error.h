// The driver's error: what went wrong as a code the callers can tell apart, the
// HRESULT when a Windows call reported one, and the text that the page, the log and
// the debug bundle show. The text is made where the failure is met, once; callers
// that pass an error on keep the code with it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace tally::driver {

enum class ErrorCode {
  NotConnected,         // the driver has no window or no UI Automation object yet
  ProgramNotFound,      // no process of the tax program, or no visible window of it
  ElementNotAvailable,  // an element that has left the screen (UIA_E_ELEMENTNOTAVAILABLE)
  AutomationFailed,     // any other failed UI Automation or COM call
  LabelNotFound,        // nothing in the snapshot answers to the label
  LabelAmbiguous,       // several elements of the snapshot answer to the label
  WindowInTheWay,       // another window covers the point or keeps the foreground
  ElementMoved,         // something else lies at an element's point, and it is not found at a new one
  NothingAtPoint,       // a click point on no monitor, or where no window of the tax program is
  InputFailed,          // the screen size or SendInput failed
  FocusLost,            // the control that keys were meant for no longer has the keyboard focus
  ClipboardFailed,      // global memory or the clipboard refused
  VerificationFailed,   // fields still show something else after their retry
  FinalClickFailed,     // every action of the screen was read back as the guide says, then its last click failed
  FileFailed,           // a dump or bundle file or folder could not be made
};

struct Error {
  ErrorCode code = ErrorCode::AutomationFailed;
  // The HRESULT of the failed call, when the failure came through the platform seam
  // with one (a Win32 failure as the HRESULT of its last-error code).
  std::optional<std::int32_t> hresult;
  std::string text;

  friend bool operator==(const Error&, const Error&) = default;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

// A failure without an HRESULT, ready to return.
inline std::unexpected<Error> fail(ErrorCode code, std::string text) {
  return std::unexpected(Error{code, std::nullopt, std::move(text)});
}

// "{prefix}{COM error text}" for a failed UI Automation or COM call: an element that
// is no longer available has its own code.
Error automation_error(std::string_view prefix, const platform::ComError& error);
// The same text for a failed clipboard or global memory call.
Error clipboard_error(std::string_view prefix, const platform::ComError& error);

}  // namespace tally::driver
