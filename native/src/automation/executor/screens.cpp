/*
 * Recognises interview screens by their heading and waits for an expected one. Headings are
 * compared lower-cased through headings_match or a keyword list. wait_for_screen polls the heading
 * until it matches or time runs out, filling any interstitial screen it meets with the matching
 * guide screen. Each such fill is reported to the observer at the next heading read that succeeds,
 * once it is known whether the program left that screen. read_heading only retries a failed read
 * until its timeout.
 */
#include "automation/executor/screens.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "automation/timings.h"
#include "automation/windows_driver/fill_screen.h"
#include "automation/windows_driver/heading.h"
#include "lib/log/log.h"
#include "platform/platform.h"
#include "text/case.h"

namespace tally::executor {

using automation::Timings;

namespace {

template <std::size_t N>
bool contains_any(std::string_view lowered, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text::contains(lowered, word)) {
      return true;
    }
  }
  return false;
}

double seconds_since(std::chrono::nanoseconds start) {
  const std::int64_t ns = (platform::os().monotonic_now() - start).count();
  // Whole seconds and the remainder are converted apart: 2,500,000,000 ns gives 2 + 0.5 = 2.5
  // seconds.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace

bool headings_match(std::string_view a, std::string_view b) {
  // An empty text matches nothing, so a blank heading never passes for a screen.
  if (a.empty() || b.empty()) {
    return false;
  }
  const std::string la = text::to_lower(a);
  const std::string lb = text::to_lower(b);
  if (text::contains(la, lb) || text::contains(lb, la)) {
    return true;
  }
  // Two texts of 30 bytes or more that agree on their first 30 bytes match even when their tails
  // differ; a shorter text can match only by containment.
  return la.size() >= kHeadingPrefixBytes && lb.size() >= kHeadingPrefixBytes &&
         la.compare(0, kHeadingPrefixBytes, lb, 0, kHeadingPrefixBytes) == 0;
}

bool is_charity_list_screen(std::string_view heading) {
  return contains_any(text::to_lower(heading), CHARITY_LIST_HEADINGS);
}

bool is_optional_screen(std::string_view screen_name) {
  return contains_any(text::to_lower(screen_name), OPTIONAL_SCREEN_WORDS);
}

bool wait_for_screen(const driver::WindowsDriver& driver, std::string_view expected,
                     std::span<const guide::Screen> screens, double timeout_seconds, InterstitialObserver* observer) {
  platform::Os& os = platform::os();
  const std::chrono::nanoseconds start = os.monotonic_now();
  std::uint32_t polls = 0;
  std::string last_logged;
  // An interstitial fill not yet reported: whether the program left that screen is
  // known at the next heading that can be read.
  struct Unreported {
    std::size_t index;
    driver::Status filled;
  };
  std::optional<Unreported> unreported;
  // Hands the pending fill to the observer, if any, and clears it, so each fill is reported at
  // most once; a timeout reports it with left false.
  auto report = [&](bool left) {
    if (unreported && observer != nullptr) {
      observer->interstitial_filled(unreported->index, unreported->filled, left);
    }
    unreported.reset();
  };
  log::info(log::kExecutorTarget, "wait_for_screen: waiting up to {:.1f}s for '{}'", timeout_seconds, expected);
  for (;;) {
    if (seconds_since(start) >= timeout_seconds) {
      log::warn(log::kExecutorTarget, "wait_for_screen: TIMEOUT after {:.1f}s ({} polls) waiting for '{}'",
                seconds_since(start), polls, expected);
      report(false);
      return false;
    }
    ++polls;
    auto read = driver::current_heading(driver);
    if (!read) {
      // A failed read keeps any pending fill unreported until a read succeeds.
      os.sleep(Timings::kHeadingPoll);
      continue;
    }
    const std::string& heading = *read;
    if (unreported) {
      // Reported before the expected-heading check, so a fill is still reported when this read
      // ends the wait: left is false while the heading still matches the filled screen.
      report(!headings_match(heading, screens[unreported->index].screen_name));
    }
    if (!heading.empty() && headings_match(heading, expected)) {
      log::info(log::kExecutorTarget, "wait_for_screen: MATCHED '{}' after {:.1f}s ({} polls)", heading,
                seconds_since(start), polls);
      return true;
    }
    if (heading != last_logged) {
      log::info(log::kExecutorTarget, "wait_for_screen: at {:.1f}s heading='{}', waiting for='{}'",
                seconds_since(start), heading, expected);
      last_logged = heading;
    }
    // Only an interstitial heading that matches a guide screen is filled, using the first such
    // screen; any other heading just waits for the next poll.
    if (contains_any(text::to_lower(heading), INTERSTITIAL_HEADINGS)) {
      const guide::Screen* interstitial = nullptr;
      std::size_t j = 0;
      for (; j < screens.size(); ++j) {
        if (headings_match(heading, screens[j].screen_name)) {
          interstitial = &screens[j];
          break;
        }
      }
      if (interstitial != nullptr) {
        log::info(log::kExecutorTarget, "wait_for_screen: handling interstitial '{}' (guide screen {})", heading, j);
        os.sleep(Timings::kBeforeInterstitial);
        const driver::FillAttempt attempt =
            observer != nullptr ? observer->interstitial_attempt(j) : driver::FillAttempt::First;
        unreported = Unreported{j, driver::fill_screen(driver, interstitial->actions, attempt)};
        os.sleep(Timings::kAfterInterstitial);
        // kAfterInterstitial has already paused, so the poll sleep is skipped.
        continue;
      }
    }
    os.sleep(Timings::kHeadingPoll);
  }
}

driver::Result<std::string> read_heading(const driver::WindowsDriver& driver, double timeout_seconds) {
  platform::Os& os = platform::os();
  const std::chrono::nanoseconds start = os.monotonic_now();
  for (;;) {
    auto read = driver::current_heading(driver);
    // A successful read returns at once; otherwise the last failure is returned once the timeout
    // has passed, and a zero timeout gives a single read.
    if (read || seconds_since(start) >= timeout_seconds) {
      return read;
    }
    os.sleep(Timings::kHeadingPoll);
  }
}

}  // namespace tally::executor
