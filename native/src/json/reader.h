// A one-pass JSON reader over a text. Record readers drive it token by token and
// fill their records directly; nothing is built in between. Every fault is an
// Error whose message and error point follow one fixed set of rules, so that the
// same input always gives the same text:
//
//   - a byte that is not allowed where it stands: the point is just after it;
//   - the text ends too early: the point is the end of the text;
//   - a value of the wrong type or range (string, number, literal): just after it;
//     an array or object of the wrong type: just before its bracket or brace.
//
// Blanks are space, tab, line feed and carriage return only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.h"
#include "json/error.h"

namespace tally::json {

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t offset() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= text_.size(); }

  // Skips blanks and returns the byte under the cursor without taking it, or -1 at
  // the end of the text.
  int peek() noexcept {
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }
  // Takes the byte under the cursor.
  void bump() noexcept { ++pos_; }

  // An error whose point is the cursor (just before the byte under it).
  Error error_here(std::string_view message) const;
  // An error whose point is just after the byte under the cursor (at most the end).
  Error error_after(std::string_view message) const;

  // ---- Scalars. Each expects the cursor on the value's first byte. ----

  // The cursor is on the opening quote. Decodes the string (escapes, surrogate
  // pairs) and leaves the cursor after the closing quote. The view points into the
  // text when the string holds no escape, else into a buffer of the reader; it is
  // valid until the next string is read.
  std::expected<std::string_view, Error> read_string();
  // The same checks as read_string, nothing kept.
  std::expected<void, Error> skip_string();

  // The cursor is on '-' or a digit. Reads a number and classifies it: integers
  // as PosInt/NegInt while they fit, everything else (fraction, exponent, -0,
  // larger integers) as a correctly rounded double; beyond the double range:
  // "number out of range".
  std::expected<Number, Error> read_number();
  // The syntax of a number only; nothing converted, no range check.
  std::expected<void, Error> skip_number();

  // The cursor is on the first letter of `word` ("null", "true" or "false"):
  // "expected ident" just after a wrong letter, "EOF while parsing a value" at the
  // end of the text.
  std::expected<void, Error> read_literal(std::string_view word);

  // Skips blanks and one whole value of any kind and depth. Nesting is followed on
  // a heap stack, so depth is bounded only by memory.
  std::expected<void, Error> skip_value();

  // ---- Field readers: skip blanks, read one value of the field's type. ----

  // A required text: a string, else "invalid type: {}, expected a string".
  std::expected<void, Error> read_text(std::string& out);
  // An optional text: null gives none, else as read_text.
  std::expected<void, Error> read_optional_text(std::optional<std::string>& out);
  // Unsigned integers. A negative or too large integer is "invalid value: integer
  // `{}`, expected {due}"; a float or another value is "invalid type: {}, expected {due}".
  std::expected<std::uint64_t, Error> read_u64(std::string_view due);
  std::expected<std::uint32_t, Error> read_u32(std::string_view due);
  // Any number, integers converted to the nearest double; else "invalid type: {}, expected {due}".
  std::expected<double, Error> read_f64(std::string_view due);

  // Skips blanks and reads the value at the cursor only to refuse it:
  // "invalid type: {description}, expected {due}", positioned as the rules above say;
  // "expected value" for a byte that cannot begin a value; "EOF while parsing a
  // value" at the end; or the syntax fault met while reading the value.
  Error invalid_type(std::string_view due);

  // ---- Objects. The caller has taken "{"; `first` starts true. ----

  // Finds the next key: false when "}" is next (not taken); else reads the key and
  // gives its decoded text (valid until the next string is read). Errors:
  // "expected `,` or `}`", "trailing comma", "key must be a string",
  // "EOF while parsing an object", "EOF while parsing a value".
  std::expected<bool, Error> next_key(bool& first, std::string_view& key);
  // Blanks then ":": else "expected `:`" / "EOF while parsing an object".
  std::expected<void, Error> read_colon();
  // Blanks then "}", taken. After next_key gave false this cannot fail.
  std::expected<void, Error> end_object();

  // ---- Arrays. The caller has taken "["; `first` starts true. ----

  // Whether another element follows (the cursor is then on it): false when "]" is
  // next (not taken). Errors: "expected `,` or `]`", "trailing comma",
  // "EOF while parsing a list", "EOF while parsing a value".
  std::expected<bool, Error> next_element(bool& first);
  // Closes an array whose reader wants no more elements: "]" is taken; a comma
  // before "]" is "trailing comma", anything else (a further value included)
  // "trailing characters"; the end of the text "EOF while parsing a list".
  std::expected<void, Error> end_array();

  // After a whole document: only blanks may follow, else "trailing characters".
  std::expected<void, Error> end_document();

 private:
  std::expected<std::string_view, Error> scan_string(bool keep);
  std::expected<void, Error> read_escape(bool keep);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
};

}  // namespace tally::json
