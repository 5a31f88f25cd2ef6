#include "automation/windows_driver/com_apartment.h"

#include <utility>

#include "platform/platform.h"

namespace tally::driver {

ComApartment::ComApartment(std::int32_t hresult)
    : hresult_(hresult), held_(hresult == platform::kS_OK || hresult == platform::kS_FALSE) {}

ComApartment ComApartment::enter_multithreaded() {
  return ComApartment(platform::os().co_initialize_multithreaded());
}

ComApartment::ComApartment(ComApartment&& other) noexcept
    : hresult_(std::exchange(other.hresult_, 0)), held_(std::exchange(other.held_, false)) {}

ComApartment& ComApartment::operator=(ComApartment&& other) noexcept {
  if (this != &other) {
    leave();
    hresult_ = std::exchange(other.hresult_, 0);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ComApartment::~ComApartment() { leave(); }

void ComApartment::leave() {
  if (held_) {
    held_ = false;
    platform::os().co_uninitialize();
  }
}

}  // namespace tally::driver
