// How Windows failures and texts cross into the seam's terms.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tally::platform::win32 {

// Clears the thread's COM error information before a call whose failure we report,
// so that whatever is found there afterwards was left by that call.
void clear_error_info();
// A failed COM call made on `object` through the interface `iid`: its HRESULT, and
// the description in the thread's COM error information only when the object
// declares (ISupportErrorInfo) that it sets that information for this interface;
// otherwise the information may belong to some earlier call and is not used. The
// information is taken (cleared) either way.
ComError com_failure(HRESULT hr, IUnknown* object, REFIID iid);
// A failed call with no object to ask (CoCreateInstance): the HRESULT alone, the
// thread's error information cleared.
ComError com_failure(HRESULT hr);
// A call that reported success but handed back no object.
inline ComError null_object() { return ComError{kS_OK, std::nullopt}; }
// A failed Win32 call: the HRESULT made from the thread's last-error code.
ComError last_error_failure();

// The text module's conversions for Windows' wide strings: UTF-16 from Windows to
// UTF-8 (an unpaired surrogate becomes U+FFFD), and UTF-8 to UTF-16 for Windows (an
// ill-formed sequence becomes U+FFFD).
std::string to_utf8(std::wstring_view units);
std::wstring to_wide(std::string_view bytes);

inline std::u16string to_u16(std::wstring_view units) { return std::u16string(units.begin(), units.end()); }

}  // namespace tally::platform::win32
