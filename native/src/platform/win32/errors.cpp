#include "platform/win32/errors.h"

#include <oleauto.h>

#include "platform/win32/handles.h"
#include "text/utf.h"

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
  return text::utf16_to_utf8(std::u16string(units.begin(), units.end()));
}

std::wstring to_wide(std::string_view bytes) {
  const std::u16string units = text::utf8_to_utf16(bytes);
  return std::wstring(units.begin(), units.end());
}

}  // namespace tally::platform::win32
