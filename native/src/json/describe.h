// How the reader names a JSON value it did not expect, in the texts
// "invalid type: {found}, expected {due}" and "invalid value: {found}, expected {due}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tally::json {

// A JSON number as the reader classifies it: a non-negative integer that fits in
// 64 bits, a negative one that fits in a signed 64-bit integer, or anything else
// (a fraction, an exponent, a negative zero, an integer outside both ranges) as a
// correctly rounded double.
enum class NumberKind { PosInt, NegInt, Float };

struct Number {
  NumberKind kind = NumberKind::PosInt;
  std::uint64_t pos = 0;  // PosInt
  std::int64_t neg = 0;   // NegInt
  double real = 0.0;      // Float
  friend bool operator==(const Number&, const Number&) = default;

  static Number pos_int(std::uint64_t v) { return Number{NumberKind::PosInt, v, 0, 0.0}; }
  static Number neg_int(std::int64_t v) { return Number{NumberKind::NegInt, 0, v, 0.0}; }
  static Number floating(double v) { return Number{NumberKind::Float, 0, 0, v}; }
  // The value as a double: integers convert to the nearest double.
  double as_double() const;
};

// "boolean `true`", "boolean `false`".
std::string describe_bool(bool value);
// "integer `{}`" for integers; "floating point `{}`" with the number written as
// format_f64 writes it (2024.0, 1e+20, -0.0).
std::string describe_number(const Number& number);
// "string " and the decoded text in double quotes, escaped as text::quote_debug does.
std::string describe_string(std::string_view decoded);
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeArray = "sequence";
inline constexpr std::string_view kDescribeObject = "map";

// "invalid type: {found}, expected {due}".
std::string invalid_type_text(std::string_view found, std::string_view due);
// "invalid value: {found}, expected {due}".
std::string invalid_value_text(std::string_view found, std::string_view due);

}  // namespace tally::json
