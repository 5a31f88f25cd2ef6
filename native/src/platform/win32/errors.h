// How Windows failures and texts cross into the seam's terms.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tally::platform::win32 {

// A failed COM call: its HRESULT and the description that the call left in the
// thread's COM error information, when it left one (taking it clears it).
ComError com_failure(HRESULT hr);
// A call that reported success but handed back no object.
inline ComError null_object() { return ComError{kS_OK, std::nullopt}; }
// A failed Win32 call: the HRESULT made from the thread's last-error code.
ComError last_error_failure();

// UTF-16 from Windows to UTF-8 (an unpaired surrogate becomes U+FFFD), and UTF-8 to
// UTF-16 for Windows (an ill-formed sequence becomes U+FFFD).
std::string to_utf8(std::wstring_view units);
std::wstring to_wide(std::string_view bytes);

inline std::u16string to_u16(std::wstring_view units) { return std::u16string(units.begin(), units.end()); }

}  // namespace tally::platform::win32
