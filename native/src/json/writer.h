// Compact JSON writing: no blanks or line breaks; keys in the order the caller
// writes them; absent optional values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tally::json {

class Value;

// Appends the text as a JSON string: backslash before '"' and '\\'; \b \t \n \f \r
// for 0x08 0x09 0x0A 0x0C 0x0D; \u00xx (lower-case hex) for every other byte below
// 0x20; every other byte as is ("/", 0x7F and multi-byte UTF-8 included).
void write_string(std::string& out, std::string_view text);
// A string, or null when absent.
void write_optional_string(std::string& out, const std::optional<std::string>& text);
void write_u64(std::string& out, std::uint64_t value);

// A double with the shortest digits that read back to the same value: 0.0, -0.0,
// 100.0, 0.1, 1234.5, 0.00001, 1e+16, 1.5e-7, 2.5e+17. Plain notation while the
// decimal exponent lies from -5 to 15, scientific otherwise. A value that is not
// finite gives "NaN", "inf" or "-inf" (never JSON: write_f64 writes null for it).
std::string format_f64(double value);
// format_f64, or null for a value that is not finite.
void write_f64(std::string& out, double value);

// The compact text of a DOM value (integers in decimal, other numbers as write_f64).
void write_value(std::string& out, const Value& value);
std::string to_json(const Value& value);

}  // namespace tally::json
