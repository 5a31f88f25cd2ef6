#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "json/value.h"

namespace tally::json {
namespace {

// 0: as is; otherwise the letter after the backslash, or 'u' for \u00xx.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// The length of the text as a JSON string, quotes included.
std::size_t written_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (const char c : text) {
    const char e = kEscape[static_cast<unsigned char>(c)];
    size += e == 0 ? 0 : e == 'u' ? 5 : 1;
  }
  return size;
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  // Room for the whole string at once: a long text (a file's content) is not
  // copied again and again as the output grows.
  if (text.size() > 4096) out.reserve(out.size() + written_string_size(text));
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    if (e == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      out.append("u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(e);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    write_string(out, *text);
  } else {
    out.append("null");
  }
}

void write_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

std::string format_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits, in the form d[.ddd]e±x.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent - n + 1), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  out += format_f64(value);
}

namespace {

void write_scalar(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null: out.append("null"); break;
    case Kind::Bool: out.append(value.as_bool() ? "true" : "false"); break;
    case Kind::Number: {
      const Number& n = value.as_number();
      switch (n.kind) {
        case NumberKind::PosInt: write_u64(out, n.pos); break;
        case NumberKind::NegInt: out += std::to_string(n.neg); break;
        case NumberKind::Float: write_f64(out, n.real); break;
      }
      break;
    }
    case Kind::String: write_string(out, value.as_string()); break;
    case Kind::Array:
    case Kind::Object: break;
  }
}

}  // namespace

void write_value(std::string& out, const Value& value) {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* current = &value;
  for (;;) {
    if (current != nullptr) {
      if (current->is_array()) {
        out.push_back('[');
        stack.push_back({current, 0});
      } else if (current->is_object()) {
        out.push_back('{');
        stack.push_back({current, 0});
      } else {
        write_scalar(out, *current);
      }
      current = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.container->is_array()) {
      const Array& a = top.container->as_array();
      if (top.next == a.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      current = &a[top.next++];
    } else {
      const Object& o = top.container->as_object();
      if (top.next == o.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const Member& m = o[top.next++];
      write_string(out, m.first);
      out.push_back(':');
      current = &m.second;
    }
  }
}

std::string to_json(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace tally::json
