/*
 * Decodes and encodes UTF-8 and UTF-16. next_code_point is the only UTF-8 decoder, and validation,
 * conversion and lossy repair all loop on it. It returns U+FFFD for each maximal ill-formed
 * subpart and always advances by at least one byte. The encoders append_utf8 and append_utf16
 * replace surrogates and out-of-range values with U+FFFD, so every conversion produces well-formed
 * output. The path helpers choose the UTF-16 or the byte form according to the platform.
 */
#include "text/utf.h"

#include <cstdint>

namespace tally::text {

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

char32_t next_code_point(std::string_view bytes, std::size_t& pos) {
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte_at(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The number of continuation bytes and the allowed range of the first one,
  // which excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t continuation = 0;
  unsigned char first_low = 0x80;
  unsigned char first_high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are excluded because they could only encode overlong forms of values below 0x80.
  if (in(lead, 0xC2, 0xDF)) {
    continuation = 1;
    value = lead & 0x1Fu;
  } else if (in(lead, 0xE0, 0xEF)) {
    continuation = 2;
    value = lead & 0x0Fu;
    // After E0 the next byte must be at least A0, or the value would be below 0x800. After ED it
    // must be at most 9F, or the value would fall in the surrogates D800 to DFFF.
    if (lead == 0xE0) first_low = 0xA0;
    if (lead == 0xED) first_high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    continuation = 3;
    value = lead & 0x07u;
    // After F0 the next byte must be at least 90, or the value would be below 0x10000. After F4 it
    // must be at most 8F, or the value would exceed 0x10FFFF.
    if (lead == 0xF0) first_low = 0x90;
    if (lead == 0xF4) first_high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1, or F5 to FF is replaced alone.
    ++pos;
    return kReplacementCharacter;
  }
  std::size_t next = pos + 1;
  for (std::size_t i = 0; i < continuation; ++i, ++next) {
    const unsigned char low = i == 0 ? first_low : 0x80;
    const unsigned char high = i == 0 ? first_high : 0xBF;
    if (next >= bytes.size() || !in(byte_at(next), low, high)) {
      // The maximal subpart ends before the byte that does not fit.
      pos = next;
      return kReplacementCharacter;
    }
    // For example, E2 82 AC builds 0x2 → 0x82 → 0x20AC. If the input were only E2 82, the end of
    // the text stops the loop with pos two bytes further on and a single U+FFFD.
    value = (value << 6) | (byte_at(next) & 0x3Fu);
  }
  pos = next;
  return value;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacementCharacter;
  }
  const auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    // For example, U+00E9 gives 0xC0 | 0x3 = C3 and then 0x80 | 0x29 = A9.
    put(0xC0u | (code_point >> 6));
    put(0x80u | (code_point & 0x3Fu));
  } else if (code_point < 0x10000) {
    put(0xE0u | (code_point >> 12));
    put(0x80u | ((code_point >> 6) & 0x3Fu));
    put(0x80u | (code_point & 0x3Fu));
  } else {
    put(0xF0u | (code_point >> 18));
    put(0x80u | ((code_point >> 12) & 0x3Fu));
    put(0x80u | ((code_point >> 6) & 0x3Fu));
    put(0x80u | (code_point & 0x3Fu));
  }
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacementCharacter;
  }
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    const char32_t offset = code_point - 0x10000;
    // For example, U+1F600 has the offset 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200
    // = DE00.
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
  }
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      // A lone surrogate is turned into U+FFFD by append_utf8.
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    append_utf16(out, next_code_point(bytes, pos));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    if (next_code_point(bytes, pos) == kReplacementCharacter) {
      // A well-formed U+FFFD is three bytes; a replaced subpart is never EF BF BD.
      if (bytes.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied unchanged, so a real U+FFFD in the text is kept.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    append_utf8(out, next_code_point(bytes, pos));
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  // On Windows the native form is UTF-16 in wchar_t, and each unit is copied into a char16_t.
  return utf16_to_utf8(std::u16string(native.begin(), native.end()));
#else
  // Elsewhere the native form is bytes, and they are taken as UTF-8 with repair.
  return utf8_lossy(path.native());
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  const std::u16string units = utf8_to_utf16(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace tally::text
