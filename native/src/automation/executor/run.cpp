#include "automation/executor/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <expected>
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

// A failed heading read counts as the empty heading.
std::string read_heading(const WindowsDriver& driver) {
  auto heading = driver::current_heading(driver);
  return heading ? std::move(*heading) : std::string();
}

enum class Next { Restart, Continue, CharitySucceeded, CharityFailed };

struct Step {
  Next next;
  std::string error;  // for CharityFailed
};

// What a run keeps of the screens pressed on past a failed fill: each of them, and
// the bundle written at the first.
class IncompleteRecord {
 public:
  IncompleteRecord(const WindowsDriver& driver, const std::optional<ProgramPaths>& paths, std::uint64_t total)
      : driver_(driver), paths_(paths), total_(total) {}

  std::uint64_t total() const { return total_; }
  // The run's count so far, for the bundle's context.
  std::uint64_t succeeded = 0;

  // Called while the screen still shows, before it is pressed on.
  void add(IncompleteScreen screen, std::size_t screen_count) {
    if (screens_.empty()) {
      const std::string context =
          fmt::format("Partial failure in charity {} of {} ({}).\nScreen {} of {}: {}\nSucceeded so far: {}",
                      screen.charity_index + 1, total_, screen.charity_name, screen.screen_index + 1, screen_count,
                      screen.screen_name, succeeded);
      bundle_ = capture_failure_bundle(driver_, paths_, screen.error, context);
    }
    screens_.push_back(std::move(screen));
  }

  std::vector<IncompleteScreen> take_screens() { return std::move(screens_); }
  // The bundle of what ended the run, else the one of its first incomplete screen.
  std::optional<std::string> bundle_or(std::optional<std::string> ending) {
    return ending ? std::move(ending) : std::move(bundle_);
  }

 private:
  const WindowsDriver& driver_;
  const std::optional<ProgramPaths>& paths_;
  std::uint64_t total_;
  std::vector<IncompleteScreen> screens_;
  std::optional<std::string> bundle_;
};

// One charity's walk through its screens.
class CharityRun {
 public:
  CharityRun(const WindowsDriver& driver, ProgressSink& progress, const std::atomic<bool>& stop,
             const guide::Charity& charity, std::uint64_t position, IncompleteRecord& incomplete)
      : driver_(driver), progress_(progress), stop_(stop), charity_(charity), screens_(charity.screens),
        position_(position), total_(incomplete.total()), incomplete_(incomplete) {}

  // Whether a screen of this charity was pressed on past a failed fill.
  bool entered_in_part() const { return entered_in_part_; }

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
      if (!wait_for_screen(driver_, screen.screen_name, screens_, Timings::kScreenTimeoutSeconds)) {
        std::string heading = read_heading(driver_);
        if (!headings_match(heading, screen.screen_name)) {
          Step step = missing_screen(std::move(heading));
          if (step.next == Next::Restart) {
            continue;
          }
          if (step.next == Next::CharitySucceeded) {
            return {};
          }
          return std::unexpected(std::move(step.error));
        }
      }
      if (auto filled = fill_expected_screen(screen); !filled) {
        Step step = fill_error(filled.error());
        if (step.next == Next::Restart) {
          continue;
        }
        if (step.next == Next::CharityFailed) {
          return std::unexpected(std::move(step.error));
        }
      }
      page_advance_retry(screen);
      emit(ProgressStatus::Completed, pos_, std::nullopt);
      previous_screen_ = screen.screen_name;
      ++done_;
      ++pos_;
      race_retry_ = false;
    }
  }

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

  // The rules for a screen whose heading did not appear, tried in order.
  Step missing_screen(std::string heading) {
    const std::string& expected = expected_name();

    // Still on the previous screen: press Continue (or Done) once more.
    if (previous_screen_ && !heading.empty() && pos_ != 0 && headings_match(heading, *previous_screen_)) {
      log::warn(log::kExecutorTarget, "TT still on previous screen '{}' \u2014 retrying Continue before skip-ahead",
                *previous_screen_);
      (void)driver::activate(driver_);
      if (auto snapshot = driver::get_elements(driver_)) {
        driver::InputGuard guard(driver_);
        if (!driver::click_button(*snapshot, "Continue", guard)) {
          (void)driver::click_button(*snapshot, "Done", guard);
        }
      }
      platform::os().sleep(Timings::kAfterStuckRetry);
      if (wait_for_screen(driver_, expected, screens_, Timings::kScreenTimeoutSeconds)) {
        log::info(log::kExecutorTarget, "Recovered \u2014 TT advanced to '{}'", expected);
        return {Next::Restart, {}};
      }
      heading = read_heading(driver_);
      log::warn(log::kExecutorTarget,
                "Stuck-on-previous retry didn't recover \u2014 heading now '{}', falling through to skip-ahead",
                heading);
      if (headings_match(heading, expected)) {
        return {Next::Restart, {}};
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
      const std::string after_wait = read_heading(driver_);
      log::info(log::kExecutorTarget, "Skip-ahead: after 3s wait, heading='{}', expected='{}'", after_wait, expected);
      if (headings_match(after_wait, expected)) {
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
      if (auto filled = driver::fill_screen(driver_, screens_[i].actions); filled) {
        emit(ProgressStatus::Completed, i, std::nullopt);
        std::erase(skipped_, i);
        platform::os().sleep(Timings::kAfterRecoveredScreen);
        return {Next::Restart, {}};
      } else {
        log::warn(log::kExecutorTarget, "Recovery of skipped screen '{}' failed: {}", screens_[i].screen_name,
                  filled.error().text);
      }
      break;
    }

    if (is_optional_screen(expected)) {
      log::info(log::kExecutorTarget, "Skipping optional screen: '{}'", expected);
      emit(ProgressStatus::Skipped, pos_, std::nullopt);
      ++pos_;
      return {Next::Restart, {}};
    }

    // Back on the charity list after at least one screen: the charity is entered.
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

  struct FillFailure {
    std::string error;
    std::string heading;  // read right after the failed fill
  };

  // Fills the expected screen; a fill that fails while the screen is still shown is
  // tried once more, which its steps make safe (a typed field is replaced, a box
  // already in its state is left, a list is set again). The second fill makes no
  // pre-check: the first may have typed every field and failed before a list or a box.
  std::expected<void, FillFailure> fill_expected_screen(const guide::Screen& screen) {
    auto filled = driver::fill_screen(driver_, screen.actions);
    if (filled) {
      return {};
    }
    std::string heading = read_heading(driver_);
    if (!headings_match(heading, screen.screen_name)) {
      return std::unexpected(FillFailure{std::move(filled.error().text), std::move(heading)});
    }
    platform::os().sleep(Timings::kBeforeFillRetry);
    auto again = driver::fill_screen(driver_, screen.actions);
    if (again) {
      log::warn(log::kExecutorTarget, "Fill failed on '{}', the second fill got through: {}", screen.screen_name,
                filled.error().text);
      return {};
    }
    return std::unexpected(FillFailure{std::move(again.error().text), read_heading(driver_)});
  }

  // `fill_screen` failed on the expected screen, after a second try if it was still
  // shown.
  Step fill_error(const FillFailure& failure) {
    const std::string& expected = expected_name();
    const std::string& fill_error = failure.error;
    const std::string& heading = failure.heading;
    if (headings_match(heading, expected)) {
      log::warn(log::kExecutorTarget, "Partial failure on '{}' (continuing): {}", expected, fill_error);
      emit(ProgressStatus::Skipped, pos_, fmt::format("Partial failure: {}", fill_error));
      entered_in_part_ = true;
      incomplete_.add(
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

  // A screen that ends in a click gets up to two more presses while its heading stays.
  void page_advance_retry(const guide::Screen& screen) {
    if (screen.actions.empty() || screen.actions.back().type != guide::ActionType::Click) {
      return;
    }
    const std::string label = screen.actions.back().target.value_or(std::string());
    platform::os().sleep(Timings::kBeforeAdvanceCheck);
    std::string heading = read_heading(driver_);
    for (int attempt = 1; attempt <= 2 && headings_match(heading, screen.screen_name); ++attempt) {
      log::warn(log::kExecutorTarget, "Page didn't advance after click on '{}', retry {}/2", screen.screen_name,
                attempt);
      (void)driver::activate(driver_);
      if (auto snapshot = driver::get_elements(driver_)) {
        driver::InputGuard guard(driver_);
        (void)driver::click_button(*snapshot, label, guard);
      }
      platform::os().sleep(Timings::kAfterAdvanceRetry);
      heading = read_heading(driver_);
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

  std::size_t pos_ = 0;
  bool entered_in_part_ = false;
  std::size_t done_ = 0;
  std::vector<std::size_t> skipped_;
  std::optional<std::string> previous_screen_;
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
    if (outcome) {
      // A charity with a screen entered only in part is counted in neither.
      if (!charity_run.entered_in_part()) {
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
