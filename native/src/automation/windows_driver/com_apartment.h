// The calling thread's place in COM's multithreaded apartment, held by an object:
// entering it is paired with leaving it when the object goes, and only an entry
// that succeeded is ever undone.
#pragma once

#include <cstdint>

namespace tally::driver {

class ComApartment {
 public:
  // Holds nothing.
  ComApartment() = default;
  // CoInitializeEx for the multithreaded apartment on the calling thread. S_OK and
  // S_FALSE (already initialised there) are held and undone later; a thread that
  // belongs to another kind of apartment keeps it (RPC_E_CHANGED_MODE), and then,
  // as after any failure, nothing is held.
  static ComApartment enter_multithreaded();

  ComApartment(ComApartment&& other) noexcept;
  ComApartment& operator=(ComApartment&& other) noexcept;
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // CoUninitialize when the entry succeeded; on the thread that entered, as every
  // user of the driver's objects is.
  ~ComApartment();

  bool held() const { return held_; }
  // What CoInitializeEx answered (0 for an object that holds nothing).
  std::int32_t hresult() const { return hresult_; }

 private:
  explicit ComApartment(std::int32_t hresult);
  void leave();

  std::int32_t hresult_ = 0;
  bool held_ = false;
};

}  // namespace tally::driver
