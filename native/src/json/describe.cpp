/*
 * Builds the phrases that name a JSON value the reader did not expect and wraps them in the
 * invalid-type and invalid-value message templates; Number::as_double is defined here too.
 */
#include "json/describe.h"

#include <fmt/format.h>

#include "json/writer.h"
#include "text/escape.h"

namespace tally::json {

double Number::as_double() const {
  switch (kind) {
    case NumberKind::PosInt: return static_cast<double>(pos);
    case NumberKind::NegInt: return static_cast<double>(neg);
    case NumberKind::Float: return real;
  }
  // Reached only by a kind outside the three enumerators, since the switch returns for each of
  // them.
  return real;
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case NumberKind::PosInt: return fmt::format("integer `{}`", number.pos);
    // Integers print in decimal with their sign; only Float goes through format_f64.
    case NumberKind::NegInt: return fmt::format("integer `{}`", number.neg);
    case NumberKind::Float: break;
  }
  return fmt::format("floating point `{}`", format_f64(number.real));
}

std::string describe_string(std::string_view decoded) {
  return "string " + text::quote_debug(decoded);
}

std::string invalid_type_text(std::string_view found, std::string_view due) {
  return fmt::format("invalid type: {}, expected {}", found, due);
}

std::string invalid_value_text(std::string_view found, std::string_view due) {
  return fmt::format("invalid value: {}, expected {}", found, due);
}

}  // namespace tally::json
