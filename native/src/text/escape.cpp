#include "text/escape.h"

#include <fmt/format.h>

#include "text/unicode_tables.h"
#include "text/utf.h"

namespace tally::text {

namespace {

void append_unicode_escape(std::string& out, char32_t code_point) {
  out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
}

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out.push_back(static_cast<char>(c));
  } else if (is_grapheme_extend(c) || !is_printable(c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

template <class Names>
std::string join_quoted(const Names& names) {
  std::string out = "[";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    out += quote_debug(name);
  }
  out += ']';
  return out;
}

}  // namespace

bool is_printable(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return true;
  return code_point <= 0x10FFFF && !detail::in_ranges(detail::kNonPrintable, code_point);
}

bool is_grapheme_extend(char32_t code_point) { return detail::in_ranges(detail::kGraphemeExtend, code_point); }

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    append_escaped(out, next_code_point(text, pos));
  }
  out.push_back('"');
  return out;
}

std::string quote_debug_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_escaped(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // An unpaired surrogate is kept visible rather than replaced.
      append_unicode_escape(out, unit);
    } else {
      append_escaped(out, unit);
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted_list(std::span<const std::string_view> names) { return join_quoted(names); }

std::string quoted_list(const std::vector<std::string>& names) { return join_quoted(names); }

}  // namespace tally::text
