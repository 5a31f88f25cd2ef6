// Shared helpers of the run tests: guides built in code and a sink that records the
// progress events.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/executor/progress.h"
#include "guide/guide.h"

namespace tally::executor::testing_support {

// ---- Guides ------------------------------------------------------------------

inline guide::Action type_action(std::string label, std::string value) {
  // Only a Type action gets a label and a value here, and its last member stays empty.
  return guide::Action{guide::ActionType::Type, std::move(label), std::move(value), std::nullopt};
}
inline guide::Action click_action(std::optional<std::string> target) {
  return guide::Action{guide::ActionType::Click, std::nullopt, std::nullopt, std::move(target)};
}
inline guide::Action check_action(std::string target) {
  return guide::Action{guide::ActionType::Check, std::nullopt, std::nullopt, std::move(target)};
}
inline guide::Screen guide_screen(std::string name, std::vector<guide::Action> actions,
                                  std::optional<std::string> notes = std::nullopt) {
  return guide::Screen{std::move(name), std::move(actions), std::move(notes)};
}
inline guide::Charity guide_charity(std::string name, std::vector<guide::Screen> screens) {
  return guide::Charity{std::move(name), std::nullopt, std::move(screens)};
}
inline guide::Guide guide_of(std::vector<guide::Charity> charities) {
  guide::Guide g;
  g.version = "1";
  g.year = 2024;
  // The count is taken before the move, which leaves charities empty, so the count matches the
  // list.
  g.total_charities = charities.size();
  g.charities = std::move(charities);
  return g;
}

// ---- Events ------------------------------------------------------------------

inline std::string_view status_name(ProgressStatus status) {
  switch (status) {
    case ProgressStatus::Starting: return "starting";
    case ProgressStatus::Completed: return "completed";
    case ProgressStatus::Skipped: return "skipped";
    case ProgressStatus::Failed: return "failed";
  }
  // This is reached only for a value outside the enumerators, since every case returns.
  return "?";
}

// "{charityIndex}:{status}({screenIndex})", then " {message}" when there is one; the
// heading diagnostics that end a failure text are shown as "[diag]".
inline std::string summarize_event(const ProgressPayload& payload) {
  std::string out = std::to_string(payload.charity_index) + ":" + std::string(status_name(payload.status)) + "(" +
                    std::to_string(payload.screen_index) + ")";
  if (payload.message) {
    std::string text = *payload.message;
    // For example, charity 2 failing on screen 1 with "no button [diag: x]" is summarized as
    // "2:failed(1) no button [diag]". This keeps expectations independent of the diagnostic
    // details.
    if (auto diag = text.find("[diag: "); diag != std::string::npos) {
      text = text.substr(0, diag) + "[diag]";
    }
    out += " " + text;
  }
  return out;
}

class RecordingSink final : public ProgressSink {
 public:
  void progress(const ProgressPayload& payload) override {
    // The summary is built outside the lock, so only the two appends are serialized.
    std::string summary = summarize_event(payload);
    {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
      summaries_.push_back(summary);
    }
    // The callback runs after the lock is released. It can therefore call summaries() or clear()
    // without deadlocking on the non-recursive mutex.
    if (on_event) {
      on_event(summary);
    }
  }
  std::vector<std::string> summaries() const {
    std::lock_guard lock(mutex_);
    // This returns a copy, so the caller holds a snapshot while events may keep arriving from
    // other threads.
    return summaries_;
  }
  std::vector<ProgressPayload> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    payloads_.clear();
    summaries_.clear();
  }

  // Called after every event with its summary (for example to request a stop).
  std::function<void(const std::string&)> on_event;

 private:
  // The mutex is mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<ProgressPayload> payloads_;
  std::vector<std::string> summaries_;
};

}  // namespace tally::executor::testing_support
