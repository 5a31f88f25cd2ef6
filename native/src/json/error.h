// Errors of the JSON reader: a message and the byte offset at which the fault was
// found, turned into the user-visible text "{message} at line {line} column {column}".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tally::json {

// A reading fault. `offset` is the error point, from 0 to the length of the text.
struct Error {
  std::string message;
  std::size_t offset = 0;
  friend bool operator==(const Error&, const Error&) = default;
};

// Line and column of an error point, both counted in bytes: the line is 1 plus the
// number of line feeds before the point; the column is the number of bytes between
// the point and the last line feed before it (or the start of the text).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

Position position_at(std::string_view text, std::size_t offset);

// "{message} at line {line} column {column}".
std::string error_text(std::string_view text, const Error& error);

}  // namespace tally::json
