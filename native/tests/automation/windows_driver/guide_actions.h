// Guide actions for the screen-filling tests, built the way a guide states them.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "guide/guide.h"

namespace tally::driver::testing_support {

// Builds a guide::Action from the four fields the helpers below vary; any other member of the
// default-constructed action keeps its default. Each helper passes std::nullopt for the fields its
// kind does not use, so type and select carry a label and value but no target, and check, uncheck,
// radio and click carry only a target.
inline guide::Action make(guide::ActionType type, std::optional<std::string> label, std::optional<std::string> value,
                          std::optional<std::string> target) {
  guide::Action action;
  action.type = type;
  action.field_label = std::move(label);
  action.value = std::move(value);
  action.target = std::move(target);
  return action;
}
inline guide::Action type(std::string label, std::string value) {
  return make(guide::ActionType::Type, std::move(label), std::move(value), std::nullopt);
}
inline guide::Action select(std::string label, std::string value) {
  return make(guide::ActionType::Select, std::move(label), std::move(value), std::nullopt);
}
inline guide::Action check(std::string target) {
  return make(guide::ActionType::Check, std::nullopt, std::nullopt, std::move(target));
}
inline guide::Action uncheck(std::string target) {
  return make(guide::ActionType::Uncheck, std::nullopt, std::nullopt, std::move(target));
}
inline guide::Action radio(std::string target) {
  return make(guide::ActionType::Radio, std::nullopt, std::nullopt, std::move(target));
}
// The target may be left out, giving a click action with no target at all.
inline guide::Action click(std::optional<std::string> target = std::nullopt) {
  return make(guide::ActionType::Click, std::nullopt, std::nullopt, std::move(target));
}

}  // namespace tally::driver::testing_support
