#include "automation/windows_driver/error.h"

#include "platform/com_error.h"

namespace tally::driver {

namespace {

Error seam_error(ErrorCode code, std::string_view prefix, const platform::ComError& error) {
  std::string text(prefix);
  text += platform::com_error_text(error);
  return Error{code, error.hresult, std::move(text)};
}

}  // namespace

Error automation_error(std::string_view prefix, const platform::ComError& error) {
  return seam_error(error.hresult == platform::kUIA_E_ELEMENTNOTAVAILABLE ? ErrorCode::ElementNotAvailable
                                                                           : ErrorCode::AutomationFailed,
                    prefix, error);
}

Error clipboard_error(std::string_view prefix, const platform::ComError& error) {
  return seam_error(ErrorCode::ClipboardFailed, prefix, error);
}

}  // namespace tally::driver
