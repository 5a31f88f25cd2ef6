// The scenario files compiled into the library (generated at configure time from
// the scenarios/ folder).
#pragma once

#include <span>
#include <string_view>

namespace tally::platform::sim {

struct BuiltinScenario {
  std::string_view name;
  std::string_view json;
};

std::span<const BuiltinScenario> builtin_scenarios();

}  // namespace tally::platform::sim
