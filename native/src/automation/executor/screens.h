// Recognising interview screens by their heading, and waiting for one.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "automation/windows_driver/connection.h"
#include "automation/windows_driver/fill_screen.h"
#include "automation/windows_driver/error.h"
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

// Told of every screen of the charity that wait_for_screen fills as an interstitial.
class InterstitialObserver {
 public:
  virtual ~InterstitialObserver() = default;
  // The fill of screens[index] and its result. `left` tells whether the program had
  // left the screen when the heading was next read (false when no read came before
  // the wait ended).
  virtual void interstitial_filled(std::size_t index, const driver::Status& filled, bool left) = 0;
  // How screens[index] is to be filled: again, after a fill of it that failed.
  virtual driver::FillAttempt interstitial_attempt(std::size_t index) const = 0;
};

// Polls the heading until it matches `expected` or `timeout_seconds` pass. Interstitial
// screens met meanwhile are filled with the matching screen of `screens`, and each
// such fill is reported to `observer` when one is given.
bool wait_for_screen(const driver::WindowsDriver& driver, std::string_view expected,
                     std::span<const guide::Screen> screens, double timeout_seconds,
                     InterstitialObserver* observer = nullptr);

// The heading, read again every heading poll while the read fails, for up to
// `timeout_seconds`; then the last read's error. A read that failed is never taken
// for the empty heading.
driver::Result<std::string> read_heading(const driver::WindowsDriver& driver, double timeout_seconds);

}  // namespace tally::executor
