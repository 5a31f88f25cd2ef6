// COM ownership for the Windows window: ComPtr owns one reference to an interface
// (released when it goes), ComObject is the IUnknown half of an object of ours that
// implements one interface, and make_handler wraps a callable as a handler object
// of any of the runtime's one-method handler interfaces (IUnknown plus Invoke),
// with a correct reference count. Runtime-allocated strings are owned by
// CoTaskString; co_task_copy makes one for the runtime.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <type_traits>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tally::shell::webview2 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* raw) {
    ComPtr p;
    p.raw_ = raw;
    return p;
  }
  // Takes a reference of its own.
  static ComPtr share(T* raw) {
    if (raw != nullptr) {
      raw->AddRef();
    }
    return adopt(raw);
  }
  ComPtr(const ComPtr& other) : raw_(other.raw_) {
    if (raw_ != nullptr) {
      raw_->AddRef();
    }
  }
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  // From a pointer to a derived class (an implementation to its interface).
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  ComPtr(ComPtr<U> other) : raw_(other.detach()) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* raw = std::exchange(raw_, nullptr)) {
      raw->Release();
    }
  }
  T* get() const { return raw_; }
  // Gives up the reference to the caller.
  T* detach() { return std::exchange(raw_, nullptr); }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For an out-parameter: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &raw_;
  }

  // QueryInterface for another interface of ours (one with a static iid).
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> out;
    if (raw_ != nullptr && FAILED(raw_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put())))) {
      out.reset();
    }
    return out;
  }

 private:
  T* raw_ = nullptr;
};

// A string the runtime allocated with CoTaskMemAlloc.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(raw_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(raw_, nullptr));
    return &raw_;
  }
  std::wstring text() const { return raw_ != nullptr ? std::wstring(raw_) : std::wstring(); }
  bool empty() const { return raw_ == nullptr; }

 private:
  LPWSTR raw_ = nullptr;
};

// A copy of `text` in memory from CoTaskMemAlloc, for an out-parameter that the
// caller frees with CoTaskMemFree; null when the memory runs out.
inline LPWSTR co_task_copy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) {
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
  }
  return out;
}

// IUnknown for an object of ours that implements `Interface` (one with a static
// iid): it answers for IUnknown and `Interface`, and deletes itself when the last
// reference goes. It starts with one reference, which its maker holds.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, Interface::iid)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> count_{1};
};

namespace detail {

template <class Interface, class Fn, class Signature>
class Handler;

template <class Interface, class Fn, class... Args>
class Handler<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~Handler() override = default;
  Fn fn_;
};

}  // namespace detail

// A handler object for `Interface` that calls `fn` with Invoke's arguments and
// answers its HRESULT. The caller holds the one reference it starts with.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(Fn fn) {
  using Object = detail::Handler<Interface, Fn, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>::adopt(new Object(std::move(fn)));
}

}  // namespace tally::shell::webview2

#pragma GCC diagnostic pop
