// The text rules that turn an action into what is pasted or selected, and decide
// whether what a field shows counts as the value meant.
#pragma once

#include <string>
#include <string_view>

#include "guide/guide.h"

namespace tally::driver {

std::string prepare_value(const guide::Action& action);
std::string resolve_select_value(const guide::Action& action);
bool values_match(std::string_view expected, std::string_view shown);
std::string digits_and_dots(std::string_view text);

}  // namespace tally::driver
