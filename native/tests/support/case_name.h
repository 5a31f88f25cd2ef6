// Readable names for the cases of parameterised tests. GoogleTest otherwise names a
// case by its index, or prints the parameter's bytes into the test's name, which
// changes from run to run; a name made from the case's own texts lets `ctest -R`
// and --gtest_filter pick it and stays the same between runs.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tally::test_support {

// The text as a name: ASCII letters and digits kept, every other character spelt as
// "U" and its code point in hexadecimal (a byte that is not UTF-8 as "X" and its
// value), every run of anything else made one underscore (GoogleTest takes no other
// characters), none at either end. "empty" for the empty text; a text of nothing
// but other characters by their bytes ("$" is "x24").
inline std::string case_name(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  bool gap = false;
  const auto word = [&](const std::string& part) {
    if (gap && !name.empty()) {
      name += '_';
    }
    gap = false;
    name += part;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
      word(std::string(1, static_cast<char>(byte)));
      ++i;
      continue;
    }
    if (byte < 0x80) {
      gap = true;
      ++i;
      continue;
    }
    // A non-ASCII character is a word of its own.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    std::uint32_t code = length == 1 ? byte : byte & (0x7Fu >> length);
    bool valid = length > 1 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    std::string part = valid ? "U" : "X";
    if (!valid) {
      code = byte;
    }
    std::string digits;
    for (; code != 0 || digits.size() < (valid ? 4u : 2u); code >>= 4) {
      digits.insert(digits.begin(), kHex[code & 0xF]);
    }
    gap = true;
    word(part + digits);
    gap = true;
    i += valid ? length : 1;
  }
  if (!name.empty()) {
    return name;
  }
  if (text.empty()) {
    return "empty";
  }
  name.push_back('x');
  for (const char c : text) {
    name += kHex[static_cast<unsigned char>(c) >> 4];
    name += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return name;
}

// One part of a name made of several values.
template <typename T>
std::string case_name_part(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "yes" : "no";
  } else if constexpr (std::integral<T>) {
    return value < 0 ? std::string("minus").append(std::to_string(-static_cast<long long>(value))) : std::to_string(value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return value ? case_name(*value) : "none";
  } else {
    return case_name(std::string_view(value));
  }
}

// The parts' names joined by underscores: case_name_of("State", "ny", -1) is "State_ny_minus1".
template <typename... Parts>
std::string case_name_of(const Parts&... parts) {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict overlap
  // inside std::string for `"_" + part` and for assigning a one-character literal.
  std::string name;
  const auto add = [&name](const std::string& part) {
    if (!name.empty()) {
      name.push_back('_');
    }
    name.append(part);
  };
  (add(case_name_part(parts)), ...);
  return name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P that names each case by one of its
// text fields, e.g. `named_by(&HeadingCase::what)`.
template <typename Case, typename Field>
auto named_by(Field Case::*field) {
  return [field](const testing::TestParamInfo<Case>& info) { return case_name_part(info.param.*field); };
}

}  // namespace tally::test_support
