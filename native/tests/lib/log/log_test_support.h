// Test support for the logging tests: the lines of a text, and a guard that leaves
// the test without a logger and restores the previous one afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/log/log.h"

namespace tally::log::testing_support {

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// No logger while it lives; the previous one comes back afterwards.
class NoLoggerGuard {
 public:
  NoLoggerGuard() : previous_(replace_for_testing(nullptr)) {}
  ~NoLoggerGuard() { replace_for_testing(std::move(previous_)); }
  NoLoggerGuard(const NoLoggerGuard&) = delete;
  NoLoggerGuard& operator=(const NoLoggerGuard&) = delete;

 private:
  std::unique_ptr<Logger> previous_;
};

}  // namespace tally::log::testing_support
