#include "platform/win32/errors.h"

#include <oleauto.h>

#include <climits>

#include "platform/win32/handles.h"

namespace tally::platform::win32 {

void clear_error_info() { SetErrorInfo(0, nullptr); }

ComError com_failure(HRESULT hr, IUnknown* object, REFIID iid) {
  ComError error{static_cast<std::int32_t>(hr), std::nullopt};
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info || object == nullptr) {
    return error;
  }
  ComPtr<ISupportErrorInfo> support;
  if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) || !support ||
      support->InterfaceSupportsErrorInfo(iid) != S_OK) {
    return error;
  }
  Bstr description;
  if (SUCCEEDED(info->GetDescription(description.put())) && SysStringLen(description.get()) > 0) {
    error.description = to_utf8(std::wstring_view(description.get(), SysStringLen(description.get())));
  }
  return error;
}

ComError com_failure(HRESULT hr) { return com_failure(hr, nullptr, IID_NULL); }

ComError last_error_failure() {
  return ComError{hresult_from_win32(GetLastError()), std::nullopt};
}

std::string to_utf8(std::wstring_view units) {
  if (units.empty() || units.size() > INT_MAX / 3) {
    return {};
  }
  const int length = static_cast<int>(units.size());
  // Three bytes per unit always suffice: a surrogate pair is two units for four bytes.
  std::string out(units.size() * 3, '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, units.data(), length, out.data(),
                                          static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::wstring to_wide(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) {
    return {};
  }
  const int length = static_cast<int>(bytes.size());
  // Never more units than bytes.
  std::wstring out(bytes.size(), L'\0');
  const int written = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, out.data(), length);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

}  // namespace tally::platform::win32
