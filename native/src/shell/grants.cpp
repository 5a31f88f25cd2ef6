#include "shell/grants.h"

#include <fmt/format.h>

#include <algorithm>

namespace tally::shell {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-track point: the last "*" seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool grant_allows(const PageGrants& grants, std::string_view window_label, std::string_view cmd) {
  const bool window_named = std::ranges::any_of(
      grants.windows, [&](std::string_view pattern) { return glob_matches(pattern, window_label); });
  return window_named && std::ranges::binary_search(grants.allowed, cmd);
}

bool url_in_scope(const PageGrants& grants, std::string_view url) {
  return std::ranges::any_of(grants.opener_url_scope,
                             [&](std::string_view pattern) { return glob_matches(pattern, url); });
}

std::string url_not_allowed_text(std::string_view url, std::optional<std::string_view> with) {
  return fmt::format("Not allowed to open url {}{}", url, with ? fmt::format(" with {}", *with) : std::string());
}

}  // namespace tally::shell
