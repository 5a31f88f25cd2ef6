// Owners for the Windows resources the platform layer touches: COM interface
// pointers, BSTRs, VARIANTs, kernel handles and memory blocks. Each releases what
// it holds exactly once, on destruction or reset, and can be moved but not copied,
// so the code above never calls Release, SysFreeString, VariantClear, CloseHandle,
// GlobalFree or LocalFree itself.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace tally::platform::win32 {

// An owned COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns.
  explicit ComPtr(T* owned) noexcept : ptr_(owned) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  void reset() noexcept {
    if (T* old = std::exchange(ptr_, nullptr)) {
      old->Release();
    }
  }
  // Releases what is held and hands out the slot for an out parameter.
  T** put() noexcept {
    reset();
    return &ptr_;
  }
  // The same slot as void**, for QueryInterface and GetCurrentPatternAs.
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// An owned BSTR (SysFreeString). A null BSTR is COM's empty text.
class Bstr {
 public:
  Bstr() = default;
  // A copy of the text; null when the system has no memory for it.
  explicit Bstr(std::u16string_view text) {
    const std::wstring units(text.begin(), text.end());
    bstr_ = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  }
  Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) {
      reset();
      bstr_ = std::exchange(other.bstr_, nullptr);
    }
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { reset(); }

  void reset() noexcept { SysFreeString(std::exchange(bstr_, nullptr)); }
  BSTR* put() noexcept {
    reset();
    return &bstr_;
  }
  BSTR get() const noexcept { return bstr_; }
  // Gives up ownership (to a VARIANT that then owns it).
  BSTR release() noexcept { return std::exchange(bstr_, nullptr); }

  // The text's UTF-16 units, embedded zero units included.
  std::u16string units() const {
    if (bstr_ == nullptr) {
      return {};
    }
    const UINT length = SysStringLen(bstr_);
    return std::u16string(bstr_, bstr_ + length);
  }

 private:
  BSTR bstr_ = nullptr;
};

// An owned VARIANT: initialised empty, cleared with VariantClear.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { VariantInit(&variant_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { VariantClear(&variant_); }

  VARIANT* put() noexcept {
    VariantClear(&variant_);
    return &variant_;
  }
  VARIANT& get() noexcept { return variant_; }
  const VARIANT& get() const noexcept { return variant_; }

 private:
  VARIANT variant_;
};

// An owned value released by Close; `Empty` values are never closed.
template <class T, T Empty, auto Close>
class UniqueValue {
 public:
  UniqueValue() = default;
  explicit UniqueValue(T owned) noexcept : value_(owned) {}
  UniqueValue(UniqueValue&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
  UniqueValue& operator=(UniqueValue&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, Empty);
    }
    return *this;
  }
  UniqueValue(const UniqueValue&) = delete;
  UniqueValue& operator=(const UniqueValue&) = delete;
  ~UniqueValue() { reset(); }

  // Closes the value now; the result of the closing call (true when it succeeded,
  // true as well when nothing was held).
  bool reset() noexcept {
    const T old = std::exchange(value_, Empty);
    return old == Empty || Close(old);
  }
  T get() const noexcept { return value_; }
  T release() noexcept { return std::exchange(value_, Empty); }
  T* put() noexcept {
    reset();
    return &value_;
  }
  explicit operator bool() const noexcept { return value_ != Empty; }

 private:
  T value_ = Empty;
};

namespace detail {
inline bool close_handle(HANDLE handle) noexcept {
  return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != FALSE;
}
inline bool free_global(HGLOBAL block) noexcept { return GlobalFree(block) == nullptr; }
inline bool free_local(HLOCAL block) noexcept { return LocalFree(block) == nullptr; }
inline bool free_environment(LPWCH block) noexcept { return FreeEnvironmentStringsW(block) != FALSE; }
}  // namespace detail

// A kernel handle (CloseHandle). Null means none; so does INVALID_HANDLE_VALUE,
// which is never closed.
using UniqueHandle = UniqueValue<HANDLE, nullptr, detail::close_handle>;
// A global memory block that nobody else has taken over (GlobalFree).
using UniqueHGlobal = UniqueValue<HGLOBAL, nullptr, detail::free_global>;
// A block that FormatMessageW allocated (LocalFree).
using UniqueHLocal = UniqueValue<HLOCAL, nullptr, detail::free_local>;
// The block of GetEnvironmentStringsW (FreeEnvironmentStringsW).
using UniqueEnvironmentStrings = UniqueValue<LPWCH, nullptr, detail::free_environment>;

}  // namespace tally::platform::win32
