#include "platform/com_error.h"

#include "text/error_text.h"

namespace tally::platform {

std::string com_error_text(const ComError& error) {
  if (error.description && !error.description->empty()) {
    return text::com_error_text(error.hresult, *error.description);
  }
  return text::com_error_text(error.hresult, os().system_message(error.hresult));
}

}  // namespace tally::platform
