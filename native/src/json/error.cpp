/*
 * Turns a byte offset into a line and a column and formats the reader's error text with them.
 */
#include "json/error.h"

#include <algorithm>

#include <fmt/format.h>

namespace tally::json {

Position position_at(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return Position{1 + lines, before.size() - line_start};
}

std::string error_text(std::string_view text, const Error& error) {
  const Position p = position_at(text, error.offset);
  return fmt::format("{} at line {} column {}", error.message, p.line, p.column);
}

}  // namespace tally::json
