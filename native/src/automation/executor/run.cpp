#include "automation/executor/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "automation/executor/bundle.h"
#include "automation/executor/screens.h"
#include "automation/timings.h"
#include "automation/windows_driver/click.h"
#include "automation/windows_driver/connection.h"
#include "automation/windows_driver/fill_screen.h"
#include "automation/windows_driver/heading.h"
#include "automation/windows_driver/input_guard.h"
#include "automation/windows_driver/snapshot.h"
#include "lib/log/log.h"
#include "platform/platform.h"

namespace tally::executor {

using automation::Timings;

std::atomic<bool> STOP_REQUESTED{false};

IndexOutOfBounds::IndexOutOfBounds(std::uint64_t len, std::uint64_t index)
    : std::out_of_range(fmt::format("index out of bounds: the len is {} but the index is {}", len, index)) {}

namespace {

using driver::WindowsDriver;

constexpr std::string_view kStoppedByUser = "Automation stopped by user";
constexpr std::string_view kMovedOn = "TurboTax moved on before this screen was filled";

enum class Next { Restart, Continue, CharitySucceeded, CharityFailed };

struct Step {
  Next next;
  std::string error;  // for CharityFailed
};

// What each screen of one charity got: whether its heading was seen, and whether a
// fill of it went through whole since. The rules only write to it; what is left
// incomplete is read from it when the charity ends.
class ScreenRecord {
 public:
  explicit ScreenRecord(std::size_t screens) : entries_(screens) {}

  // Its heading matched, as the expected screen or a skipped one turning up.
  void shown(std::size_t i) {
    Entry& entry = entries_[i];
    entry.shown = true;
    entry.filled = false;
    if (!entry.failed) {
      entry.error = std::string(kMovedOn);
    }
  }

  // How the screen is to be filled: again when a fill of it failed and none has
  // entered it whole since, as its fields may show text the program never took.
  driver::FillAttempt attempt(std::size_t i) const {
    return entries_[i].failed ? driver::FillAttempt::Again : driver::FillAttempt::First;
  }

  // The result of a fill of a shown screen. `left`: the program no longer shows the
  // screen. A fill that read every action back and then found the screen gone for
  // its final click has entered the screen whole.
  void fill_result(std::size_t i, const driver::Status& filled, bool left) {
    Entry& entry = entries_[i];
    entry.shown = true;
    entry.filled = filled.has_value() || (left && filled.error().code == driver::ErrorCode::FinalClickFailed);
    entry.failed = !entry.filled;
    if (entry.filled) {
      entry.error.clear();
    } else if (left) {
      entry.error = fmt::format("{}: {}", kMovedOn, filled.error().text);
    } else {
      entry.error = filled.error().text;
    }
  }

  // Every screen shown and not filled whole since, in guide order.
  std::vector<IncompleteScreen> incomplete(std::uint64_t position, const guide::Charity& charity) const {
    std::vector<IncompleteScreen> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].shown && !entries_[i].filled) {
        out.push_back(IncompleteScreen{
            .charity_index = position,
            .charity_name = charity.charity_name,
            .screen_index = i,
            .screen_name = charity.screens[i].screen_name,
            .error = entries_[i].error,
        });
      }
    }
    return out;
  }

 private:
  struct Entry {
    bool shown = false;
    bool filled = false;
    bool failed = false;  // a fill failed, and none has entered the screen whole since
    std::string error;    // the last fill's error, when not filled
  };
  std::vector<Entry> entries_;
};

// What a run keeps of the screens left incomplete: each of them, and the bundle
// written for the first.
class IncompleteRecord {
 public:
  IncompleteRecord(const WindowsDriver& driver, const std::optional<ProgramPaths>& paths, std::uint64_t total)
      : driver_(driver), paths_(paths), total_(total) {}

  std::uint64_t total() const { return total_; }
  // The run's count so far, for the bundle's context.
  std::uint64_t succeeded = 0;

  // A screen pressed on after a failed fill, while it still shows: until the run has
  // its bundle, it is written now, so that it holds the screen as it was left.
  void pressed_on_in_part(const IncompleteScreen& screen, std::size_t screen_count) {
    if (!bundle_taken_ && !pending_) {
      pending_ = Pending{screen.charity_index, screen.screen_index, write(screen, screen_count)};
    }
  }

  // The incomplete screens of a charity that ended. The run's first of them keeps
  // the bundle written while one of them showed, else writes one now (not for a
  // failed charity, whose own bundle is written next).
  void charity_ended(std::vector<IncompleteScreen> screens, std::size_t screen_count, bool failed) {
    std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
    if (screens.empty()) {
      return;
    }
    if (!bundle_taken_) {
      bundle_taken_ = true;
      const bool written_while_shown =
          pending && std::ranges::any_of(screens, [&](const IncompleteScreen& screen) {
            return screen.charity_index == pending->charity_index && screen.screen_index == pending->screen_index;
          });
      if (written_while_shown) {
        bundle_ = std::move(pending->bundle);
      } else if (!failed) {
        bundle_ = write(screens.front(), screen_count);
      }
    }
    screens_.insert(screens_.end(), std::make_move_iterator(screens.begin()), std::make_move_iterator(screens.end()));
  }

  std::vector<IncompleteScreen> take_screens() { return std::move(screens_); }
  // The bundle of what ended the run, else the one of its first incomplete screen.
  std::optional<std::string> bundle_or(std::optional<std::string> ending) {
    return ending ? std::move(ending) : std::move(bundle_);
  }

 private:
  struct Pending {
    std::uint64_t charity_index;
    std::uint64_t screen_index;
    std::optional<std::string> bundle;
  };

  std::optional<std::string> write(const IncompleteScreen& screen, std::size_t screen_count) {
    const std::string context =
        fmt::format("Partial failure in charity {} of {} ({}).\nScreen {} of {}: {}\nSucceeded so far: {}",
                    screen.charity_index + 1, total_, screen.charity_name, screen.screen_index + 1, screen_count,
                    screen.screen_name, succeeded);
    return capture_failure_bundle(driver_, paths_, screen.error, context);
  }

  const WindowsDriver& driver_;
  const std::optional<ProgramPaths>& paths_;
  std::uint64_t total_;
  std::vector<IncompleteScreen> screens_;
  bool bundle_taken_ = false;  // the run's first incomplete screen has been found
  std::optional<std::string> bundle_;
  std::optional<Pending> pending_;  // written this charity while the screen showed
};

// One charity's walk through its screens.
class CharityRun final : public InterstitialObserver {
 public:
  CharityRun(const WindowsDriver& driver, ProgressSink& progress, const std::atomic<bool>& stop,
             const guide::Charity& charity, std::uint64_t position, IncompleteRecord& incomplete)
      : driver_(driver), progress_(progress), stop_(stop), charity_(charity), screens_(charity.screens),
        position_(position), total_(incomplete.total()), incomplete_(incomplete), record_(screens_.size()) {}

  // The screens shown and not filled whole, once the charity has ended.
  std::vector<IncompleteScreen> incomplete_screens() const { return record_.incomplete(position_, charity_); }

  // Success, or the error text that ends the charity.
  std::expected<void, std::string> run() {
    for (;;) {
      if (pos_ >= screens_.size()) {
        return {};
      }
      if (stop_.load()) {
        return std::unexpected(std::string(kStoppedByUser));
      }
      const guide::Screen& screen = screens_[pos_];
      emit(ProgressStatus::Starting, pos_, screen.notes);
      if (!wait_for_screen(driver_, screen.screen_name, screens_, Timings::kScreenTimeoutSeconds, this)) {
        auto heading = decision_heading();
        if (!heading) {
          return std::unexpected(std::move(heading.error().error));
        }
        if (!headings_match(*heading, screen.screen_name)) {
          Step step = missing_screen(std::move(*heading));
          if (step.next == Next::Restart) {
            continue;
          }
          if (step.next == Next::CharitySucceeded) {
            return {};
          }
          return std::unexpected(std::move(step.error));
        }
      }
      record_.shown(pos_);
      Step filled = fill_expected_screen(screen);
      if (filled.next == Next::Restart) {
        continue;
      }
      if (filled.next == Next::CharityFailed) {
        return std::unexpected(std::move(filled.error));
      }
      page_advance_retry(screen);
      emit(ProgressStatus::Completed, pos_, std::nullopt);
      previous_ = pos_;
      ++done_;
      ++pos_;
      race_retry_ = false;
    }
  }

  void interstitial_filled(std::size_t index, const driver::Status& filled, bool left) override {
    record_.fill_result(index, filled, left);
  }
  driver::FillAttempt interstitial_attempt(std::size_t index) const override { return record_.attempt(index); }

 private:
  void emit(ProgressStatus status, std::size_t index, std::optional<std::string> message) {
    progress_.progress(ProgressPayload{
        .charity_index = position_,
        .charity_name = charity_.charity_name,
        .screen_index = index,
        .screen_name = screens_[index].screen_name,
        .total_charities = total_,
        .total_screens = screens_.size(),
        .status = status,
        .message = std::move(message),
    });
  }

  const std::string& expected_name() const { return screens_[pos_].screen_name; }

  // The heading a rule decides on. A read that fails is read again while the screen
  // timeout lasts; when it still fails nothing can be decided and the charity fails.
  std::expected<std::string, Step> decision_heading() {
    auto heading = read_heading(driver_, Timings::kScreenTimeoutSeconds);
    if (heading) {
      return std::move(*heading);
    }
    std::string error = fmt::format("Cannot read TurboTax's screen heading while expecting '{}': {} {}",
                                    expected_name(), heading.error().text, driver::heading_diagnostics(driver_));
    emit(ProgressStatus::Failed, pos_, error);
    return std::unexpected(Step{Next::CharityFailed, std::move(error)});
  }

  // The rules for a screen whose heading did not appear, tried in order.
  Step missing_screen(std::string heading) {
    const std::string& expected = expected_name();

    // Still on the previous screen: press Continue (or Done) once more, but only on
    // a screen that still holds what was entered there.
    if (previous_ && !heading.empty() && pos_ != 0 && headings_match(heading, screens_[*previous_].screen_name)) {
      const guide::Screen& previous = screens_[*previous_];
      auto holds = driver::screen_holds(driver_, previous.actions);
      if (!holds || !*holds) {
        log::warn(log::kExecutorTarget,
                  "TT still on previous screen '{}', which no longer holds what was entered there{} \u2014 pressing "
                  "nothing",
                  previous.screen_name, holds ? std::string() : fmt::format(" (cannot tell: {})", holds.error().text));
      } else {
        log::warn(log::kExecutorTarget, "TT still on previous screen '{}' \u2014 retrying Continue before skip-ahead",
                  previous.screen_name);
        (void)driver::activate(driver_);
        if (auto snapshot = driver::get_whole_elements(driver_)) {
          driver::InputGuard guard(driver_);
          if (!driver::click_button(*snapshot, "Continue", guard)) {
            (void)driver::click_button(*snapshot, "Done", guard);
          }
        }
        platform::os().sleep(Timings::kAfterStuckRetry);
        if (wait_for_screen(driver_, expected, screens_, Timings::kScreenTimeoutSeconds, this)) {
          log::info(log::kExecutorTarget, "Recovered \u2014 TT advanced to '{}'", expected);
          return {Next::Restart, {}};
        }
        auto again = decision_heading();
        if (!again) {
          return std::move(again.error());
        }
        heading = std::move(*again);
        log::warn(log::kExecutorTarget,
                  "Stuck-on-previous retry didn't recover \u2014 heading now '{}', falling through to skip-ahead",
                  heading);
        if (headings_match(heading, expected)) {
          return {Next::Restart, {}};
        }
      }
    }

    // The program skipped ahead to a later screen of this charity.
    for (std::size_t j = pos_ + 1; j < screens_.size(); ++j) {
      if (!headings_match(heading, screens_[j].screen_name)) {
        continue;
      }
      const std::string& later = screens_[j].screen_name;
      log::info(log::kExecutorTarget, "Skip-ahead candidate: '{}' \u2192 '{}', waiting 3s for '{}'", heading, later,
                expected);
      platform::os().sleep(Timings::kSkipAheadWait);
      auto after_wait = decision_heading();
      if (!after_wait) {
        return std::move(after_wait.error());
      }
      log::info(log::kExecutorTarget, "Skip-ahead: after 3s wait, heading='{}', expected='{}'", *after_wait,
                expected);
      if (headings_match(*after_wait, expected)) {
        log::info(log::kExecutorTarget,
                  "Skip-ahead averted \u2014 expected screen '{}' appeared after extended wait", expected);
        return {Next::Restart, {}};
      }
      log::warn(log::kExecutorTarget, "Skip-ahead: committing skip of screens {}..{} ('{}'\u2192'{}')", pos_, j,
                expected, later);
      for (std::size_t k = pos_; k < j; ++k) {
        emit(ProgressStatus::Skipped, k, std::nullopt);
        skipped_.push_back(k);
      }
      pos_ = j;
      race_retry_ = false;
      return {Next::Restart, {}};
    }

    // A screen skipped earlier turned up after all: fill it, newest skip first.
    for (auto it = skipped_.rbegin(); it != skipped_.rend(); ++it) {
      const std::size_t i = *it;
      if (!headings_match(heading, screens_[i].screen_name)) {
        continue;
      }
      log::info(log::kExecutorTarget, "Recovering previously-skipped screen at guide index {}: '{}'", i,
                screens_[i].screen_name);
      emit(ProgressStatus::Starting, i, std::nullopt);
      record_.shown(i);
      auto filled = driver::fill_screen(driver_, screens_[i].actions, record_.attempt(i));
      if (filled) {
        record_.fill_result(i, filled, false);
        emit(ProgressStatus::Completed, i, std::nullopt);
        std::erase(skipped_, i);
        platform::os().sleep(Timings::kAfterRecoveredScreen);
        return {Next::Restart, {}};
      }
      bool left = false;
      if (filled.error().code == driver::ErrorCode::FinalClickFailed) {
        // Whether the program moved on by itself decides whether the screen is whole.
        auto now = decision_heading();
        if (!now) {
          record_.fill_result(i, filled, false);
          return std::move(now.error());
        }
        left = !headings_match(*now, screens_[i].screen_name);
      }
      record_.fill_result(i, filled, left);
      log::warn(log::kExecutorTarget, "Recovery of skipped screen '{}' failed: {}", screens_[i].screen_name,
                filled.error().text);
      break;
    }

    if (is_optional_screen(expected)) {
      log::info(log::kExecutorTarget, "Skipping optional screen: '{}'", expected);
      emit(ProgressStatus::Skipped, pos_, std::nullopt);
      ++pos_;
      return {Next::Restart, {}};
    }

    // Back on the charity list after at least one screen: the charity has ended.
    if (done_ > 0 && is_charity_list_screen(heading)) {
      for (std::size_t k = pos_; k < screens_.size(); ++k) {
        emit(ProgressStatus::Skipped, k, std::nullopt);
      }
      return {Next::CharitySucceeded, {}};
    }

    std::string error = fmt::format(
        "TurboTax is on '{}' but expected '{}'. Make sure you're on the 'Let's enter your charities one at a time' "
        "screen with no existing entries before starting. {}",
        heading, expected, driver::heading_diagnostics(driver_));
    emit(ProgressStatus::Failed, pos_, error);
    return {Next::CharityFailed, std::move(error)};
  }

  // Fills the expected screen; a fill that fails while the screen is still shown is
  // tried once more, which its steps make safe (a typed field is replaced, a box
  // already in its state is left, a list is set again). A screen a fill of which
  // failed before (the first try, or a fill before the screen raced past) is filled
  // again whole, without the pre-check. Continue goes on to the page-advance retry;
  // otherwise the step of the fill-error rules.
  Step fill_expected_screen(const guide::Screen& screen) {
    auto filled = driver::fill_screen(driver_, screen.actions, record_.attempt(pos_));
    if (filled) {
      record_.fill_result(pos_, filled, false);
      return {Next::Continue, {}};
    }
    auto heading = decision_heading();
    if (!heading) {
      record_.fill_result(pos_, filled, false);
      return std::move(heading.error());
    }
    if (!headings_match(*heading, screen.screen_name)) {
      return fill_error(filled.error(), *heading);
    }
    platform::os().sleep(Timings::kBeforeFillRetry);
    auto again = driver::fill_screen(driver_, screen.actions, driver::FillAttempt::Again);
    if (again) {
      log::warn(log::kExecutorTarget, "Fill failed on '{}', the second fill got through: {}", screen.screen_name,
                filled.error().text);
      record_.fill_result(pos_, again, false);
      return {Next::Continue, {}};
    }
    auto after = decision_heading();
    if (!after) {
      record_.fill_result(pos_, again, false);
      return std::move(after.error());
    }
    return fill_error(again.error(), *after);
  }

  // `fill_screen` failed on the expected screen (after a second try if it was still
  // shown); `heading` was read right after.
  Step fill_error(const driver::Error& failure, const std::string& heading) {
    const std::string& expected = expected_name();
    const std::string& fill_error = failure.text;
    const std::unexpected<driver::Error> failed(failure);
    if (headings_match(heading, expected)) {
      log::warn(log::kExecutorTarget, "Partial failure on '{}' (continuing): {}", expected, fill_error);
      emit(ProgressStatus::Skipped, pos_, fmt::format("Partial failure: {}", fill_error));
      record_.fill_result(pos_, failed, false);
      incomplete_.pressed_on_in_part(
          IncompleteScreen{
              .charity_index = position_,
              .charity_name = charity_.charity_name,
              .screen_index = pos_,
              .screen_name = expected,
              .error = fill_error,
          },
          screens_.size());
      return {Next::Continue, {}};
    }
    record_.fill_result(pos_, failed, true);
    if (race_retry_ && race_position_ == pos_) {
      std::string error = fmt::format("Action failed on '{}' after race-retry: {} {}", expected, fill_error,
                                      driver::heading_diagnostics(driver_));
      emit(ProgressStatus::Failed, pos_, error);
      return {Next::CharityFailed, std::move(error)};
    }
    log::warn(log::kExecutorTarget,
              "Screen raced past us on '{}' \u2014 now on '{}'. Retrying outer loop to resync.", expected, heading);
    emit(ProgressStatus::Skipped, pos_, fmt::format("Screen raced past: {}", fill_error));
    race_retry_ = true;
    race_position_ = pos_;
    return {Next::Restart, {}};
  }

  // A screen that ends in a click gets up to two more presses while its heading
  // stays. A heading that cannot be read presses nothing: the screen was filled
  // whole, and the wait for the next screen reads the heading again and decides.
  void page_advance_retry(const guide::Screen& screen) {
    if (screen.actions.empty() || screen.actions.back().type != guide::ActionType::Click) {
      return;
    }
    const std::string label = screen.actions.back().target.value_or(std::string());
    platform::os().sleep(Timings::kBeforeAdvanceCheck);
    auto heading = driver::current_heading(driver_);
    for (int attempt = 1; attempt <= 2 && heading && headings_match(*heading, screen.screen_name); ++attempt) {
      log::warn(log::kExecutorTarget, "Page didn't advance after click on '{}', retry {}/2", screen.screen_name,
                attempt);
      (void)driver::activate(driver_);
      if (auto snapshot = driver::get_whole_elements(driver_)) {
        driver::InputGuard guard(driver_);
        (void)driver::click_button(*snapshot, label, guard);
      }
      platform::os().sleep(Timings::kAfterAdvanceRetry);
      heading = driver::current_heading(driver_);
    }
  }

  const WindowsDriver& driver_;
  ProgressSink& progress_;
  const std::atomic<bool>& stop_;
  const guide::Charity& charity_;
  std::span<const guide::Screen> screens_;
  std::uint64_t position_;
  std::uint64_t total_;
  IncompleteRecord& incomplete_;
  ScreenRecord record_;

  std::size_t pos_ = 0;
  std::size_t done_ = 0;
  std::vector<std::size_t> skipped_;
  std::optional<std::size_t> previous_;  // the last screen completed
  bool race_retry_ = false;
  std::size_t race_position_ = 0;
};

}  // namespace

ExecutionResult run_guide(const guide::Guide& guide, const Selection& selection, const std::atomic<bool>& stop,
                          ProgressSink& progress, const std::optional<ProgramPaths>& paths) {
  WindowsDriver driver;
  if (auto connected = driver::connect(driver); !connected) {
    ExecutionResult result;
    result.error = std::move(connected.error().text);
    return result;
  }
  (void)driver::activate(driver);

  std::vector<std::uint64_t> order;
  if (selection) {
    order = *selection;
  } else {
    order.reserve(guide.charities.size());
    for (std::uint64_t i = 0; i < guide.charities.size(); ++i) {
      order.push_back(i);
    }
  }
  const std::uint64_t total = order.size();
  std::uint64_t failed = 0;
  IncompleteRecord incomplete(driver, paths, total);
  std::uint64_t& succeeded = incomplete.succeeded;

  for (std::uint64_t p = 0; p < total; ++p) {
    const std::uint64_t index = order[p];
    if (index >= guide.charities.size()) {
      throw IndexOutOfBounds(guide.charities.size(), index);
    }
    const guide::Charity& charity = guide.charities[index];
    if (stop.load()) {
      const std::string context = fmt::format(
          "Automation stopped by user between charities.\nCharity index: {} of {}\nLast charity: {}\nSucceeded so "
          "far: {}",
          p, total, charity.charity_name, succeeded);
      return ExecutionResult{
          .succeeded = succeeded,
          .failed = failed,
          .total = total,
          .error = std::string(kStoppedByUser),
          .debug_bundle_dir = incomplete.bundle_or(capture_failure_bundle(driver, paths, kStoppedByUser, context)),
          .incomplete_screens = incomplete.take_screens(),
      };
    }
    CharityRun charity_run(driver, progress, stop, charity, p, incomplete);
    auto outcome = charity_run.run();
    std::vector<IncompleteScreen> left_incomplete = charity_run.incomplete_screens();
    const bool whole = left_incomplete.empty();
    incomplete.charity_ended(std::move(left_incomplete), charity.screens.size(), !outcome);
    if (outcome) {
      // A charity with a screen shown and not filled whole is counted in neither.
      if (whole) {
        ++succeeded;
      }
      continue;
    }
    ++failed;
    const std::string context = fmt::format("Failure in charity {} of {} ({}).\nSucceeded before failure: {}\nFailed: {}",
                                            p + 1, total, charity.charity_name, succeeded, failed);
    std::optional<std::string> bundle = capture_failure_bundle(driver, paths, outcome.error(), context);
    return ExecutionResult{
        .succeeded = succeeded,
        .failed = failed,
        .total = total,
        .error = std::move(outcome.error()),
        .debug_bundle_dir = incomplete.bundle_or(std::move(bundle)),
        .incomplete_screens = incomplete.take_screens(),
    };
  }
  ExecutionResult result;
  result.succeeded = succeeded;
  result.total = total;
  result.debug_bundle_dir = incomplete.bundle_or(std::nullopt);
  result.incomplete_screens = incomplete.take_screens();
  return result;
}

AutomationTask::AutomationTask(guide::Guide guide, Selection selection, std::shared_ptr<ProgressSink> progress,
                               std::optional<ProgramPaths> paths)
    : guide_(std::move(guide)), selection_(std::move(selection)), progress_(std::move(progress)),
      paths_(std::move(paths)) {}

ExecutionResult AutomationTask::operator()() {
  // Taken out of the task so that they are let go of when the run ends, whichever way.
  std::optional<guide::Guide> guide = std::exchange(guide_, std::nullopt);
  Selection selection = std::exchange(selection_, std::nullopt);
  std::shared_ptr<ProgressSink> progress = std::move(progress_);
  if (!guide || !progress) {
    throw std::logic_error("automation task run twice");
  }
  return run_guide(*guide, selection, STOP_REQUESTED, *progress, paths_);
}

AutomationTask automation_task(guide::Guide guide, Selection selection, std::shared_ptr<ProgressSink> progress,
                               std::optional<ProgramPaths> paths) {
  return AutomationTask(std::move(guide), std::move(selection), std::move(progress), std::move(paths));
}

}  // namespace tally::executor
