// The shell's dispatch of page messages over the fake backend: program commands to
// the handler, service calls through the grant test, answers and events in order.
#include "shell/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "lib/log/program_paths.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "json/writer.h"
#include "shell/services.h"
#include "shell/testing/fake_backend.h"
#include "support/temp_dir.h"

namespace tally::shell {
namespace {

using ::testing::ElementsAre;
using testing::FakeBackend;
using testing::FakeState;

constexpr std::string_view kAllowed[] = {"clipboard.read_text", "dialog.open", "dialog.save", "event.listen",
                                         "opener.open_url"};
constexpr std::string_view kWindows[] = {"main"};
constexpr std::string_view kScope[] = {"https://*", "mailto:*"};

AppConfig small_config() {
  AppConfig config;
  config.identifier = "test.app";
  config.package.name = "Test App";
  config.package.version_text = "1.2.3";
  WindowSettings window;
  window.label = "main";
  window.page = "index.html";
  config.windows.push_back(window);
  config.grants.windows.assign(std::begin(kWindows), std::end(kWindows));
  config.grants.allowed.assign(std::begin(kAllowed), std::end(kAllowed));
  config.grants.opener_url_scope.assign(std::begin(kScope), std::end(kScope));
  return config;
}

struct Harness {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::unique_ptr<App> app;
  std::vector<std::string> handled;

  explicit Harness(CommandHandler handler = {}) {
    Builder builder(testing::fake_backend_factory(state));
    builder.plugin("opener", make_opener_service())
        .plugin("dialog", make_dialog_service())
        .plugin("clipboard-manager", make_clipboard_service());
    if (!handler) {
      handler = [this](commands::CommandCall call, const std::shared_ptr<commands::Transport>& transport,
                       commands::TaskRuntime&) {
        if (call.name != "known") {
          return false;
        }
        handled.push_back(call.name);
        transport->answer(call.id, std::string("42"));
        return true;
      };
    }
    builder.invoke_handler(std::move(handler));
    auto built = std::move(builder).build(small_config());
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    app = std::move(*built);
  }
  FakeBackend& backend() { return static_cast<FakeBackend&>(app->backend()); }
  std::vector<std::string> exchange(std::string message) {
    const std::size_t before = state->page_messages().size();
    backend().page_sends(std::move(message));
    backend().pump();
    auto all = state->page_messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

TEST(ShellBuild, CreatesTheWindowAndWebViewAndLoadsThePage) {
  Harness h;
  ASSERT_TRUE(h.state->window);
  EXPECT_EQ(h.state->window->label, "main");
  ASSERT_TRUE(h.state->web_view);
  EXPECT_EQ(h.state->loaded_page, "index.html");
}

TEST(ShellBuild, BackendFailureIsTheBuildError) {
  auto state = std::make_shared<FakeState>();
  state->initialize_error = "cannot open display";
  auto built = Builder(testing::fake_backend_factory(state)).build(small_config());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "cannot open display");
}

TEST(ShellDispatch, AnswersEachKindOfCall) {
  Harness h;
  h.state->next_open_path = "/home/u/guide.json";
  h.state->clipboard = std::unexpected(std::string("no text"));
  struct Case {
    std::string message;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"known","args":{}})", R"({"id":1,"ok":42})"},
      {R"({"id":2,"cmd":"Known","args":{}})", R"({"id":2,"err":"Command Known not found"})"},
      {R"({"id":3,"cmd":"dialog.open","args":{"title":"Open","filters":[{"name":"Guide","extensions":["json"]}]}})",
       R"({"id":3,"ok":"/home/u/guide.json"})"},
      {R"({"id":4,"cmd":"clipboard.write_text","args":{"text":"x"}})",
       R"({"id":4,"err":"Command clipboard.write_text not allowed by ACL"})"},
      {R"({"id":5,"cmd":"clipboard.read_text"})", R"({"id":5,"err":"no text"})"},
      {R"({"id":6,"cmd":"opener.open_url","args":{"url":"file:///etc/passwd","with":null}})",
       R"({"id":6,"err":"Not allowed to open url file:///etc/passwd"})"},
      {R"({"id":7,"cmd":"opener.open_url","args":{"url":"https://example.org/terms","with":null}})",
       R"({"id":7,"ok":null})"},
      {R"({"id":8,"cmd":"event.listen","args":{"event":"automation-progress"}})", R"({"id":8,"ok":null})"},
      {R"({"id":9,"cmd":"dialog.open","args":{"title":3}})",
       R"({"id":9,"err":"invalid args `title` for command `dialog.open`: invalid type: integer `3`, expected a string"})"},
      {R"({"id":10,"cmd":"opener.open_url","args":{"url":"https://example.org","with":"firefox"}})",
       R"({"id":10,"err":"Not allowed to open url https://example.org with firefox"})"},
      {R"({"id":11,"cmd":"known","args":[]})",
       R"({"id":11,"err":"invalid request: `args`: invalid type: sequence, expected a map"})"},
      {R"({"id":12,"cmd":"known","args":null})",
       R"({"id":12,"err":"invalid request: `args`: invalid type: null, expected a map"})"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(h.exchange(c.message), ElementsAre(c.answer)) << c.message;
  }
  EXPECT_THAT(h.handled, ElementsAre("known"));
  EXPECT_THAT(h.state->opened_urls, ElementsAre("https://example.org/terms"));
  ASSERT_EQ(h.state->open_requests.size(), 1U);
  EXPECT_EQ(h.state->open_requests[0].title, "Open");
  ASSERT_EQ(h.state->open_requests[0].filters.size(), 1U);
  EXPECT_THAT(h.state->open_requests[0].filters[0].extensions, ElementsAre("json"));
}

// A dialog that fails is not a cancel: the page's call is rejected with the
// backend's text, while a cancel answers null.
TEST(ShellDispatch, FileDialogsAnswerAPathNullOrTheirFailure) {
  struct Case {
    const char* name;
    DialogOutcome outcome;
    std::string message;
    std::string answer;
  };
  const std::string failed = "Showing the file dialog failed: Unspecified error (0x80004005)";
  const Case cases[] = {
      {"open chosen", std::optional<std::string>("/home/u/guide.json"), R"({"id":1,"cmd":"dialog.open","args":{}})",
       R"({"id":1,"ok":"/home/u/guide.json"})"},
      {"open cancelled", std::nullopt, R"({"id":2,"cmd":"dialog.open","args":{}})", R"({"id":2,"ok":null})"},
      {"open failed", std::unexpected(failed), R"({"id":3,"cmd":"dialog.open","args":{}})",
       R"({"id":3,"err":")" + failed + R"("})"},
      {"save chosen", std::optional<std::string>("/home/u/b.zip"), R"({"id":4,"cmd":"dialog.save","args":{}})",
       R"({"id":4,"ok":"/home/u/b.zip"})"},
      {"save cancelled", std::nullopt, R"({"id":5,"cmd":"dialog.save","args":{}})", R"({"id":5,"ok":null})"},
      {"save failed", std::unexpected(failed), R"({"id":6,"cmd":"dialog.save","args":{}})",
       R"({"id":6,"err":")" + failed + R"("})"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.state->next_open_path = c.outcome;
    h.state->next_save_path = c.outcome;
    EXPECT_THAT(h.exchange(c.message), ElementsAre(c.answer)) << c.name;
  }
}

TEST(ShellDispatch, AnOpenDialogForSeveralFilesIsRefusedBeforeItShows) {
  Harness h;
  h.state->next_open_path = std::optional<std::string>("/home/u/guide.json");
  EXPECT_THAT(h.exchange(R"({"id":1,"cmd":"dialog.open","args":{"multiple":true}})"),
              ElementsAre(R"({"id":1,"err":"dialog.open: choosing several files at once is not supported"})"));
  EXPECT_TRUE(h.state->open_requests.empty());
  EXPECT_THAT(h.exchange(R"({"id":2,"cmd":"dialog.open","args":{"multiple":false,"defaultPath":"/home/u/g.json"}})"),
              ElementsAre(R"({"id":2,"ok":"/home/u/guide.json"})"));
  ASSERT_EQ(h.state->open_requests.size(), 1U);
  EXPECT_EQ(h.state->open_requests[0].default_path, "/home/u/g.json");
}

TEST(ShellDispatch, AMessageWithoutUsableIdIsDropped) {
  Harness h;
  EXPECT_TRUE(h.exchange("not json").empty());
  EXPECT_TRUE(h.exchange(R"({"cmd":"known"})").empty());
}

TEST(ShellDispatch, EventsFromAnotherThreadReachThePageInOrderBeforeTheAnswer) {
  Harness h([](commands::CommandCall call, const std::shared_ptr<commands::Transport>& transport,
               commands::TaskRuntime& runtime) {
    EXPECT_TRUE(runtime.spawn([id = call.id, transport](std::uint64_t) {
      for (int i = 0; i < 50; ++i) {
        (void)transport->emit("automation-progress", std::to_string(i));
      }
      transport->answer(id, std::string("\"done\""));
    }));
    return true;
  });
  h.backend().page_sends(R"({"id":7,"cmd":"run","args":{}})");
  ASSERT_TRUE(h.backend().pump_until_messages(51));
  const auto messages = h.state->page_messages();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(messages[static_cast<std::size_t>(i)],
              "{\"event\":\"automation-progress\",\"payload\":" + std::to_string(i) + "}");
  }
  EXPECT_EQ(messages.back(), R"({"id":7,"ok":"done"})");
}

TEST(ShellDispatch, WhatIsOwedToAnEarlierDocumentIsDropped) {
  std::shared_ptr<commands::Transport> held;
  std::uint64_t held_id = 0;
  Harness h([&](commands::CommandCall call, const std::shared_ptr<commands::Transport>& transport,
                commands::TaskRuntime&) {
    if (call.name == "later") {
      held = transport;
      held_id = call.id;
    } else {
      transport->answer(call.id, std::string("true"));
    }
    return true;
  });
  h.backend().new_document();
  h.backend().page_sends(R"({"id":1,"cmd":"later","args":{}})");
  (void)held->emit("automation-progress", "{}");
  h.backend().pump();
  EXPECT_EQ(h.state->page_messages().size(), 1U);
  // The page is reloaded and counts from 1 again; the old run's answer must not
  // resolve the new document's call 1.
  h.backend().new_document();
  (void)held->emit("automation-progress", "{}");
  held->answer(held_id, std::string("\"stale\""));
  EXPECT_THAT(h.exchange(R"({"id":1,"cmd":"now","args":{}})"), ElementsAre(R"({"id":1,"ok":true})"));
  h.backend().pump();
  EXPECT_EQ(h.state->page_messages().size(), 2U);
}

// The answers the commands gave, whether or not the page still took them.
class AnswersSeen {
 public:
  void add(commands::CallId id, commands::Answer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_[id] = std::move(answer);
    }
    changed_.notify_all();
  }
  // Waits for the call's answer and forgets it.
  commands::Answer take(commands::CallId id) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.contains(id); });
    commands::Answer answer = std::move(answers_[id]);
    answers_.erase(id);
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<commands::CallId, commands::Answer> answers_;
};

// Passes everything on to the shell's transport, which drops what is owed to an
// earlier document, and keeps a copy of the answers.
class AnswerTee final : public commands::Transport {
 public:
  AnswerTee(std::shared_ptr<commands::Transport> next, std::shared_ptr<AnswersSeen> seen)
      : next_(std::move(next)), seen_(std::move(seen)) {}
  void answer(commands::CallId id, commands::Answer answer) override {
    seen_->add(id, answer);
    next_->answer(id, std::move(answer));
  }
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    return next_->emit(event, payload_json);
  }

 private:
  std::shared_ptr<commands::Transport> next_;
  std::shared_ptr<AnswersSeen> seen_;
};

std::string sample_guide_json() {
  std::string out;
  json::write_string(out, test_support::read_file_text(std::filesystem::path(TALLY_SOURCE_DIR) /
                                                       "examples/sample-guide.json"));
  return out;
}

TEST(ShellRun, ANewDocumentStopsTheRunItsPageStartedAndNotTheNextOne) {
  test_support::TempDir folder{"tally-shell-test"};
  platform::sim::Scenario scenario = platform::sim::default_scenario();
  scenario.executable_path = folder.path() / "tally-desk.exe";
  platform::sim::Desktop desktop(std::move(scenario));
  platform::sim::ScopedDesktop installed(desktop);
  const std::optional<ProgramPaths> paths = program_paths_in(folder.path());
  auto seen = std::make_shared<AnswersSeen>();
  Harness h([&paths, seen](commands::CommandCall call, const std::shared_ptr<commands::Transport>& transport,
                           commands::TaskRuntime& runtime) {
    return commands::invoke_handler(std::move(call), std::make_shared<AnswerTee>(transport, seen), runtime, paths);
  });
  const std::string run = R"({"id":1,"cmd":"run_automation","args":{"json":)" + sample_guide_json() + "}}";

  h.backend().new_document();  // the first document: no run to stop
  h.backend().page_sends(run);
  h.backend().new_document();  // the page is reloaded while its run goes on
  const commands::Answer stopped = seen->take(1);
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_THAT(*stopped, ::testing::HasSubstr(R"("error":"Automation stopped by user")"));
  h.backend().pump();
  EXPECT_TRUE(h.state->page_messages().empty());  // nobody was left to take it

  // The new document's run starts afresh and runs to its end.
  h.backend().page_sends(run);
  ASSERT_TRUE(h.backend().pump_until_messages(2 * 15 + 1));
  EXPECT_EQ(h.state->page_messages().back(),
            R"({"id":1,"ok":{"succeeded":3,"failed":0,"total":3,"error":null,"debugBundleDir":null,"incompleteScreens":[]}})");
}

}  // namespace
}  // namespace tally::shell
