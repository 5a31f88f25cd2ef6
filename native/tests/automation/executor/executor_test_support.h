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
#include "json/value.h"

namespace tally::executor::testing_support {

// ---- Guides ------------------------------------------------------------------

inline guide::Action type_action(std::string label, std::string value) {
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
  g.total_charities = charities.size();
  g.charities = std::move(charities);
  return g;
}

// ---- Events ------------------------------------------------------------------

// "{charityIndex}:{status}({screenIndex})", then " {message}" when there is one; the
// heading diagnostics that end a failure text are shown as "[diag]".
inline std::string summarize_event(std::string_view payload_json) {
  auto value = json::parse(payload_json);
  if (!value) {
    return "unparsable: " + std::string(payload_json);
  }
  auto field = [&](std::string_view key) -> const json::Value& { return *value->find(key); };
  std::string out = std::to_string(field("charityIndex").as_number().pos) + ":" + field("status").as_string() + "(" +
                    std::to_string(field("screenIndex").as_number().pos) + ")";
  if (const json::Value& message = field("message"); !message.is_null()) {
    std::string text = message.as_string();
    if (auto diag = text.find("[diag: "); diag != std::string::npos) {
      text = text.substr(0, diag) + "[diag]";
    }
    out += " " + text;
  }
  return out;
}

class RecordingSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    std::string summary = summarize_event(payload_json);
    {
      std::lock_guard lock(mutex_);
      names_.emplace_back(event);
      payloads_.emplace_back(payload_json);
      summaries_.push_back(summary);
    }
    if (on_event) {
      on_event(summary);
    }
    if (refuse) {
      return std::unexpected(std::string("no page is listening"));
    }
    return {};
  }
  std::vector<std::string> summaries() const {
    std::lock_guard lock(mutex_);
    return summaries_;
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

  // Called after every event with its summary (for example to request a stop).
  std::function<void(const std::string&)> on_event;
  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> payloads_;
  std::vector<std::string> summaries_;
};

}  // namespace tally::executor::testing_support
