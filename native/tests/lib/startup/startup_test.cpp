// The start-up through the fake backend: the log file, the assembled application
// answering the page, and the fatal failures with their exit code and texts.
#include "lib/startup/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <limits>
#include <stdexcept>

#include "lib/log/log.h"
#include "shell/app_context.h"
#include "shell/generated.h"
#include "shell/testing/fake_backend.h"
#include "support/temp_dir.h"

namespace tally::startup {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeBackend;
using shell::testing::FakeState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test starts without a logger (start installs one) and gets the old one back.
class Startup : public ::testing::Test {
 protected:
  Startup() : previous_(log::replace_for_testing(nullptr)) {}
  ~Startup() override { log::replace_for_testing(std::move(previous_)); }

  StartupEnvironment environment(const std::optional<fs::path>& executable) {
    StartupEnvironment env;
    env.executable_path = executable;
    env.backend_factory = shell::testing::fake_backend_factory(state);
    env.assets = shell::generated::asset_table();
    env.build_config = &shell::build_app_context_thread;
    env.write_error = [this](std::string_view text) { errors += text; };
    env.exit_process = [this](int code) { exited_with = code; };
    return env;
  }

  // What the page is answered for each message, sent once the event loop runs.
  void page_will_send(std::vector<std::string> messages) {
    state->on_run = [this, messages = std::move(messages)](FakeBackend& backend) {
      for (const std::string& message : messages) {
        backend.page_sends(message);
      }
      backend.pump();
      answers = state->page_messages();
    };
  }

  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::string errors;
  std::optional<int> exited_with;
  std::vector<std::string> answers;
  test_support::TempDir folder{"tally-startup"};

 private:
  std::unique_ptr<log::Logger> previous_;
};

TEST_F(Startup, EmptiesTheLogAndRunsTheWindowUntilItCloses) {
  const fs::path log_file = folder.path() / "tally-desk.log";
  {
    std::ofstream stale(log_file);
    stale << "a line of an earlier start\n";
  }
  state->exit_code = 0;
  page_will_send({R"({"id":1,"cmd":"get_platform","args":{}})", R"({"id":2,"cmd":"app.version","args":{}})",
                  R"({"id":3,"cmd":"clipboard.write_text","args":{"text":"x"}})",
                  R"({"id":4,"cmd":"dialog.open","args":{"title":"Open guide"}})",
                  R"({"id":5,"cmd":"opener.open_url","args":{"url":"ftp://x","with":null}})",
                  R"({"id":6,"cmd":"no_such_command","args":{}})"});
  state->next_open_path = "/tmp/guide.json";

  EXPECT_EQ(start(environment(folder.path() / "tally-desk")), 0);

  EXPECT_EQ(exited_with, 0);
  EXPECT_EQ(errors, "");
  EXPECT_THAT(answers, ElementsAre(R"({"id":1,"ok":"windows"})", R"({"id":2,"ok":"1.3.28"})",
                                   R"({"id":3,"err":"Command clipboard.write_text not allowed by ACL"})",
                                   R"({"id":4,"ok":"/tmp/guide.json"})",
                                   R"({"id":5,"err":"Not allowed to open url ftp://x"})",
                                   R"({"id":6,"err":"Command no_such_command not found"})"));
  ASSERT_TRUE(state->window);
  EXPECT_EQ(state->window->title, "Plenmark Tally Desk");
  EXPECT_EQ(state->window_icon_rgba.size(), 4096U);
  EXPECT_EQ(state->loaded_page, "index.html");
  ASSERT_TRUE(state->web_view);
  EXPECT_EQ(state->web_view->document_start_scripts.size(), 4U);
  const std::string log = test_support::read_file_text(log_file);
  EXPECT_THAT(log, StartsWith("[INFO] tally_desk_lib: Logging to \"" + log_file.string() + "\"\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("earlier start")));
}

TEST_F(Startup, AProgramFolderWithoutALogStillGivesAWorkingWindow) {
  const fs::path missing = folder.path() / "no-such-folder";
  page_will_send({R"({"id":1,"cmd":"check_permission","args":{}})"});
  EXPECT_EQ(start(environment(missing / "tally-desk")), 0);
  EXPECT_EQ(errors, "");
  EXPECT_THAT(answers, ElementsAre(R"({"id":1,"ok":true})"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Startup, NoExecutablePathStillGivesAWorkingWindow) {
  EXPECT_EQ(start(environment(std::nullopt)), 0);
  EXPECT_TRUE(state->ran);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(Startup, TheWindowsExitCodeIsTheProcesss) {
  state->exit_code = 3;
  EXPECT_EQ(start(environment(folder.path() / "tally-desk")), 3);
  EXPECT_EQ(exited_with, 3);
}

TEST_F(Startup, FatalFailuresEndWith101AndTheirTextOnStandardError) {
  struct Case {
    std::string name;
    std::function<void(StartupEnvironment&, FakeState&)> arrange;
    std::string errors;
  };
  const Case cases[] = {
      {"no display", [](StartupEnvironment&, FakeState& s) { s.initialize_error = "cannot open display :99"; },
       "error while running the application: cannot open display :99\n"},
      {"window", [](StartupEnvironment&, FakeState& s) { s.create_window_error = "no window"; },
       "error while running the application: no window\n"},
      {"configuration",
       [](StartupEnvironment& env, FakeState&) {
         env.build_config = [](const shell::AssetTable&) -> shell::AppConfig { throw std::runtime_error("out of memory"); };
       },
       "thread 'make-app-config' failed: out of memory\n"
       "the generated application configuration failed while it was being created\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::replace_for_testing(nullptr);
    state = std::make_shared<FakeState>();
    errors.clear();
    exited_with.reset();
    auto env = environment(folder.path() / "tally-desk");
    c.arrange(env, *state);
    EXPECT_EQ(start(std::move(env)), kFatalExitCode);
    EXPECT_EQ(errors, c.errors);
    EXPECT_FALSE(state->ran);
    EXPECT_FALSE(exited_with);
  }
}

TEST_F(Startup, AThreadThatCannotStartIsFatal) {
  auto env = environment(folder.path() / "tally-desk");
  env.startup_stack_size = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(start(std::move(env)), kFatalExitCode);
  EXPECT_THAT(errors, StartsWith("unable to create thread with 8MiB stack: "));
  EXPECT_THAT(errors, HasSubstr("(os error "));
  EXPECT_FALSE(state->ran);
}

TEST(StartupThread, IsNamedAndHasAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  const std::function<shell::AppConfig()> body = [&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return shell::AppConfig{};
  };
  auto outcome = run_startup_thread(kStartupThreadName, kStartupStackSize, body, [](std::string_view) {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(name, "make-app-config");
  EXPECT_GE(stack, 8U * 1024 * 1024);
  EXPECT_LT(stack, 9U * 1024 * 1024);
}

}  // namespace
}  // namespace tally::startup
