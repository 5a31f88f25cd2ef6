// Shared helpers of the command tests: a transport that keeps every answer and
// event and lets a test wait for an answer, the stand-ins first on the PATH, and
// the texts that calls are made of.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "lib/commands/commands.h"
#include "support/temp_dir.h"

namespace tally::commands::testing_support {

class RecordingTransport final : public Transport {
 public:
  void answer(CallId id, Answer answer) override {
    {
      std::lock_guard lock(mutex_);
      answers_.emplace(id, std::move(answer));
      order_.push_back("answer " + std::to_string(id));
    }
    changed_.notify_all();
  }
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(payload_json);
      order_.push_back(std::string("event ") + std::string(event));
    }
    if (on_event) {
      on_event(std::string(payload_json));
    }
    if (refuse_events) {
      return std::unexpected(std::string("no page is listening"));
    }
    return {};
  }

  // Blocks until the call is answered (no time limit: a lost answer is a hang that
  // the test runner's timeout reports).
  Answer wait_for(CallId id) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.contains(id); });
    return answers_.at(id);
  }
  bool answered(CallId id) const {
    std::lock_guard lock(mutex_);
    return answers_.contains(id);
  }
  std::size_t answer_count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

  std::function<void(const std::string&)> on_event;
  bool refuse_events = false;  // every event is reported as not delivered

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<CallId, Answer> answers_;
  std::vector<std::string> events_;
  std::vector<std::string> order_;
};

// The stand-ins of powershell and explorer first on the PATH, once per process.
inline void put_standins_on_path() {
  static const bool done = [] {
    const char* path = std::getenv("PATH");
    std::string value = TALLY_STANDINS_DIR;
    if (path != nullptr && *path != '\0') {
      value += ":";
      value += path;
    }
    ::setenv("PATH", value.c_str(), 1);
    return true;
  }();
  (void)done;
}

// Splits the NUL-ended records a stand-in wrote.
inline std::vector<std::string> nul_records(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    out.push_back(bytes.substr(start, end - start));
  }
  return out;
}

// `text` as a JSON string, quotes included, for an argument of a call.
inline std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

inline std::string sample_guide_text() {
  return test_support::read_file_text(std::filesystem::path(TALLY_SOURCE_DIR) / "examples/sample-guide.json");
}

}  // namespace tally::commands::testing_support
