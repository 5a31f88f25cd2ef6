// Recognising interview screens by their heading, and waiting for one.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "guide/guide.h"

namespace tally::executor {

// Lower-case keywords, each searched as a substring of a lower-cased text.
inline constexpr std::array<std::string_view, 3> CHARITY_LIST_HEADINGS = {
    "your charities and donations", "charitable donations", "deductions"};
inline constexpr std::array<std::string_view, 2> OPTIONAL_SCREEN_WORDS = {"uncommon", "average trading price"};
inline constexpr std::array<std::string_view, 1> INTERSTITIAL_HEADINGS = {"average trading price"};

// Bytes of the lower-cased texts compared when neither contains the other.
inline constexpr std::size_t kHeadingPrefixBytes = 30;

// True when one lower-cased text contains the other, or both share their first 30
// bytes. An empty text never matches.
bool headings_match(std::string_view a, std::string_view b);
bool is_charity_list_screen(std::string_view heading);
bool is_optional_screen(std::string_view screen_name);

// Polls the heading until it matches `expected` or `timeout_seconds` pass. Interstitial
// screens met meanwhile are filled with the matching screen of `screens`.
bool wait_for_screen(const driver::WindowsDriver& driver, std::string_view expected,
                     std::span<const guide::Screen> screens, double timeout_seconds);

}  // namespace tally::executor
