// A JSON document in memory, for the command arguments of the page and for the
// headless host. Records of the program itself are read without it (json/reader.h).
// Every operation on a Value (parse, copy, compare, destroy, write) is iterative,
// so nesting depth is bounded only by memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/describe.h"

namespace tally::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // members in text order, keys unique

class Value {
 public:
  Value() noexcept = default;  // null
  explicit Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  explicit Value(Number n);  // text: as the writer writes it
  Value(Number n, std::string text);  // keeps the number's text as read
  explicit Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  explicit Value(Array a);
  explicit Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors; each requires the matching kind.
  bool as_bool() const noexcept { return bool_; }
  const Number& as_number() const noexcept { return number_; }
  // The number's text as it stood in the parsed document (or as written).
  const std::string& number_text() const noexcept { return string_; }
  const std::string& as_string() const noexcept { return string_; }
  const Array& as_array() const noexcept { return *array_; }
  Array& as_array() noexcept { return *array_; }
  const Object& as_object() const noexcept { return *object_; }
  Object& as_object() noexcept { return *object_; }

  // The member's value, or nullptr when the value is not an object or lacks the key.
  const Value* find(std::string_view key) const noexcept;

  // Structural equality; numbers compare by kind and value, not by text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  void release() noexcept;

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Number number_;
  std::string string_;  // String: the text; Number: its text
  std::unique_ptr<Array> array_;
  std::unique_ptr<Object> object_;
};

// Reads one JSON document (RFC 8259) with the reader's texts and positions:
// the error is "{message} at line {} column {}". A repeated key keeps its first
// position and its last value.
std::expected<Value, std::string> parse(std::string_view text);

// Bounds for a document that comes from outside the program, so that what it costs
// to read stays in proportion to its length whatever its shape. An array or object
// opened when `max_depth` are open already is "recursion limit exceeded", a value
// beyond the first `max_values` (every value counts, arrays and objects too) is
// "too many values"; both are positioned just after the value's first byte.
struct ParseLimits {
  std::size_t max_depth = 0;
  std::size_t max_values = 0;
};
std::expected<Value, std::string> parse(std::string_view text, const ParseLimits& limits);

// The description of a value in "invalid type" texts: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& value);

// Conversions with the reader's refusal texts (no position; these values were
// already parsed).
// A string: else "invalid type: {}, expected a string".
std::expected<std::string_view, std::string> to_string_view(const Value& value);
// A non-negative integer: -1 is "invalid value: integer `-1`, expected u64";
// 1.5 "invalid type: floating point `1.5`, expected u64"; others "invalid type: {}, expected u64".
std::expected<std::uint64_t, std::string> to_u64(const Value& value);
// An array of non-negative integers: a non-array is "invalid type: {}, expected a
// sequence"; the first bad element gives its to_u64 text. Null is not accepted here:
// callers for which null means "absent" check is_null first.
std::expected<std::vector<std::uint64_t>, std::string> to_u64_list(const Value& value);

}  // namespace tally::json
