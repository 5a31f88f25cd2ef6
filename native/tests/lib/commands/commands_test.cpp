#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "automation/executor/run.h"
#include "commands_test_support.h"
#include "files/files.h"
#include "files/passable.h"
#include "json/value.h"
#include "json/writer.h"
#include "lib/commands/commands.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tally::commands {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using test_support::LogCapture;
using test_support::read_file_text;
using test_support::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::json_text;
using testing_support::RecordingTransport;
using testing_support::sample_guide_text;

// Members are initialised in declaration order, so folder_ exists before paths_ derives the
// program paths from it, and the transport and runtime outlive nothing they are handed to within a
// test.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() { testing_support::put_standins_on_path(); }

  // Every test begins from the default scenario; start can be called again from a test to replace
  // it.
  void SetUp() override { start(sim::default_scenario()); }

  // Replaces the simulated desktop. The ScopedDesktop is built from *desktop_, so it is dropped
  // first, before desktop_ is reassigned.
  void start(sim::Scenario scenario) {
    installed_.reset();
    // The executable sits in the temporary folder, so the program folder the commands derive is
    // folder_ itself; the UIA dump and debug-bundles/ land there and are checked there.
    scenario.executable_path = folder_.path() / "tally-desk.exe";
    desktop_ = std::make_unique<sim::Desktop>(std::move(scenario));
    installed_ = std::make_unique<sim::ScopedDesktop>(*desktop_);
  }

  // Waits for the runtime first so that no run task still uses the desktop or the transport when
  // the desktop scope is dropped.
  void TearDown() override {
    runtime_.wait_idle();
    installed_.reset();
    // The flag is global, so a stop left set here would be seen by the next test's first run.
    executor::STOP_REQUESTED.store(false);
  }

  // Sends one call and waits for its answer.
  Answer call(std::string name, std::string_view args_json = "{}") {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    const CallId id = next_id_++;
    handle_command(CommandCall{id, std::move(name), std::move(*args)}, transport_, runtime_, paths_);
    return transport_->wait_for(id);
  }

  fs::path program_folder() const { return folder_.path(); }

  TempDir folder_{"tally-commands-test"};
  // A test sets this to nullopt to model a program whose folder cannot be determined.
  std::optional<ProgramPaths> paths_ = program_paths_in(folder_.path());
  LogCapture log_;
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  TaskRuntime runtime_;
  std::unique_ptr<sim::Desktop> desktop_;
  std::unique_ptr<sim::ScopedDesktop> installed_;
  CallId next_id_ = 1;
};

// Expected answers: a success carries the JSON text of the result, a rejection carries the message
// text, and the two compare by value.
Answer ok(std::string json) { return Answer(std::move(json)); }
Answer err(std::string text) { return Answer(std::unexpect, std::move(text)); }

// ---- Dispatch and the shell's own rejections -----------------------------------

TEST_F(CommandsTest, NamesAreMatchedWholeAndByteForByte) {
  // Names are case-sensitive and not trimmed: the trailing blank is kept in the message, giving
  // two spaces before "not found".
  EXPECT_EQ(call("Read_file", R"({"path":"x"})"), err("Command Read_file not found"));
  EXPECT_EQ(call("read_file ", R"({"path":"x"})"), err("Command read_file  not found"));
  // An empty name is reported too, leaving two spaces between "Command" and "not found".
  EXPECT_EQ(call(""), err("Command  not found"));
  // invoke_handler reports an unknown name by returning false and sends nothing, so id 99 stays
  // unanswered.
  EXPECT_FALSE(invoke_handler(CommandCall{99, "get_platform2", json::Value(json::Object{})}, transport_, runtime_, paths_));
  EXPECT_FALSE(transport_->answered(99));
}

// Each case is checked for its exact message: the key named, the type seen and the type expected.
TEST_F(CommandsTest, MissingAndMistypedArgumentsAreRejectedBeforeTheBody) {
  struct Case {
    std::string command;
    std::string args;
    std::string expected;
  };
  // For package_debug_bundle the first missing key, guideJson, is reported even though
  // metadataJson has the wrong type; for selectedCharities each element must be a non-negative
  // integer and the whole value a sequence.
  const Case cases[] = {
      {"read_file", "{}", "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", R"({"path":5})",
       "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"},
      {"parse_guide", R"({"json":null})",
       "invalid args `json` for command `parse_guide`: invalid type: null, expected a string"},
      {"show_in_folder", R"({"path":["a"]})",
       "invalid args `path` for command `show_in_folder`: invalid type: sequence, expected a string"},
      // Keys are read in order: the first fault is reported.
      {"package_debug_bundle", R"({"bundleDir":"","frontendLogJson":"[]","metadataJson":1})",
       "invalid args `guideJson` for command `package_debug_bundle`: command package_debug_bundle missing "
       "required key guideJson"},
      {"package_debug_bundle", R"({"bundleDir":true})",
       "invalid args `bundleDir` for command `package_debug_bundle`: invalid type: boolean `true`, expected a "
       "string"},
      {"run_automation", R"({"selectedCharities":[0]})",
       "invalid args `json` for command `run_automation`: command run_automation missing required key json"},
      {"run_automation", R"({"json":"{}","selectedCharities":[0,-1]})",
       "invalid args `selectedCharities` for command `run_automation`: invalid value: integer `-1`, expected u64"},
      {"run_automation", R"({"json":"{}","selectedCharities":[1.5]})",
       "invalid args `selectedCharities` for command `run_automation`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"run_automation", R"({"json":"{}","selectedCharities":["1"]})",
       "invalid args `selectedCharities` for command `run_automation`: invalid type: string \"1\", expected u64"},
      {"run_automation", R"({"json":"{}","selectedCharities":3})",
       "invalid args `selectedCharities` for command `run_automation`: invalid type: integer `3`, expected a "
       "sequence"},
  };
  // A run that started would clear a pending stop, so a stop still set afterwards shows that no
  // command body ran.
  executor::STOP_REQUESTED.store(true);
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), err(c.expected)) << c.command << " " << c.args;
  }
  // Nothing ran: no run cleared the pending stop, no event, no bundle folder.
  EXPECT_TRUE(executor::STOP_REQUESTED.load());
  EXPECT_TRUE(transport_->events().empty());
  EXPECT_FALSE(fs::exists(program_folder() / "debug-bundles"));
}

// The second argument set holds a path of the wrong type and unknown keys; these commands answer
// the same whatever they are given.
TEST_F(CommandsTest, FixedAnswersIgnoreTheirArguments) {
  for (std::string_view args : {"{}", R"({"x":[1,{"y":null}],"path":3})"}) {
    EXPECT_EQ(call("get_platform", args), ok("\"windows\""));
    EXPECT_EQ(call("check_permission", args), ok("true"));
    EXPECT_EQ(call("request_permission", args), ok("true"));
    EXPECT_EQ(call("open_accessibility_settings", args), ok("null"));
  }
}

// ---- read_file and parse_guide -------------------------------------------------

TEST_F(CommandsTest, ReadFileAnswersTheContentAsStored) {
  // The name holds non-ASCII text, blanks and quotes; the content holds a byte order mark, CRLF, a
  // tab and trailing blanks, all of which come back unchanged, the mark included.
  const fs::path path = folder_.path() / "guide \u00e9 'x'.json";
  const std::string content = "\xEF\xBB\xBF{\"a\":\r\n\t\"\u2019\"}  \n";
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(call("read_file", R"({"path":)" + json_text(path.string()) + "}"), ok(json_text(content)));

  const fs::path empty = folder_.path() / "empty.json";
  // An empty file is not an error: its content is the empty JSON string.
  std::ofstream(empty, std::ios::binary).flush();
  EXPECT_EQ(call("read_file", R"({"path":)" + json_text(empty.string()) + "}"), ok("\"\""));
}

TEST_F(CommandsTest, ReadFileFailures) {
  const fs::path invalid = folder_.path() / "latin1.json";
  // A lone 0xE9 byte ends the file in the middle of a multi-byte sequence, so the read is refused
  // rather than returned.
  std::ofstream(invalid, std::ios::binary) << "caf\xE9";
  EXPECT_EQ(call("read_file", R"({"path":)" + json_text(invalid.string()) + "}"),
            err("Cannot read file: stream did not contain valid UTF-8"));
  // A missing file and a directory give the system's message with its error number appended.
  EXPECT_EQ(call("read_file", R"({"path":)" + json_text((folder_.path() / "missing.json").string()) + "}"),
            err("Cannot read file: No such file or directory (os error 2)"));
  EXPECT_EQ(call("read_file", R"({"path":)" + json_text(folder_.path().string()) + "}"),
            err("Cannot read file: Is a directory (os error 21)"));
}

TEST_F(CommandsTest, ParseGuideAnswersTheNormalisedGuide) {
  // The positional form is a seven-element array in field order. It comes back in named form: the
  // integer 100 becomes 100.0 for totalValue, and the absent notes become null.
  const std::string positional =
      R"(["1", 2024, "now", 1, 1, 100, [["Red Cross", null, [["Start here", [["click", null, null, "Go"]]]]]]])";
  EXPECT_EQ(call("parse_guide", R"({"json":)" + json_text(positional) + "}"),
            ok(R"({"version":"1","year":2024,"generatedAt":"now","totalCharities":1,"totalScreens":1,)"
               R"("totalValue":100.0,"charities":[{"charityName":"Red Cross","charityId":null,"screens":[)"
               R"({"screenName":"Start here","actions":[{"type":"click","fieldLabel":null,"value":null,)"
               R"("target":"Go"}],"notes":null}]}]})"));
  // An empty string and an object lacking version both fail, with the parser's position in the
  // message.
  EXPECT_EQ(call("parse_guide", R"({"json":""})"), err("Invalid guide JSON: EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(call("parse_guide", R"({"json":"{}"})"),
            err("Invalid guide JSON: missing field `version` at line 1 column 2"));
}

// ---- The tax program: check_turbotax and dump_uia_tree ------------------------

TEST_F(CommandsTest, CheckTurbotaxNeverRejects) {
  // While the program runs the answer is true; once it is closed it is false, never an error.
  EXPECT_EQ(call("check_turbotax"), ok("true"));
  // The check leaves no automation object alive.
  EXPECT_EQ(desktop_->live_objects().automations, 0u);
  desktop_->close_program();
  EXPECT_EQ(call("check_turbotax"), ok("false"));
}

TEST_F(CommandsTest, DumpUiaTreeWritesTheDumpIntoTheProgramFolder) {
  const std::string path = (program_folder() / "tt-uia-dump.txt").string();
  // The answer is a JSON string giving the element count and the dump's full path, which is
  // program_folder()/tt-uia-dump.txt.
  Answer first = call("dump_uia_tree");
  ASSERT_TRUE(first.has_value()) << first.error();
  auto text = json::parse(*first);
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(text->as_string(), testing::MatchesRegex("Dumped [0-9]+ elements to .*\nPath: .*"));
  EXPECT_THAT(text->as_string(), testing::EndsWith(" elements to " + path + "\nPath: " + path));
  EXPECT_THAT(read_file_text(path), StartsWith("=== TT UIA Tree Dump ===\n"));
  // Every object the dump created has been released by the time the answer arrives.
  EXPECT_EQ(desktop_->live_objects().total(), 0u);

  desktop_->close_program();
  // The old dump is removed so that the check below shows no file is written when the program is
  // not running.
  fs::remove(path);
  EXPECT_EQ(call("dump_uia_tree"), err("TurboTax Desktop is not running"));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(CommandsTest, DumpUiaTreeWithoutAProgramFolder) {
  // Without program paths the call is refused before any automation object is created.
  paths_ = std::nullopt;
  EXPECT_EQ(call("dump_uia_tree"), err("Cannot determine dump file path"));
  EXPECT_EQ(desktop_->live_objects().automations, 0u);
}

// ---- stop_automation and run_automation ----------------------------------------

TEST_F(CommandsTest, StopAutomationSetsTheFlagAndLogs) {
  // Stopping twice is accepted and logs each time; the flag simply stays set.
  EXPECT_EQ(call("stop_automation"), ok("null"));
  EXPECT_EQ(call("stop_automation"), ok("null"));
  EXPECT_TRUE(executor::STOP_REQUESTED.load());
  EXPECT_THAT(log_.lines("tally_desk_lib"),
              ElementsAre("INFO Automation stop requested", "INFO Automation stop requested"));
}

// The stop is sent first, and the run still succeeds 3 of 3, so starting a run clears a stop made
// before it.
TEST_F(CommandsTest, RunAutomationRunsTheSampleGuideAndForgetsAnEarlierStop) {
  EXPECT_EQ(call("stop_automation"), ok("null"));
  Answer result = call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + "}");
  EXPECT_EQ(result, ok(R"({"succeeded":3,"failed":0,"total":3,"error":null,"debugBundleDir":null,"incompleteScreens":[]})"));
  const std::vector<std::string> events = transport_->events();
  // The sample guide has 4, 7 and 4 screens (see the selection test), 15 in all, and each screen
  // sends a starting and a completed event, giving 30.
  ASSERT_EQ(events.size(), 2u * 15u);
  EXPECT_EQ(events.front(),
            R"({"charityIndex":0,"charityName":"American Red Cross","screenIndex":0,)"
            R"("screenName":"Let's enter your charities one at a time","totalCharities":3,"totalScreens":4,)"
            R"("status":"starting","message":"Starting with American Red Cross"})");
  EXPECT_THAT(events.back(), HasSubstr(R"("charityIndex":2,"charityName":"Habitat for Humanity","screenIndex":3,)"));
  EXPECT_THAT(events.back(), HasSubstr(R"("status":"completed","message":null})"));
  // Every event went out before the answer.
  EXPECT_EQ(transport_->order().back(), "answer 2");
}

TEST_F(CommandsTest, UndeliveredEventsDoNotChangeTheRun) {
  // With every event refused, the run's counts are unchanged and all 30 events are still recorded
  // as sent.
  transport_->refuse_events = true;
  Answer result = call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + "}");
  EXPECT_EQ(result, ok(R"({"succeeded":3,"failed":0,"total":3,"error":null,"debugBundleDir":null,"incompleteScreens":[]})"));
  EXPECT_EQ(transport_->events().size(), 2u * 15u);
}

TEST_F(CommandsTest, RunAutomationWithASelection) {
  // The selection both picks and orders: guide index 1 runs first and is reported as charityIndex
  // 0, then guide index 0 as charityIndex 1. That is 7 + 4 screens, 22 events.
  Answer result =
      call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + R"(,"selectedCharities":[1,0]})");
  EXPECT_EQ(result, ok(R"({"succeeded":2,"failed":0,"total":2,"error":null,"debugBundleDir":null,"incompleteScreens":[]})"));
  const std::vector<std::string> events = transport_->events();
  ASSERT_EQ(events.size(), 2u * (7u + 4u));
  EXPECT_THAT(events.front(), HasSubstr(R"("charityIndex":0,"charityName":"Goodwill Industries")"));
  EXPECT_THAT(events.back(), HasSubstr(R"("charityIndex":1,"charityName":"American Red Cross")"));

  // An empty selection runs nothing; it is not read as "all charities".
  Answer none = call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + R"(,"selectedCharities":[]})");
  EXPECT_EQ(none, ok(R"({"succeeded":0,"failed":0,"total":0,"error":null,"debugBundleDir":null,"incompleteScreens":[]})"));
}

TEST_F(CommandsTest, RunAutomationRejectsAnInvalidGuideAndKeepsAPendingStop) {
  // selectedCharities null is accepted as absent, and the guide "[]" is rejected before any run is
  // taken, so the pending stop survives.
  executor::STOP_REQUESTED.store(true);
  EXPECT_EQ(call("run_automation", R"({"json":"[]","selectedCharities":null})"),
            err("Invalid guide JSON: invalid length 0, expected struct Guide with 7 elements at line 1 column 2"));
  EXPECT_TRUE(executor::STOP_REQUESTED.load());
  // With an invalid selection the argument error is reported rather than the guide error, so
  // arguments are decoded before the guide is parsed.
  EXPECT_EQ(call("run_automation", R"({"json":"[]","selectedCharities":[-1]})"),
            err("invalid args `selectedCharities` for command `run_automation`: invalid value: integer `-1`, "
                "expected u64"));
  EXPECT_TRUE(executor::STOP_REQUESTED.load());
}

TEST_F(CommandsTest, ASecondRunDuringARunIsRefusedAndLeavesTheFirstRunsStopInPlace) {
  // When the first screen completes, this sends a stop (id 1000) and then a second run (id 1001)
  // from inside the event callback. The answered(1000) check makes it fire only once.
  transport_->on_event = [this](const std::string& payload) {
    if (payload.find(R"("status":"completed")") != std::string::npos && !transport_->answered(1000)) {
      handle_command(CommandCall{1000, "stop_automation", json::Value(json::Object{})}, transport_, runtime_, paths_);
      auto again = json::parse(R"({"json":)" + json_text(sample_guide_text()) + "}");
      handle_command(CommandCall{1001, "run_automation", std::move(*again)}, transport_, runtime_, paths_);
    }
  };
  Answer result = call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + "}");
  // The second run is refused and does not clear the stop, so the first run ends after its first
  // screen: one failed charity of 3.
  EXPECT_EQ(transport_->wait_for(1001), err("A run is already in progress"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_THAT(*result, HasSubstr(R"("failed":1,"total":3,"error":"Automation stopped by user")"));
  // The first run's events only: its first screen, then nothing.
  EXPECT_EQ(transport_->events().size(), 2u);
  // With the callback gone, a new run is taken, so the slot was given back when the first run
  // ended.
  transport_->on_event = nullptr;
  EXPECT_THAT(call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + "}"),
              testing::Optional(StartsWith(R"({"succeeded":)")));
}

// Both causes of a failed thread start are checked: each gives its std::error_code message, keeps
// the pending stop and sends no event.
TEST_F(CommandsTest, ARunWhoseThreadCannotStartIsRefusedAndGivesBackTheSlotAndAPendingStop) {
  using Cause = ThreadStartFailureForTesting::Cause;
  const std::string run = R"({"json":)" + json_text(sample_guide_text()) + "}";
  for (const auto& [cause, reason] : {std::pair{Cause::NoThreadLeft, std::errc::resource_unavailable_try_again},
                                      std::pair{Cause::NoMemoryLeft, std::errc::not_enough_memory}}) {
    executor::STOP_REQUESTED.store(true);
    const std::size_t events_before = transport_->events().size();
    {
      // The failure lasts only for this scope; the call after it runs normally.
      ThreadStartFailureForTesting failing(cause);
      EXPECT_EQ(call("run_automation", run),
                err("Cannot start the automation thread: " + std::make_error_code(reason).message()));
    }
    EXPECT_TRUE(executor::STOP_REQUESTED.load());
    EXPECT_EQ(transport_->events().size(), events_before);
    // The next call is taken: it forgets the stop and runs to its end.
    EXPECT_EQ(call("run_automation", run),
              ok(R"({"succeeded":3,"failed":0,"total":3,"error":null,"debugBundleDir":null,"incompleteScreens":[]})"));
  }
}

TEST_F(CommandsTest, AStopMadeRightAfterTheRunWasTakenStopsIt) {
  auto args = json::parse(R"({"json":)" + json_text(sample_guide_text()) + "}");
  // The run is sent without waiting and the stop follows at once, so the stop lands after the run
  // was taken. Unlike a stop made before the call, this one is kept: nothing succeeds or fails and
  // no event is sent.
  handle_command(CommandCall{1, "run_automation", std::move(*args)}, transport_, runtime_, paths_);
  stop_automation();
  Answer result = transport_->wait_for(1);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_THAT(*result, StartsWith(R"({"succeeded":0,"failed":0,"total":3,"error":"Automation stopped by user")"));
  EXPECT_TRUE(transport_->events().empty());
}

// Index 2 runs its 4 screens (8 events). Index 7 is outside the 3 charities, and the worker's
// failure becomes the whole answer as an error rather than a result with counts.
TEST_F(CommandsTest, RunAutomationReportsAnIndexOutsideTheGuideAsAFailedWorker) {
  // The run task is task 1, its worker task 2.
  Answer result =
      call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + R"(,"selectedCharities":[2,7]})");
  EXPECT_EQ(result, err("Automation thread failed: task 2 panicked with message \"index out of bounds: the len is 3 "
                        "but the index is 7\""));
  // The charity before the bad index ran; nothing was written for the bad one.
  EXPECT_EQ(transport_->events().size(), 2u * 4u);
  // The failure writes no debug bundle.
  EXPECT_FALSE(fs::exists(program_folder() / "debug-bundles"));
}

TEST_F(CommandsTest, AStopDuringARunStillResolvesWithTheResult) {
  // Each completed event sends a stop; the run still answers with its result rather than an error.
  transport_->on_event = [this](const std::string& payload) {
    if (payload.find(R"("status":"completed")") != std::string::npos) {
      handle_command(CommandCall{1000, "stop_automation", json::Value(json::Object{})}, transport_, runtime_, paths_);
    }
  };
  Answer result = call("run_automation", R"({"json":)" + json_text(sample_guide_text()) + "}");
  ASSERT_TRUE(result.has_value()) << result.error();
  auto value = json::parse(*result);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->find("error")->as_string(), "Automation stopped by user");
  EXPECT_EQ(value->find("failed")->as_number().pos, 1u);
  // A stopped run's result names a debug bundle folder.
  EXPECT_TRUE(value->find("debugBundleDir")->is_string());
  // The stop command itself is answered with null.
  EXPECT_EQ(transport_->wait_for(1000), ok("null"));
}

// ---- package_debug_bundle ------------------------------------------------------

class PackageTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ::setenv("TALLY_STANDIN_POWERSHELL_LOG", (folder_.path() / "powershell.log").c_str(), 1);
    ::unsetenv("TALLY_STANDIN_POWERSHELL_EXIT");
  }
  // The full-disk fault is removed before the base TearDown waits for the runtime, so nothing left
  // behind writes under it.
  void TearDown() override {
    full_disk_.reset();
    ::unsetenv("TALLY_STANDIN_POWERSHELL_LOG");
    ::unsetenv("TALLY_STANDIN_POWERSHELL_EXIT");
    ::unsetenv("TALLY_STANDIN_POWERSHELL_FULL_DISK");
    CommandsTest::TearDown();
  }

  // Set by emplace in a fault row and removed by reset; each holds the fault only while engaged.
  std::optional<files::FullDiskForTesting> full_disk_;

  // Sends the arguments in the order bundleDir, frontendLogJson, guideJson, metadataJson,
  // destZipPath, with small defaults for the three texts.
  Answer package(const std::string& bundle_dir, const std::string& dest, std::string frontend = "[]",
                 std::string guide = "{}", std::string metadata = "{\n  \"a\": 1\n}") {
    return call("package_debug_bundle", "{\"bundleDir\":" + json_text(bundle_dir) + ",\"frontendLogJson\":" +
                                            json_text(frontend) + ",\"guideJson\":" + json_text(guide) +
                                            ",\"metadataJson\":" + json_text(metadata) +
                                            ",\"destZipPath\":" + json_text(dest) + "}");
  }

  // What the powershell stand-in received: its arguments, then BUNDLE_DIR and DEST_ZIP.
  std::vector<std::string> powershell_calls() const {
    return testing_support::nul_records(read_file_text(folder_.path() / "powershell.log"));
  }

  // The name that PowerShell is to write the zip to: beside the destination, the
  // destination's name with a suffix of its own, ending in ".zip" (Compress-Archive
  // refuses another extension). Empty when it is not such a name.
  static std::string partial_suffix(const std::string& dest_zip, const std::string& partial) {
    // With dest "/t/b.zip", "/t/b.zip.1.tmp.zip" gives ".1.tmp.zip". A name not starting with
    // "/t/b.zip." or not ending in ".tmp.zip" gives empty.
    if (!partial.starts_with(dest_zip + ".") || !partial.ends_with(".tmp.zip")) return {};
    const std::string suffix = partial.substr(dest_zip.size());
    // A suffix holding '/' would put the file in another folder, so it does not count as beside
    // the destination.
    return suffix.find('/') == std::string::npos ? suffix : std::string();
  }

  // Names in a folder that are left-over temporary files.
  static std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Both kinds of temporary name are caught: plain ".tmp" files and partial zips ending
      // ".tmp.zip".
      if (name.ends_with(".tmp") || name.ends_with(".tmp.zip")) names.push_back(name);
    }
    return names;
  }

  // The entry names of a zip, as unzip lists them, sorted.
  static std::vector<std::string> zip_entries(const fs::path& zip) {
    // Runs "unzip -Z1" with its output sent into a pipe. The child's copy of the read end is
    // closed so the child does not hold it open.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = "unzip";
    std::string option = "-Z1";
    std::string archive = zip.string();
    char* argv[] = {program.data(), option.data(), archive.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      listing.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    // Only a started child is reaped.
    if (spawned == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::vector<std::string> entries;
    std::istringstream lines(listing);
    for (std::string entry; std::getline(lines, entry);) {
      entries.push_back(entry);
    }
    // Sorted so that checks do not depend on the order of entries inside the archive.
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

// With an empty bundleDir a folder debug-bundles/manual-<seconds> is made, the seconds being the
// simulated wall clock in nanoseconds divided by 1,000,000,000.
TEST_F(PackageTest, ManualFolderIsFilledZippedAndKept) {
  std::ofstream(program_folder() / "tally-desk.log", std::ios::binary) << "[INFO] tally_desk_lib: Logging to x\n";
  const fs::path zip = folder_.path() / "out" / "new" / "bundle.zip";
  // The frontend log need not be JSON; it is stored as given.
  const std::string frontend = "not json at all \u2019\n";
  EXPECT_EQ(package("", zip.string(), frontend), ok(json_text(zip.string())));

  const std::int64_t seconds = desktop_->wall_clock_since_epoch().count() / 1'000'000'000;
  const fs::path manual = program_folder() / "debug-bundles" / ("manual-" + std::to_string(seconds));
  ASSERT_TRUE(fs::is_directory(manual));
  EXPECT_EQ(read_file_text(manual / "frontend-log.json"), frontend);
  EXPECT_EQ(read_file_text(manual / "guide.json"), "{}");
  EXPECT_EQ(read_file_text(manual / "metadata.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(read_file_text(manual / "tally-desk.log"), "[INFO] tally_desk_lib: Logging to x\n");
  EXPECT_THAT(zip_entries(zip), ElementsAre("frontend-log.json", "guide.json", "metadata.json", "tally-desk.log"));
  const std::vector<std::string> received = powershell_calls();
  // Five arguments, then BUNDLE_DIR (the manual folder), then DEST_ZIP, which is a temporary name
  // beside the destination and not the destination itself.
  ASSERT_EQ(received.size(), 7u);
  EXPECT_THAT(std::vector(received.begin(), received.begin() + 6),
              ElementsAre("-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                          "Compress-Archive -Path (Join-Path $env:BUNDLE_DIR '*') -DestinationPath $env:DEST_ZIP "
                          "-Force",
                          manual.string()));
  EXPECT_NE(partial_suffix(zip.string(), received[6]), "") << received[6];
  // The temporary zip was moved into place, and nothing was logged.
  EXPECT_THAT(temporaries_in(zip.parent_path()), ElementsAre());
  EXPECT_THAT(temporaries_in(manual), ElementsAre());
  EXPECT_TRUE(log_.lines("tally_desk_lib").empty());
}

TEST_F(PackageTest, ManualFolderBefore1970AndWithoutALogFile) {
  // Five seconds before the epoch gives a negative count, and the folder is then named plain
  // "manual".
  desktop_->set_wall_clock(std::chrono::seconds(-5));
  const fs::path zip = folder_.path() / "b.zip";
  EXPECT_EQ(package("", zip.string()), ok(json_text(zip.string())));
  // Without a tally-desk.log in the program folder the zip simply lacks it, and no warning is
  // logged.
  EXPECT_THAT(zip_entries(zip), ElementsAre("frontend-log.json", "guide.json", "metadata.json"));
  EXPECT_TRUE(fs::is_directory(program_folder() / "debug-bundles" / "manual"));
  EXPECT_TRUE(log_.lines("tally_desk_lib").empty());
}

// Files already in the bundle folder are kept and zipped with the new ones, and the earlier zip is
// replaced, not added to.
TEST_F(PackageTest, AFailureBundleKeepsItsFilesAndAnOldZipIsReplaced) {
  const fs::path bundle = folder_.path() / "debug-bundles" / "1739199601";
  fs::create_directories(bundle);
  for (const char* name : {"uia-tree.txt", "heading-diagnostics.txt", "error.txt"}) {
    std::ofstream(bundle / name) << name;
  }
  const fs::path zip = folder_.path() / "bundle.zip";
  std::ofstream(zip) << "an old zip";
  std::ofstream(program_folder() / "tally-desk.log") << "log\n";
  EXPECT_EQ(package(bundle.string(), zip.string()), ok(json_text(zip.string())));
  EXPECT_THAT(zip_entries(zip), ElementsAre("error.txt", "frontend-log.json", "guide.json", "heading-diagnostics.txt",
                                            "metadata.json", "tally-desk.log", "uia-tree.txt"));
  EXPECT_EQ(read_file_text(bundle / "error.txt"), "error.txt");
}

TEST_F(PackageTest, PathsReachPowershellUnchanged) {
  // Blanks, both quote kinds, shell-like $ forms and non-ASCII text. The command text is the same
  // fixed string whatever the paths, and the paths reach PowerShell through the environment.
  const std::string odd = "dir with blanks 'single' \"double\" $HOME $(x) \u00e9\u00df\u2019";
  const fs::path bundle = folder_.path() / odd / "bundle";
  const fs::path zip = folder_.path() / (odd + " zip") / (odd + ".zip");
  EXPECT_EQ(package(bundle.string(), zip.string()), ok(json_text(zip.string())));
  const std::vector<std::string> received = powershell_calls();
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(received[4],
            "Compress-Archive -Path (Join-Path $env:BUNDLE_DIR '*') -DestinationPath $env:DEST_ZIP -Force");
  EXPECT_EQ(received[5], bundle.string());
  EXPECT_NE(partial_suffix(zip.string(), received[6]), "") << received[6];
  EXPECT_THAT(zip_entries(zip), ElementsAre("frontend-log.json", "guide.json", "metadata.json"));
}

TEST_F(PackageTest, ARelativeZipPathIsLeftToPowershell) {
  const fs::path previous = fs::current_path();
  // The zip path is resolved against the working directory at call time; the directory is restored
  // right after the call, before any check.
  fs::current_path(folder_.path());
  Answer answer = package((folder_.path() / "b").string(), "bare name.zip");
  fs::current_path(previous);
  // The answer is the relative name as given, not an absolute path.
  EXPECT_EQ(answer, ok("\"bare name.zip\""));
  EXPECT_NE(partial_suffix("bare name.zip", powershell_calls().back()), "") << powershell_calls().back();
  EXPECT_TRUE(fs::exists(folder_.path() / "bare name.zip"));
  EXPECT_THAT(temporaries_in(folder_.path()), ElementsAre());
}

// A destination without an extension, or with another one, is still the zip's
// name: Compress-Archive only ever sees the temporary name, which ends in ".zip".
TEST_F(PackageTest, TheZipTakesTheDestinationsNameWhateverItsExtension) {
  // "bundle", "bundle.txt" and "bundle.ZIP" each become the zip's own name.
  for (const char* name : {"bundle", "bundle.txt", "bundle.ZIP"}) {
    SCOPED_TRACE(name);
    const fs::path zip = folder_.path() / name;
    EXPECT_EQ(package((folder_.path() / "b").string(), zip.string()), ok(json_text(zip.string())));
    EXPECT_THAT(zip_entries(zip), ElementsAre("frontend-log.json", "guide.json", "metadata.json"));
  }
  // No ".zip" is appended to a name without that extension.
  EXPECT_FALSE(fs::exists(folder_.path() / "bundle.zip"));
}

TEST_F(PackageTest, Rejections) {
  const fs::path file = folder_.path() / "a file";
  std::ofstream(file) << "x";
  // A file given as bundleDir is not refused up front; the first write into it fails.
  EXPECT_EQ(package(file.string(), (folder_.path() / "z.zip").string()),
            err("Cannot write frontend-log.json: Not a directory (os error 20)"));
  // A path below a file cannot be created as a folder.
  EXPECT_EQ(package((file / "sub").string(), (folder_.path() / "z.zip").string()),
            err("Cannot create bundle dir '" + (file / "sub").string() + "': Not a directory (os error 20)"));
  // The destination's parent lies under a file; the bundle is already written by then and
  // PowerShell is never started.
  EXPECT_EQ(package((folder_.path() / "b").string(), (file / "z.zip").string()),
            err("Cannot create destination dir: Not a directory (os error 20)"));
  // The bundle was written before the destination failed.
  EXPECT_TRUE(fs::exists(folder_.path() / "b" / "metadata.json"));
  EXPECT_FALSE(fs::exists(folder_.path() / "powershell.log"));

  paths_ = std::nullopt;
  // With no program paths, a manual bundle has no base folder to go in.
  EXPECT_EQ(package("", (folder_.path() / "z.zip").string()), err("Cannot determine debug-bundles base dir"));
}

TEST_F(PackageTest, PowershellFailures) {
  const fs::path zip = folder_.path() / "z.zip";
  std::ofstream(zip) << "an old zip";
  ::setenv("TALLY_STANDIN_POWERSHELL_EXIT", "1", 1);
  EXPECT_EQ(package((folder_.path() / "b").string(), zip.string()),
            err("PowerShell Compress-Archive failed (exit: exit code: 1)"));
  ::unsetenv("TALLY_STANDIN_POWERSHELL_EXIT");
  EXPECT_EQ(read_file_text(zip), "an old zip");

  // A failed process start with error number 2 is reported as a failure to run powershell.
  desktop_->inject_fault(sim::Fault::once("CreateProcess", 2));
  EXPECT_EQ(package((folder_.path() / "b").string(), zip.string()),
            err("Failed to run powershell: No such file or directory (os error 2)"));

  // Codes up to 0x7fffffff are shown in decimal; 0xC0000005 has the high bit set and is shown in
  // hex.
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(0x7fffffffu), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
}

// What a fault leaves: the bundle's files and the zip whole (their earlier content,
// or none), no temporary file, the rejection or Warn line of the fault, and a later
// call that works once the fault is gone.
TEST_F(PackageTest, FaultsLeaveWholeFilesAndLaterCallsWork) {
  const fs::path bundle = folder_.path() / "bundle";
  const fs::path zip = folder_.path() / "out" / "bundle.zip";
  // 200 bytes, more than the 100-byte limit of the full-disk row allows.
  const std::string big_guide(200, 'g');
  struct Row {
    const char* what;
    std::function<void()> fault;  // sets the fault up
    Answer answer;
    std::vector<std::string> warnings;
    std::string guide;  // "guide.json" afterwards, unless it is a FIFO
  };
  const std::string guide_path = (bundle / "guide.json").string();
  // Each row gives the fault, the answer expected, the Warn lines expected, and what guide.json
  // should hold afterwards.
  const Row rows[] = {
      // The guide does not fit after the page's log.
      {"a full disk while the bundle's files are written",
       [&] { full_disk_.emplace(bundle, 100); },
       err("Cannot write guide.json: No space left on device (os error 28)"),
       {},
       "{\"old\": true}"},
      {"a zip that does not fit",
       [&] { ::setenv("TALLY_STANDIN_POWERSHELL_FULL_DISK", "1", 1); },
       err("PowerShell Compress-Archive failed (exit: exit code: 1)"),
       {},
       big_guide},
      {"a folder at the zip's path",
       [&] {
         // The zip is swapped for a folder of the same name, so moving the finished zip into place
         // fails.
         fs::remove(zip);
         fs::create_directories(zip);
       },
       err("Cannot write zip file '" + zip.string() + "': Is a directory (os error 21)"),
       {},
       big_guide},
      // Opening a FIFO without a reader for writing would block the command.
      {"a FIFO in the bundle's place of a file",
       [&] {
         // A FIFO stands where guide.json goes; it is skipped with a warning, and the call still
         // succeeds.
         fs::remove(bundle / "guide.json");
         ::mkfifo((bundle / "guide.json").c_str(), 0600);
       },
       ok(json_text(zip.string())),
       {"package_debug_bundle: " + guide_path + " skipped: not a regular file, so it is left as it is"},
       ""},
      {"a FIFO in the bundle's place of the log's copy",
       [&] {
         // The same for the log's copy: a FIFO there makes the snapshot fail, as a warning only.
         fs::remove(bundle / "tally-desk.log");
         ::mkfifo((bundle / "tally-desk.log").c_str(), 0600);
       },
       ok(json_text(zip.string())),
       {"package_debug_bundle: log snapshot failed: not a regular file, so it is left as it is"},
       big_guide},
  };
  // A log in the program folder, so every zip also holds tally-desk.log.
  std::ofstream(program_folder() / "tally-desk.log") << "log\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A bundle and a zip from an earlier call.
    ASSERT_EQ(package(bundle.string(), zip.string(), "[1]", "{\"old\": true}"), ok(json_text(zip.string())));
    const std::vector<std::string> old_entries = zip_entries(zip);
    log_.clear();

    row.fault();
    EXPECT_EQ(package(bundle.string(), zip.string(), "[2]", big_guide), row.answer);
    EXPECT_EQ(log_.messages(log::Level::Warn), row.warnings);
    const bool answered = row.answer.has_value();
    // A FIFO is not read, since opening it would block.
    if (!fs::is_fifo(bundle / "guide.json")) {
      EXPECT_EQ(read_file_text(bundle / "guide.json"), row.guide);
    }
    // On a rejection an existing zip must still be the earlier one, whole; after the folder row
    // the path is a folder, and the check is skipped.
    if (fs::is_regular_file(zip) && !answered) {
      EXPECT_EQ(zip_entries(zip), old_entries);  // the earlier zip, whole
    }
    EXPECT_THAT(temporaries_in(bundle), ElementsAre());
    EXPECT_THAT(temporaries_in(zip.parent_path()), ElementsAre());

    // Once the fault is gone, a later call works.
    full_disk_.reset();
    ::unsetenv("TALLY_STANDIN_POWERSHELL_FULL_DISK");
    // A FIFO left by the fault is still there, then removed so the next call can write regular
    // files.
    if (fs::is_fifo(bundle / "guide.json") || fs::is_fifo(bundle / "tally-desk.log")) {
      EXPECT_TRUE(fs::is_fifo(bundle / "guide.json") || fs::is_fifo(bundle / "tally-desk.log"));  // left as it was
      fs::remove(bundle / "guide.json");
      fs::remove(bundle / "tally-desk.log");
    }
    // remove_all also clears the folder that one row leaves at the zip's path.
    fs::remove_all(zip);
    EXPECT_EQ(package(bundle.string(), zip.string(), "[3]", "{}"), ok(json_text(zip.string())));
    EXPECT_EQ(read_file_text(bundle / "frontend-log.json"), "[3]");
    EXPECT_THAT(zip_entries(zip), ElementsAre("frontend-log.json", "guide.json", "metadata.json", "tally-desk.log"));
    // The bundle is removed so that the next row begins from a fresh one.
    fs::remove_all(bundle);
  }
}

TEST_F(PackageTest, LogSnapshotFailureIsOnlyAWarning) {
  // A folder in place of the log file cannot be copied.
  fs::create_directories(program_folder() / "tally-desk.log");
  const fs::path zip = folder_.path() / "z.zip";
  EXPECT_EQ(package((folder_.path() / "b").string(), zip.string()), ok(json_text(zip.string())));
  ASSERT_EQ(log_.lines("tally_desk_lib").size(), 1u);
  EXPECT_THAT(log_.lines("tally_desk_lib")[0], StartsWith("WARN package_debug_bundle: log snapshot failed: "));
}

// ---- show_in_folder -------------------------------------------------------------

TEST_F(CommandsTest, ShowInFolderStartsExplorerWithTheQuotedPathAfterSelect) {
  // A FIFO: reading it waits for the stand-in without any polling.
  const fs::path fifo = folder_.path() / "explorer.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("TALLY_STANDIN_EXPLORER_LOG", fifo.c_str(), 1);
  // Backslashes, an apostrophe, a comma, $PATH and non-ASCII text, naming a file that does not
  // exist; the path is passed on without being checked.
  const std::string path = "C:\\Users\\O'Brien, Jo $PATH \u00e9\\does not exist.zip";
  EXPECT_EQ(call("show_in_folder", R"({"path":)" + json_text(path) + "}"), ok("null"));
  const std::string received = read_file_text(fifo);
  ::unsetenv("TALLY_STANDIN_EXPLORER_LOG");
  // Explorer gets one argument: /select, followed by the path in double quotes.
  EXPECT_THAT(testing_support::nul_records(received), ElementsAre("/select,\"" + path + "\""));
}

TEST_F(CommandsTest, ShowInFolderReportsAFailedStart) {
  // A failed start with error number 13 comes back as the command's error.
  desktop_->inject_fault(sim::Fault::once("CreateProcess", 13));
  EXPECT_EQ(call("show_in_folder", R"({"path":"x"})"), err("Failed to open Explorer: Permission denied (os error 13)"));
}

// ---- Paths the system cannot take as they stand ----------------------------------

TEST_F(PackageTest, PathsHoldingANulAreRefusedBeforeAnythingIsTouched) {
  const std::string why = "the path holds a NUL character, which cannot be passed to the system";
  const fs::path root = folder_.path();
  std::ofstream(root / "other.txt") << "not the file named";
  // Each path has text after an embedded NUL; the std::string(ptr, len) form keeps it. Passed on
  // as is, the system would see only the part before the NUL, such as other.txt, which exists.
  const std::string cut_file = (root / "other.txt").string() + std::string("\0.json", 6);
  const std::string cut_zip = (root / "a.zip").string() + std::string("\0/etc/passwd", 12);
  const std::string cut_dir = (root / "bdir").string() + std::string("\0tail", 5);
  const std::string cut_dest = (root / "out" / "out.zip").string() + std::string("\0.txt", 5);

  EXPECT_EQ(call("read_file", R"({"path":)" + json_text(cut_file) + "}"), err("Cannot read file: " + why));
  EXPECT_EQ(call("show_in_folder", R"({"path":)" + json_text(cut_zip) + "}"), err("Failed to open Explorer: " + why));
  EXPECT_EQ(package(cut_dir, (root / "z.zip").string()), err("Cannot create bundle dir '" + cut_dir + "': " + why));
  EXPECT_EQ(package((root / "b").string(), cut_dest), err("Cannot create destination dir: " + why));
  // With an empty bundleDir the destination is still checked first, so no manual folder is made
  // either.
  EXPECT_EQ(package("", cut_dest), err("Cannot create destination dir: " + why));

  // Nothing was made, written or started on the way.
  EXPECT_FALSE(fs::exists(root / "bdir"));
  EXPECT_FALSE(fs::exists(root / "b"));
  EXPECT_FALSE(fs::exists(root / "out"));
  EXPECT_FALSE(fs::exists(root / "debug-bundles"));
  EXPECT_FALSE(fs::exists(root / "powershell.log"));
  // No process was started for any of these calls.
  EXPECT_THAT(desktop_->trace_calls(), testing::Not(testing::Contains("CreateProcess")));
}

TEST_F(CommandsTest, AChildThatCannotBePassedAsGivenIsNeverStarted) {
  // Whatever builds the child, the platform refuses it before CreateProcess.
  platform::ChildProcess child{.program = "explorer", .arguments = {std::string("/select,a\0b", 12)},
                               .added_environment = {}};
  // The check is in the platform layer itself, so it holds for any caller that builds a
  // ChildProcess, not just the commands.
  EXPECT_EQ(platform::os().spawn_detached(child).error(),
            files::make_error_code(files::Unpassable::kNulInProcessText));
  child.arguments = {"ok"};
  // A NUL in an added environment value is refused the same way by run_process.
  child.added_environment = {{"DEST_ZIP", std::string("z\0", 2)}};
  EXPECT_EQ(platform::os().run_process(child).error(), files::make_error_code(files::Unpassable::kNulInProcessText));
  child.added_environment = {};
  // The raw argument text is checked too.
  child.raw_arguments = std::string("/select,\"a\0b\"", 12);
  EXPECT_EQ(platform::os().spawn_detached(child).error(),
            files::make_error_code(files::Unpassable::kNulInProcessText));
  EXPECT_THAT(desktop_->trace_calls(), testing::Not(testing::Contains("CreateProcess")));
}

}  // namespace
}  // namespace tally::commands
