/*
 * Implements a cursor-driven JSON reader over one text. Every method reads from pos_, moves it
 * past what it consumed and, on failure, returns an Error placed at the cursor (error_here) or one
 * byte past it (error_after), clamped to the text. Callers steer it token by token: next_key,
 * read_colon, a field reader and end_object, or next_element and end_array. skip_value walks whole
 * unknown values with a bracket stack. A string is copied into scratch_ only when an escape forces
 * it, so a view into scratch_ lasts only until the next escaped string is read.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "text/utf.h"

namespace tally::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";

// Bytes that end the plain run of a string: the quote, the backslash, controls.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Multiplying a byte by kOnes repeats it in all eight lanes; kHighs selects each lane's top bit.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when one of the eight bytes is a quote, a backslash or a control. A
// flag can be wrong only in a byte above a true one, so the byte loop that follows
// always stops on a true one.
inline std::uint64_t may_stop(std::uint64_t w) {
  // XOR makes a quote or backslash byte zero, and (x − 1) & ~x & 0x80 then sets that lane's top
  // bit. The third term flags lanes below 0x20 the same way, with ~w keeping bytes from 0x80 up
  // out of it.
  const std::uint64_t q = w ^ (kOnes * 0x22);
  const std::uint64_t b = w ^ (kOnes * 0x5C);
  return ((q - kOnes) & ~q & kHighs) | ((b - kOnes) & ~b & kHighs) |
         ((w - kOnes * 0x20) & ~w & kHighs);
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Accepts digits in either case and gives -1 for any other byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error make_error(std::string_view message, std::size_t offset) {
  return Error{std::string(message), offset};
}

}  // namespace

// At the end of the text both error points equal the text length.
Error Reader::error_here(std::string_view message) const {
  return make_error(message, std::min(pos_, text_.size()));
}

// One past the cursor, so an error found at the byte under the cursor points just after that byte.
Error Reader::error_after(std::string_view message) const {
  return make_error(message, std::min(pos_ + 1, text_.size()));
}

// ---- Strings ----

std::expected<void, Error> Reader::read_escape(bool keep) {
  // The cursor is after the backslash.
  if (at_end()) return std::unexpected(make_error(kEofString, text_.size()));
  // The escape letter is consumed before it is checked, so an invalid escape such as \x points
  // just after the x.
  const char ch = text_[pos_++];
  char plain = 0;
  switch (ch) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error_here(kInvalidEscape));
  }
  if (ch != 'u') {
    if (keep) scratch_.push_back(plain);
    return {};
  }
  auto hex4 = [this]() -> std::expected<std::uint32_t, Error> {
    // With fewer than four bytes left the cursor jumps to the end and the error is the
    // EOF-in-string one.
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return std::unexpected(make_error(kEofString, text_.size()));
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
      ok = ok && h >= 0;
      v = v * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return std::unexpected(error_here(kInvalidEscape));
    return v;
  };
  auto first = hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  const std::uint32_t n = *first;
  // A value in DC00..DFFF cannot start a character and is refused.
  if (n >= 0xDC00 && n <= 0xDFFF) {
    return std::unexpected(error_here("lone leading surrogate in hex escape"));
  }
  if (n < 0xD800 || n > 0xDBFF) {
    if (keep) text::append_utf8(scratch_, static_cast<char32_t>(n));
    return {};
  }
  // A leading surrogate: a trailing one must follow at once as "\uXXXX".
  for (const char want : {'\\', 'u'}) {
    // Each of the two expected bytes is checked in turn; a wrong byte is consumed, so the error
    // points just after it.
    if (at_end()) return std::unexpected(make_error(kEofString, text_.size()));
    if (text_[pos_] != want) {
      ++pos_;
      return std::unexpected(error_here("unexpected end of hex escape"));
    }
    ++pos_;
  }
  auto second = hex4();
  if (!second) return std::unexpected(std::move(second.error()));
  const std::uint32_t n2 = *second;
  // The second escape must hold a trailing surrogate for the pair to be complete.
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    return std::unexpected(error_here("lone leading surrogate in hex escape"));
  }
  if (keep) {
    // Joins the pair: for D83D then DE00, ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
    text::append_utf8(scratch_, static_cast<char32_t>((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000));
  }
  return {};
}

// The cursor must be on the opening quote. A string with no escapes comes back as a view into
// text_ without copying. Once a backslash appears, the plain runs and the decoded escapes collect
// in scratch_, and the view is of scratch_. When keep is false nothing is copied, and skip_string
// discards the view.
std::expected<std::string_view, Error> Reader::scan_string(bool keep) {
  ++pos_;  // the opening quote
  std::size_t start = pos_;
  bool copied = false;
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    // Eight bytes at a time while a whole word remains; memcpy makes the load independent of
    // alignment.
    while (pos_ + 8 <= size) {
      std::uint64_t w;
      std::memcpy(&w, data + pos_, 8);
      if (may_stop(w)) break;
      pos_ += 8;
    }
    while (pos_ < size && !kStringStop[static_cast<unsigned char>(data[pos_])]) ++pos_;
    // Without a closing quote the error points at the end of the text.
    if (pos_ >= size) return std::unexpected(make_error(kEofString, size));
    const char c = data[pos_];
    if (c == '"') {
      std::string_view result;
      if (!copied) {
        result = text_.substr(start, pos_ - start);
      } else {
        if (keep) scratch_.append(data + start, pos_ - start);
        result = scratch_;
      }
      ++pos_;
      return result;
    }
    if (c == '\\') {
      if (keep) {
        // scratch_ is cleared only at this string's first escape, so a string copied earlier never
        // mixes in.
        if (!copied) scratch_.clear();
        scratch_.append(data + start, pos_ - start);
      }
      copied = true;
      ++pos_;
      if (auto r = read_escape(keep); !r) return std::unexpected(std::move(r.error()));
      // The next plain run starts right after the escape.
      start = pos_;
      continue;
    }
    // A control character.
    ++pos_;
    // The control byte is consumed, so the error points just after it; a raw tab or line feed
    // inside a string is refused this way.
    return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

std::expected<std::string_view, Error> Reader::read_string() { return scan_string(true); }

std::expected<void, Error> Reader::skip_string() {
  auto r = scan_string(false);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// ---- Numbers ----

namespace {

// What the syntax pass learnt about a number.
struct NumberScan {
  bool negative = false;
  bool is_float = false;
  bool big = false;  // integer digits beyond 64 bits
  std::uint64_t significand = 0;
};

}  // namespace

// The cursor must be on '-' or a digit, as every caller checks with peek. A single pass checks the
// JSON grammar and builds the value of an integer of up to 64 bits; fractions, exponents and
// larger integers are parsed again by std::from_chars.
std::expected<Number, Error> Reader::read_number() {
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  const char* const data = text_.data();
  NumberScan s;
  if (data[pos_] == '-') {
    s.negative = true;
    ++pos_;
  }
  if (pos_ >= size) return std::unexpected(make_error(kEofValue, size));
  const char first = data[pos_++];
  if (first == '0') {
    // A leading zero may not be followed by a digit; in "01" the error points just after the '1'.
    if (pos_ < size && is_digit(data[pos_])) return std::unexpected(error_after(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    std::uint64_t sig = static_cast<std::uint64_t>(first - '0');
    while (pos_ < size && is_digit(data[pos_])) {
      const auto digit = static_cast<std::uint64_t>(data[pos_] - '0');
      if (!s.big) {
        // Overflow is tested before multiplying. Once sig * 10 + digit would exceed 2^64 − 1 the
        // number is marked big and its remaining digits are only skipped; 18446744073709551616 is
        // big because 1844674407370955161 > 1844674407370955160.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          s.big = true;
        } else {
          sig = sig * 10 + digit;
        }
      }
      ++pos_;
    }
    s.significand = sig;
  } else {
    return std::unexpected(error_here(kInvalidNumber));
  }
  if (pos_ < size && data[pos_] == '.') {
    s.is_float = true;
    ++pos_;
    if (pos_ >= size) return std::unexpected(make_error(kEofValue, size));
    // A '.' must be followed by at least one digit.
    if (!is_digit(data[pos_])) return std::unexpected(error_after(kInvalidNumber));
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  }
  if (pos_ < size && (data[pos_] == 'e' || data[pos_] == 'E')) {
    s.is_float = true;
    ++pos_;
    if (pos_ < size && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
    if (pos_ >= size) return std::unexpected(make_error(kEofValue, size));
    // The first byte of the exponent is consumed before it is checked, so "1e+x" points just after
    // the x.
    if (!is_digit(data[pos_++])) return std::unexpected(error_here(kInvalidNumber));
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  }
  if (!s.is_float && !s.big) {
    if (!s.negative) return Number::pos_int(s.significand);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // Negative zero is not kept as an integer; it becomes the double -0.0.
    if (s.significand == 0) return Number::floating(-0.0);
    // Magnitudes below 2^63 negate directly. Exactly 2^63 is set as int64 min, because negating
    // the unsigned value cannot reach it.
    if (s.significand < kMinMagnitude) return Number::neg_int(-static_cast<std::int64_t>(s.significand));
    if (s.significand == kMinMagnitude) return Number::neg_int(std::numeric_limits<std::int64_t>::min());
    // Integers beyond int64 min become the nearest negative double; -9223372036854775809 is one
    // example.
    return Number::floating(-static_cast<double>(s.significand));
  }
  double value = 0.0;
  // from_chars reads the span the grammar pass has just accepted; only its range error is acted
  // on.
  const auto [ptr, ec] = std::from_chars(data + start, data + pos_, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: decide by the decimal exponent whether the value is
    // too large (refused) or too small (zero, as every reader rounds it).
    std::size_t i = start + (s.negative ? 1 : 0);
    // magnitude counts integer digits from the first non-zero one and subtracts one for each zero
    // after the point before any non-zero digit. 123e400 gives 3 + 400 > 0 and is refused;
    // 0.001e-400 gives −2 − 400 and reads as zero.
    long long magnitude = 0;  // roughly the power of ten of the leading digit
    bool seen_nonzero = false;
    for (; i < pos_ && is_digit(data[i]); ++i) {
      if (data[i] != '0') seen_nonzero = true;
      if (seen_nonzero) ++magnitude;
    }
    if (i < pos_ && data[i] == '.') {
      for (++i; i < pos_ && is_digit(data[i]); ++i) {
        if (data[i] != '0') seen_nonzero = true;
        if (!seen_nonzero) --magnitude;
      }
    }
    long long exponent = 0;
    if (i < pos_ && (data[i] == 'e' || data[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (data[i] == '+' || data[i] == '-') exp_negative = data[i++] == '-';
      for (; i < pos_; ++i) {
        // The exponent saturates at 10^12, so a very long exponent cannot overflow the sum.
        exponent = std::min<long long>(exponent * 10 + (data[i] - '0'), 1'000'000'000'000LL);
      }
      if (exp_negative) exponent = -exponent;
    }
    // The error points at the cursor, just after the number.
    if (magnitude + exponent > 0) return std::unexpected(error_here("number out of range"));
    // Underflow keeps the sign, so -1e-400 reads as -0.0.
    value = s.negative ? -0.0 : 0.0;
  }
  return Number::floating(value);
}

// Follows the same grammar with the same error points as read_number but builds no value, so a
// number out of range is accepted when it is only skipped.
std::expected<void, Error> Reader::skip_number() {
  const std::size_t size = text_.size();
  const char* const data = text_.data();
  if (data[pos_] == '-') ++pos_;
  if (pos_ >= size) return std::unexpected(make_error(kEofValue, size));
  const char first = data[pos_++];
  if (first == '0') {
    if (pos_ < size && is_digit(data[pos_])) return std::unexpected(error_after(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  } else {
    return std::unexpected(error_here(kInvalidNumber));
  }
  if (pos_ < size && data[pos_] == '.') {
    ++pos_;
    if (pos_ >= size) return std::unexpected(make_error(kEofValue, size));
    if (!is_digit(data[pos_])) return std::unexpected(error_after(kInvalidNumber));
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  }
  if (pos_ < size && (data[pos_] == 'e' || data[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
    if (pos_ >= size) return std::unexpected(make_error(kEofValue, size));
    if (!is_digit(data[pos_++])) return std::unexpected(error_here(kInvalidNumber));
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  }
  return {};
}

// ---- Literals and whole values ----

std::expected<void, Error> Reader::read_literal(std::string_view word) {
  // The caller has peeked the first letter, so only the rest is compared. Each byte is consumed
  // before the comparison, so "nul!" points just after the '!'.
  ++pos_;  // the first letter, already seen by the caller
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (at_end()) return std::unexpected(make_error(kEofValue, text_.size()));
    if (text_[pos_++] != word[i]) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

// Walks a whole value without recursion. Each turn of the loop reads one scalar or opens a
// bracket, then takes commas and closing brackets until another value is due or the outermost
// bracket closes.
std::expected<void, Error> Reader::skip_value() {
  // Open arrays and objects of the skipped value; the innermost is last.
  std::vector<char> stack;
  for (;;) {
    // A value is due here.
    const int c = peek();
    if (c < 0) return std::unexpected(error_after(kEofValue));
    bool opened = false;
    switch (c) {
      case 'n':
        if (auto r = read_literal("null"); !r) return r;
        break;
      case 't':
        if (auto r = read_literal("true"); !r) return r;
        break;
      case 'f':
        if (auto r = read_literal("false"); !r) return r;
        break;
      case '"':
        if (auto r = skip_string(); !r) return r;
        break;
      case '[':
      case '{':
        stack.push_back(static_cast<char>(c));
        ++pos_;
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = skip_number(); !r) return r;
          break;
        }
        // Any other byte cannot start a value.
        return std::unexpected(error_after(kExpectedValue));
    }
    if (stack.empty()) return {};
    // After an opening bracket a closing one may follow at once; after a value a
    // comma or a closing bracket. Closing brackets may cascade.
    bool accept_comma = !opened;
    for (;;) {
      const char frame = stack.back();
      const int d = peek();
      // accept_comma is false only just after an opening bracket, so "[,]" fails while "[]"
      // passes.
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (d < 0) return std::unexpected(error_after(frame == '[' ? kEofList : kEofObject));
      if (accept_comma) {
        return std::unexpected(error_after(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      break;  // the first value of the array or object just opened
    }
    // After an opening '{' or a comma inside an object, a string key and a colon must come before
    // the member's value.
    if (stack.back() == '{') {
      const int k = peek();
      if (k < 0) return std::unexpected(error_after(kEofObject));
      if (k != '"') return std::unexpected(error_after("key must be a string"));
      if (auto r = skip_string(); !r) return r;
      if (auto r = read_colon(); !r) return r;
    }
  }
}

// ---- Field readers ----

Error Reader::invalid_type(std::string_view due) {
  // Reads the first token of the unexpected value to describe it. A literal, string or number is
  // consumed whole, so the error points after it; for example 42 where a string is due gives
  // "invalid type: integer `42`, expected a string". Arrays and objects are named from their
  // bracket alone, and the error points at that bracket.
  const int c = peek();
  if (c < 0) return error_after(kEofValue);
  switch (c) {
    case 'n':
      if (auto r = read_literal("null"); !r) return std::move(r.error());
      return make_error(invalid_type_text(kDescribeNull, due), pos_);
    case 't':
      if (auto r = read_literal("true"); !r) return std::move(r.error());
      return make_error(invalid_type_text(describe_bool(true), due), pos_);
    case 'f':
      if (auto r = read_literal("false"); !r) return std::move(r.error());
      return make_error(invalid_type_text(describe_bool(false), due), pos_);
    case '"': {
      auto s = read_string();
      if (!s) return std::move(s.error());
      return make_error(invalid_type_text(describe_string(*s), due), pos_);
    }
    case '[': return make_error(invalid_type_text(kDescribeArray, due), pos_);
    case '{': return make_error(invalid_type_text(kDescribeObject, due), pos_);
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return std::move(n.error());
        return make_error(invalid_type_text(describe_number(*n), due), pos_);
      }
      return error_after(kExpectedValue);
  }
}

// Only a JSON string is accepted; null is refused here and handled by read_optional_text.
std::expected<void, Error> Reader::read_text(std::string& out) {
  const int c = peek();
  if (c == '"') {
    auto s = read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(s->data(), s->size());
    return {};
  }
  return std::unexpected(invalid_type("a string"));
}

// null resets out, and any other value must be a string. On failure out is left as it was, since
// the text is read into a local first.
std::expected<void, Error> Reader::read_optional_text(std::optional<std::string>& out) {
  const int c = peek();
  if (c == 'n') {
    if (auto r = read_literal("null"); !r) return r;
    out.reset();
    return {};
  }
  std::string value;
  if (auto r = read_text(value); !r) return r;
  out = std::move(value);
  return {};
}

// due is the type word shown in messages. Negative integers are invalid values, while fractions
// and integers beyond 64 bits are invalid types; for example -1 gives "invalid value: integer
// `-1`, expected u32".
std::expected<std::uint64_t, Error> Reader::read_u64(std::string_view due) {
  const int c = peek();
  if (c == '-' || is_digit(c)) {
    auto n = read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
      case NumberKind::PosInt: return n->pos;
      case NumberKind::NegInt:
        return std::unexpected(make_error(invalid_value_text(describe_number(*n), due), pos_));
      case NumberKind::Float:
        return std::unexpected(make_error(invalid_type_text(describe_number(*n), due), pos_));
    }
  }
  return std::unexpected(invalid_type(due));
}

std::expected<std::uint32_t, Error> Reader::read_u32(std::string_view due) {
  auto v = read_u64(due);
  if (!v) return std::unexpected(std::move(v.error()));
  // The 64-bit read comes first, so 4294967296 fails as an invalid value pointing after the
  // number.
  if (*v > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(make_error(invalid_value_text(describe_number(Number::pos_int(*v)), due), pos_));
  }
  return static_cast<std::uint32_t>(*v);
}

std::expected<double, Error> Reader::read_f64(std::string_view due) {
  const int c = peek();
  if (c == '-' || is_digit(c)) {
    auto n = read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    // Integers become the nearest double; there is no range check beyond read_number's own.
    return n->as_double();
  }
  return std::unexpected(invalid_type(due));
}

// ---- Objects and arrays ----

std::expected<bool, Error> Reader::next_key(bool& first, std::string_view& key) {
  // first tracks whether a comma is due before the next key. true means key holds the decoded key,
  // which may be a view into scratch_; false means a '}' is next and has not been consumed, which
  // is left for end_object.
  int c = peek();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c < 0) {
    return std::unexpected(error_after(kEofObject));
  } else if (!first) {
    return std::unexpected(error_after("expected `,` or `}`"));
  } else {
    first = false;
  }
  if (c == '"') {
    auto s = read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    key = *s;
    return true;
  }
  // A '}' right after a comma is a trailing comma.
  if (c == '}') return std::unexpected(error_after("trailing comma"));
  if (c < 0) return std::unexpected(error_after(kEofValue));
  return std::unexpected(error_after("key must be a string"));
}

std::expected<void, Error> Reader::read_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return std::unexpected(error_after(kEofObject));
  return std::unexpected(error_after("expected `:`"));
}

std::expected<void, Error> Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c == ',') return std::unexpected(error_after("trailing comma"));
  if (c < 0) return std::unexpected(error_after(kEofObject));
  return std::unexpected(error_after("trailing characters"));
}

// Like next_key but for arrays: false leaves the ']' for end_array, and after the first element a
// comma is required and must be followed by a value.
std::expected<bool, Error> Reader::next_element(bool& first) {
  int c = peek();
  if (c < 0) return std::unexpected(error_after(kEofList));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return std::unexpected(error_after("expected `,` or `]`"));
  ++pos_;
  c = peek();
  if (c == ']') return std::unexpected(error_after("trailing comma"));
  if (c < 0) return std::unexpected(error_after(kEofValue));
  return true;
}

std::expected<void, Error> Reader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  // The comma is consumed so that the error points past the next significant byte; ",]" is named a
  // trailing comma and anything else trailing characters.
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return std::unexpected(error_after("trailing comma"));
    return std::unexpected(error_after("trailing characters"));
  }
  if (c < 0) return std::unexpected(error_after(kEofList));
  return std::unexpected(error_after("trailing characters"));
}

std::expected<void, Error> Reader::end_document() {
  // Anything other than blanks after the top-level value is refused.
  if (peek() >= 0) return std::unexpected(error_after("trailing characters"));
  return {};
}

}  // namespace tally::json
