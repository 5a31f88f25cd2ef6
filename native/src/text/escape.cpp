#include "text/escape.h"

#include <fmt/format.h>

#include "text/unicode_tables.h"
#include "text/utf.h"

namespace tally::text {

namespace {

// Which characters beyond the hidden ones and the marks are escaped.
enum class Form { kName, kPath };

void append_unicode_escape(std::string& out, char32_t code_point) {
  out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
}

bool is_escaped(char32_t c, Form form) {
  // Printable ASCII is never escaped by this test, the space and the single quote included.
  if (c >= 0x20 && c < 0x7F) return false;
  if (c > 0x10FFFF || is_hidden(c) || is_mark(c)) return true;
  return form == Form::kPath && detail::in_ranges(detail::kBlankOrPrivate, c);
}

void append_escaped(std::string& out, char32_t c, Form form) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    default: break;
  }
  // The backslash and the double quote already returned in the switch, so what is left of
  // printable ASCII is copied as is.
  if (c >= 0x20 && c < 0x7F) {
    out.push_back(static_cast<char>(c));
  } else if (is_escaped(c, form)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

std::string quote_utf8(std::string_view text, Form form) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    append_escaped(out, next_code_point(text, pos), form);
  }
  out.push_back('"');
  return out;
}

template <class Names>
std::string join_quoted(const Names& names) {
  std::string out = "[";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    // Each name is written in the name form, so space separators and private-use characters inside
    // a name stay unescaped.
    out += quote_debug(name);
  }
  out += ']';
  return out;
}

}  // namespace

bool is_hidden(char32_t code_point) { return detail::in_ranges(detail::kHidden, code_point); }

bool is_mark(char32_t code_point) { return detail::in_ranges(detail::kMark, code_point); }

std::string quote_debug(std::string_view text) { return quote_utf8(text, Form::kName); }

std::string quote_path(std::string_view bytes) { return quote_utf8(bytes, Form::kPath); }

std::string quote_path(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_escaped(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00), Form::kPath);
      ++i;
    } else {
      // An unpaired surrogate is hidden, so it is kept visible as its escape
      // rather than replaced.
      append_escaped(out, unit, Form::kPath);
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted_list(std::span<const std::string_view> names) { return join_quoted(names); }

std::string quoted_list(const std::vector<std::string>& names) { return join_quoted(names); }

}  // namespace tally::text
