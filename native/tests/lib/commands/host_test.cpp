// The headless host: its line protocol over string streams, and the binary itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "commands_test_support.h"
#include "host.h"
#include "json/value.h"
#include "json/writer.h"
#include "lib/commands/messages.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "support/temp_dir.h"

namespace tally::host {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using test_support::read_file_text;
using test_support::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using commands::testing_support::json_text;

// Splits on '\n' with getline, so a last line with no newline still counts, a trailing newline
// adds no empty line, and a '\r' before the newline stays in the line; empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// Each test gets a fresh simulated desktop, built from the default scenario and installed through
// a ScopedDesktop; installed_ is declared after desktop_, so it is destroyed first and the desktop
// outlives its installation.
class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    commands::testing_support::put_standins_on_path();
    sim::Scenario scenario = sim::default_scenario();
    // The executable is placed in the test's folder, the same folder whose program paths
    // serve_lines hands to serve.
    scenario.executable_path = folder_.path() / "tally-desk.exe";
    desktop_ = std::make_unique<sim::Desktop>(std::move(scenario));
    installed_ = std::make_unique<sim::ScopedDesktop>(*desktop_);
  }

  // Runs serve synchronously until the input ends, then splits what it wrote; the desktop is not
  // reset between calls, so a second call meets the state the first left.
  std::vector<std::string> serve_lines(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    serve(in, out, program_paths_in(folder_.path()));
    return lines_of(out.str());
  }

  TempDir folder_{"tally-host-test"};
  std::unique_ptr<sim::Desktop> desktop_;
  std::unique_ptr<sim::ScopedDesktop> installed_;
};

// Sends one line for each of the twelve commands in a single input, then matches every answer by
// id and checks the events that came in between.
TEST_F(HostTest, ServesAllTwelveCommands) {
  const std::string guide = commands::testing_support::sample_guide_text();
  const fs::path guide_path = folder_.path() / "guide.json";
  std::ofstream(guide_path, std::ios::binary) << guide;
  const fs::path zip = folder_.path() / "zips" / "bundle.zip";
  const fs::path fifo = folder_.path() / "explorer.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("TALLY_STANDIN_EXPLORER_LOG", fifo.c_str(), 1);

  // Call 2 has no args member at all, so args may be left out; call 6 gives the guide as a
  // positional array instead of an object.
  const std::string input =
      R"({"id":1,"cmd":"check_permission","args":{}})" "\n"
      R"({"id":2,"cmd":"request_permission"})" "\n"
      R"({"id":3,"cmd":"open_accessibility_settings","args":{}})" "\n"
      R"({"id":4,"cmd":"get_platform","args":{}})" "\n"
      R"({"id":5,"cmd":"read_file","args":{"path":)" + json_text(guide_path.string()) + "}}\n" +
      R"({"id":6,"cmd":"parse_guide","args":{"json":"[\"1\",2024,\"now\",0,0,0.5,[]]"}})" "\n"
      R"({"id":7,"cmd":"check_turbotax","args":{}})" "\n"
      R"({"id":8,"cmd":"dump_uia_tree","args":{}})" "\n"
      R"({"id":9,"cmd":"stop_automation","args":{}})" "\n"
      R"({"id":10,"cmd":"run_automation","args":{"json":)" + json_text(guide) + "}}\n" +
      R"({"id":11,"cmd":"package_debug_bundle","args":{"bundleDir":"","frontendLogJson":"[]","guideJson":"{}",)"
      R"("metadataJson":"{}","destZipPath":)" + json_text(zip.string()) + "}}\n" +
      R"({"id":12,"cmd":"show_in_folder","args":{"path":)" + json_text(zip.string()) + "}}\n";
  // All twelve calls are answered before this returns, because serve returns only after the input
  // ends and any run it started has answered.
  const std::vector<std::string> out = serve_lines(input);
  const std::string explorer = read_file_text(fifo);
  ::unsetenv("TALLY_STANDIN_EXPLORER_LOG");

  // Lines with an id member are answers and are keyed by the id's number text; lines without one
  // are events.
  std::map<std::string, std::string> answers;  // id -> the whole line
  std::vector<std::string> events;
  // Index of the run's answer in the output, used below to check that no event of the run follows
  // it.
  std::size_t run_answer_line = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto line = json::parse(out[i]);
    ASSERT_TRUE(line.has_value()) << out[i];
    if (const json::Value* id = line->find("id")) {
      answers[id->number_text()] = out[i];
      if (id->number_text() == "10") {
        run_answer_line = i;
      }
    } else {
      // Every line without an id must be a progress event of the run, which is the only command
      // here that emits events.
      EXPECT_THAT(out[i], StartsWith(R"({"event":"automation-progress","payload":{"charityIndex":)"));
      events.push_back(out[i]);
    }
  }
  // Twelve distinct ids: each call was answered exactly once, whether it succeeded or failed.
  ASSERT_EQ(answers.size(), 12u);
  EXPECT_EQ(answers["1"], R"({"id":1,"ok":true})");
  EXPECT_EQ(answers["2"], R"({"id":2,"ok":true})");
  // Commands with nothing to return answer ok with null rather than leaving ok out.
  EXPECT_EQ(answers["3"], R"({"id":3,"ok":null})");
  EXPECT_EQ(answers["4"], R"({"id":4,"ok":"windows"})");
  EXPECT_EQ(answers["5"], R"({"id":5,"ok":)" + json_text(guide) + "}");
  // The array's items fill the fields in order: "1" goes to version, 2024 to year, "now" to
  // generatedAt, 0 and 0 to totalCharities and totalScreens, 0.5 to totalValue and [] to
  // charities.
  EXPECT_EQ(answers["6"], R"({"id":6,"ok":{"version":"1","year":2024,"generatedAt":"now","totalCharities":0,)"
                          R"("totalScreens":0,"totalValue":0.5,"charities":[]}})");
  EXPECT_EQ(answers["7"], R"({"id":7,"ok":true})");
  EXPECT_THAT(answers["8"], StartsWith(R"({"id":8,"ok":"Dumped )"));
  EXPECT_EQ(answers["9"], R"({"id":9,"ok":null})");
  // The whole sample guide runs: three charities, all succeeding, with no bundle and no incomplete
  // screens.
  EXPECT_EQ(answers["10"], R"({"id":10,"ok":{"succeeded":3,"failed":0,"total":3,"error":null,"debugBundleDir":null,"incompleteScreens":[]}})");
  EXPECT_EQ(answers["11"], R"({"id":11,"ok":)" + json_text(zip.string()) + "}");
  EXPECT_EQ(answers["12"], R"({"id":12,"ok":null})");
  // The run's events, then its answer, with nothing of the run after it.
  EXPECT_EQ(events.size(), 30u);
  // The last event belongs to the run's last screen, so the run's events end with its final
  // screen.
  EXPECT_THAT(events.back(), HasSubstr(R"("screenIndex":3,"screenName":"Tell us about the miles you drove for )"));
  // Every line after the run's answer is an answer to another call, so the run emitted nothing
  // once it had answered.
  for (std::size_t i = run_answer_line + 1; i < out.size(); ++i) {
    EXPECT_THAT(out[i], StartsWith("{\"id\":"));
  }
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_THAT(commands::testing_support::nul_records(explorer), ElementsAre("/select,\"" + zip.string() + "\""));
}

// Each line is handled on its own: a bad line gets an error answer and the following lines are
// still served.
TEST_F(HostTest, LinesThatAreNoCallAreRefusedAndTheHostReadsOn) {
  const std::vector<std::string> out = serve_lines(
      "not json\n"
      "\n"
      "   \r\n"
      "[1,2]\n"
      R"({"cmd":"get_platform"})" "\n"
      R"({"id":"7","cmd":"get_platform"})" "\n"
      R"({"id":1.5,"cmd":"get_platform"})" "\n"
      R"({"id":3,"cmd":4})" "\n"
      R"({"id":4,"cmd":"get_platform","args":"x"})" "\n"
      R"({"id":5,"cmd":"get_platform","id":6})" "\n"
      "{\"id\":8,\"cmd\":\"read_file\",\"args\":{\"path\":\"\xff\"}}\n"
      R"({"id":9,"cmd":"read_file","args":{}})" "\n"
      R"({"id":10,"cmd":"get_platform"})" "\r\n"
      R"({"id":11,"cmd":"get_platform"})");
  // Blank and whitespace-only lines get no answer at all, which is why fourteen input lines give
  // twelve answers. An error names the id only when it was read as an unsigned integer; otherwise
  // the id is null. A duplicate id member keeps the last one, 6. The bad UTF-8 byte is refused
  // before the id is read. A line ending "\r\n" and a last line with no newline are both answered.
  EXPECT_THAT(out, ElementsAre(R"({"id":null,"err":"invalid request: expected ident at line 1 column 2"})",
                               R"({"id":null,"err":"invalid request: expected an object with `id`, `cmd` and `args`"})",
                               R"({"id":null,"err":"invalid request: missing `id`"})",
                               R"({"id":null,"err":"invalid request: `id`: invalid type: string \"7\", expected u64"})",
                               R"({"id":null,"err":"invalid request: `id`: invalid type: floating point `1.5`, expected u64"})",
                               R"({"id":3,"err":"invalid request: `cmd`: invalid type: integer `4`, expected a string"})",
                               R"({"id":4,"err":"invalid request: `args`: invalid type: string \"x\", expected a map"})",
                               R"({"id":6,"ok":"windows"})",
                               R"({"id":null,"err":"invalid request: the line is not valid UTF-8"})",
                               R"({"id":9,"err":"invalid args `path` for command `read_file`: command read_file missing required key path"})",
                               R"({"id":10,"ok":"windows"})", R"({"id":11,"ok":"windows"})"));
}

// A path with a NUL inside is refused outright rather than cut at the NUL, and each command adds
// its own error prefix to the same reason.
TEST_F(HostTest, PathsHoldingANulAreRefusedWithEachCommandsOwnPrefix) {
  const std::string why = "the path holds a NUL character, which cannot be passed to the system";
  // If the path were cut at its NUL, call 1 would read this existing file instead of failing.
  std::ofstream(folder_.path() / "other.txt") << "not the file named";
  // The length must be given because "\0.json" as a C string would end at the NUL; six bytes are
  // the NUL plus ".json".
  const std::string cut_file = (folder_.path() / "other.txt").string() + std::string("\0.json", 6);
  const std::string cut_dir = (folder_.path() / "bdir").string() + std::string("\0tail", 5);
  const auto package = [](const std::string& id, const std::string& bundle_dir, const std::string& dest) {
    return R"({"id":)" + id + R"(,"cmd":"package_debug_bundle","args":{"bundleDir":)" + json_text(bundle_dir) +
           R"(,"frontendLogJson":"[]","guideJson":"{}","metadataJson":"{}","destZipPath":)" + json_text(dest) +
           "}}\n";
  };
  const std::vector<std::string> out = serve_lines(
      R"({"id":1,"cmd":"read_file","args":{"path":)" + json_text(cut_file) + "}}\n" +
      R"({"id":2,"cmd":"show_in_folder","args":{"path":"/tmp/a.zip\u0000/etc/passwd"}})" "\n" +
      package("3", cut_dir, "z.zip") + package("4", "", std::string("out.zip\0.txt", 12)));
  EXPECT_THAT(out, ElementsAre(R"({"id":1,"err":"Cannot read file: )" + why + R"("})",
                               R"({"id":2,"err":"Failed to open Explorer: )" + why + R"("})",
                               R"({"id":3,"err":)" + json_text("Cannot create bundle dir '" + cut_dir + "': " + why) + "}",
                               R"({"id":4,"err":"Cannot create destination dir: )" + why + R"("})"));
  // The refused calls created nothing: neither the cut directory's prefix nor, for call 4, the
  // debug-bundles folder that an empty bundleDir would use.
  EXPECT_FALSE(fs::exists(folder_.path() / "bdir"));
  EXPECT_FALSE(fs::exists(folder_.path() / "debug-bundles"));
}

// The input's only line, with no newline, starts a run; serve must not return when the input ends
// until that run has answered.
TEST_F(HostTest, TheEndOfInputWaitsForARunInProgress) {
  const std::string guide = commands::testing_support::sample_guide_text();
  const std::vector<std::string> out =
      serve_lines(R"({"id":1,"cmd":"run_automation","args":{"json":)" + json_text(guide) + R"(,"selectedCharities":[2]}})");
  // Without this, out.back() below would be undefined on empty output.
  ASSERT_FALSE(out.empty());
  // Selecting charity index 2 alone gives a total of one charity.
  EXPECT_EQ(out.back(), R"({"id":1,"ok":{"succeeded":1,"failed":0,"total":1,"error":null,"debugBundleDir":null,"incompleteScreens":[]}})");
  // Eight progress events for that one charity, then its answer.
  EXPECT_EQ(out.size(), 1u + 8u);
}

// Each row: lines whose calls the host must answer soundly, the answers expected
// by id, and a call after them that must still be answered as usual.
TEST_F(HostTest, HostileCallsAreAnsweredSoundlyAndLaterCallsStillWork) {
  // The sample guide as the text of a JSON string, ready to go in as the json argument.
  const std::string guide = json_text(commands::testing_support::sample_guide_text());
  // The rest of a run call after its opening `{"id":N`, so rows can give the same run different
  // ids; it selects one charity.
  const std::string run_line = R"(,"cmd":"run_automation","args":{"json":)" + guide + R"(,"selectedCharities":[2]}})";
  const fs::path folder = folder_.path();
  // Every read_file row uses id 1.
  const auto read_file = [](const fs::path& path) {
    return R"({"id":1,"cmd":"read_file","args":{"path":)" + json_text(path.string()) + "}}\n";
  };
  // get_platform takes no arguments; the extra member x carries test data and, as the nesting row
  // shows, is ignored when the line is valid.
  const auto get_platform_with = [](const std::string& arg) {
    return R"({"id":1,"cmd":"get_platform","args":{"x":)" + arg + "}}\n";
  };
  // Shared start of the answers refusing a path that is not a regular file.
  const std::string not_a_file = R"({"id":1,"err":"Cannot read file: the path names )";
  // Opening a FIFO with no writer would block, so the host must refuse it by type before reading.
  ASSERT_EQ(::mkfifo((folder / "no-writer.fifo").c_str(), 0600), 0);
  // A link to /dev/zero: the type check must look at what the link points to, not at the link.
  fs::create_symlink("/dev/zero", folder / "zero-link");
  // Two megabytes: more than the allocation limit of the rows that set one.
  std::ofstream(folder / "large.txt", std::ios::binary) << std::string(2 << 20, 'a');
  // Half a megabyte whose answer, every byte escaped as \u0001, is six times that.
  std::ofstream(folder / "controls.txt", std::ios::binary) << std::string(512 << 10, '\x01');
  // The first zero beyond the value limit: the values before it are the call object,
  // its id, cmd and args, the array and the zeros before it.
  const std::string zeros_prefix = R"({"id":1,"cmd":"get_platform","args":{"x":[)";
  // For example, with a limit of 10 values, the five values before the zeros leave room for zeros
  // 0 to 4 (values 6 to 10), so zero 5 = 10 - 5 is the eleventh and the first refused.
  const std::size_t first_refused_zero = commands::kMaxMessageValues - 5;  // 0-based
  // Builds "0,0,...,0" through the first refused zero inclusive, so zero i starts at offset 2*i
  // within this text.
  std::string zeros;
  for (std::size_t i = 0; i <= first_refused_zero; ++i) {
    zeros += i == 0 ? "0" : ",0";
  }

  // One row: its input lines, a matcher for each answer it expects, and an optional memory limit
  // for its serve.
  struct Case {
    std::string name;
    std::string input;
    std::map<std::string, testing::Matcher<std::string>> answers;  // id ("null" for none) -> its line
    // A nonzero value constructs a test_support::AllocationLimit with it for the duration of that
    // row's serve.
    std::size_t failing_allocation = 0;  // 0: allocations do not fail
  };
  // Runs refused for their arguments or their guide, ids 11 on, and their answers:
  // the arguments are read before the guide.
  std::string refused_runs;
  // Expected answers of the refused runs, keyed by id, to be merged into rows that send them.
  std::map<std::string, testing::Matcher<std::string>> refused_answers;
  // The fourth refusal gives "[]" as the guide, which would itself be refused, yet the error is
  // about selectedCharities, showing the arguments are checked first; the first gives no args
  // member at all.
  const std::pair<std::string, std::string> refusals[] = {
      {"", "invalid args `json` for command `run_automation`: command run_automation missing required key json"},
      {R"(,"args":{"json":5,"selectedCharities":[0]})",
       "invalid args `json` for command `run_automation`: invalid type: integer `5`, expected a string"},
      {R"(,"args":{"json":)" + guide + R"(,"selectedCharities":[0,-1]})",
       "invalid args `selectedCharities` for command `run_automation`: invalid value: integer `-1`, expected u64"},
      {R"(,"args":{"json":"[]","selectedCharities":"all"})",
       R"(invalid args `selectedCharities` for command `run_automation`: invalid type: string "all", expected a )"
       "sequence"},
      {R"(,"args":{"json":"{}"})", "Invalid guide JSON: missing field `version` at line 1 column 2"},
  };
  // The refused runs take ids 11 through 15 so they cannot clash with ids 1, 2 or 99.
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    const std::string id = std::to_string(11 + i);
    refused_runs += R"({"id":)" + id + R"(,"cmd":"run_automation")" + refusals[i].first + "}\n";
    refused_answers.emplace(id, R"({"id":)" + id + R"(,"err":)" + json_text(refusals[i].second) + "}");
  }
  // Takes the map by value, so each row gets its own copy with the refused answers added.
  const auto with_refused = [&](std::map<std::string, testing::Matcher<std::string>> answers) {
    answers.insert(refused_answers.begin(), refused_answers.end());
    return answers;
  };
  // A run that was taken: it meets the desktop where the rows before left it.
  const testing::Matcher<std::string> taken = StartsWith(R"({"id":1,"ok":{"succeeded":)");
  // Rows that run a second run must see the first still going, which the hold control line
  // arranges; a row's final run is taken because a refused run does not count as in progress.
  const std::vector<Case> cases = {
      {"a second run while one is going on is refused and the first runs on",
       // The first run is held at its first event, so it is going on when the second
       // call comes.
       R"({"host":"hold","events":1})" "\n"
       R"({"id":1)" + run_line + "\n" R"({"id":2)" + run_line + "\n",
       {{"1", R"({"id":1,"ok":{"succeeded":1,"failed":0,"total":1,"error":null,"debugBundleDir":null,"incompleteScreens":[]}})"},
        {"2", R"({"id":2,"err":"A run is already in progress"})"}}},
      {"runs with bad arguments or guides, sent together, then a run that is taken",
       refused_runs + R"({"id":1)" + run_line + "\n", with_refused({{"1", taken}})},
      {"runs with bad arguments or guides while a run is going on, then a second run",
       R"({"host":"hold","events":1})" "\n" R"({"id":1)" + run_line + "\n" + refused_runs + R"({"id":2)" + run_line +
           "\n",
       with_refused({{"1", taken}, {"2", R"({"id":2,"err":"A run is already in progress"})"}})},
      {"an endless device", read_file("/dev/zero"), {{"1", not_a_file + R"(a character device, not a regular file"})"}}},
      {"an endless random device", read_file("/dev/urandom"),
       {{"1", not_a_file + R"(a character device, not a regular file"})"}}},
      {"a link to an endless device", read_file(folder / "zero-link"),
       {{"1", not_a_file + R"(a character device, not a regular file"})"}}},
      {"a pipe that no one writes to", read_file(folder / "no-writer.fifo"),
       {{"1", not_a_file + R"(a pipe, not a regular file"})"}}},
      {"a file larger than the memory left", read_file(folder / "large.txt"),
       {{"1", R"x({"id":1,"err":"Cannot read file: Cannot allocate memory (os error 12)"})x"}}, 1 << 20},
      {"an answer larger than the memory left", read_file(folder / "controls.txt"),
       {{"1", R"({"id":1,"err":"Command read_file ran out of memory"})"}}, 1 << 20},
      {"a call too large for the memory left", get_platform_with("[" + zeros.substr(0, 2 * 80'000) + "]"),
       {{"null", R"({"id":null,"err":"invalid request: not enough memory to read the line"})"}}, 1 << 20},
      {"nesting as deep as a message may go", get_platform_with(std::string(126, '[') + std::string(126, ']')),
       {{"1", R"({"id":1,"ok":"windows"})"}}},
      {"a line of a million open brackets", std::string(1'000'000, '[') + "\n",
       {{"null", R"({"id":null,"err":"invalid request: recursion limit exceeded at line 1 column 129"})"}}},
      {"more values than a message may hold", zeros_prefix + zeros + "]}}\n",
       {{"null", R"({"id":null,"err":"invalid request: too many values at line 1 column )" +
                     std::to_string(zeros_prefix.size() + 2 * first_refused_zero + 1) + R"("})"}}},
      {"a line longer than any message", get_platform_with(json_text(std::string(commands::kMaxMessageBytes, 'a'))),
       {{"null", R"({"id":null,"err":"invalid request: the line is longer than 67108864 bytes"})"}}},
      {"a call with a host member holding", R"({"id":1,"cmd":"get_platform","host":"hold"})" "\n",
       {{"1", R"({"id":1,"ok":"windows"})"}}},
      {"a call with a host member releasing", R"({"id":1,"cmd":"get_platform","host":"release"})" "\n",
       {{"1", R"({"id":1,"ok":"windows"})"}}},
      {"a host member beside a command and no id", R"({"cmd":"get_platform","host":"release"})" "\n",
       {{"null", R"({"id":null,"err":"invalid request: missing `id`"})"}}},
  };
  // Each row runs in its own serve, and a get_platform call with id 99 is appended to show the
  // host still answers normally afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> out;
    {
      // The limit lives only in this block, so it covers serve and ends before the answers are
      // parsed and matched below.
      std::optional<test_support::AllocationLimit> limit;
      if (c.failing_allocation != 0) {
        limit.emplace(c.failing_allocation);
      }
      out = serve_lines(c.input + R"({"id":99,"cmd":"get_platform"})" "\n");
    }
    std::map<std::string, std::string> answers;
    for (const std::string& line : out) {
      auto message = json::parse(line);
      ASSERT_TRUE(message.has_value()) << line;
      // Lines without an id, such as events and hold notices, are not answers and are skipped.
      if (const json::Value* id = message->find("id"); id != nullptr) {
        // An id seen twice means the host answered one call twice, which fails the row.
        EXPECT_TRUE(answers.emplace(id->is_null() ? "null" : id->number_text(), line).second)
            << "answered twice: " << line;
      }
    }
    for (const auto& [id, matcher] : c.answers) {
      // operator[] gives an empty string for an id that got no answer, so a missing answer fails
      // the matcher instead of breaking the loop.
      EXPECT_THAT(answers[id], matcher) << "id " << id;
    }
    EXPECT_EQ(answers["99"], R"({"id":99,"ok":"windows"})");
    // The row's expected answers plus id 99 must be all of them: no extra answers.
    EXPECT_EQ(answers.size(), c.answers.size() + 1);
  }
  // Nothing is left going on: the next run starts (and meets the desktop where the
  // runs above left it).
  EXPECT_THAT(serve_lines(R"({"id":1)" + run_line + "\n").back(), StartsWith(R"({"id":1,"ok":{"succeeded":)"));
}

// Counts the flushes of what the host writes.
class FlushCountingBuffer final : public std::stringbuf {
 public:
  // Number of times the stream asked this buffer to flush.
  int flushes = 0;

 protected:
  // std::ostream::flush calls pubsync, which ends here, so each flush is counted once.
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

// Twelve lines come out: one answer for id 1, the run's eight events and its answer, one answer
// for id 3 and the error for "not json", and each must be flushed exactly once.
TEST_F(HostTest, EachLineIsFlushedOnceHoweverTheInputIsTied) {
  // Standard input comes tied to standard output: every read of a line would flush
  // the output outside the transport's lock, while a run's thread writes.
  FlushCountingBuffer written;
  std::ostream out(&written);
  std::istringstream in(R"({"id":1,"cmd":"get_platform"})" "\n"
                        R"({"id":2,"cmd":"run_automation","args":{"json":)" +
                        json_text(commands::testing_support::sample_guide_text()) +
                        R"(,"selectedCharities":[2]}})" "\n"
                        R"({"id":3,"cmd":"get_platform"})" "\n"
                        "not json\n");
  // With the input tied to the output, every read of the input would first flush the output,
  // adding flushes beyond one per line.
  in.tie(&out);
  serve(in, out, program_paths_in(folder_.path()));
  const std::vector<std::string> lines = lines_of(written.str());
  // 1 + (8 + 1) + 1 + 1 = 12 lines, written as 3 + 8 + 1.
  EXPECT_EQ(lines.size(), 3u + 8u + 1u);
  // Exactly one flush per line means no input read added a flush, so serve keeps the tie out of
  // its reads and restores it at the end, as the next line checks.
  EXPECT_EQ(written.flushes, static_cast<int>(lines.size()));
  EXPECT_EQ(in.tie(), &out);  // given back as it was
}

// parse_control_line gives nothing for a line that is not a control line, an error for a control
// line it refuses, and the parsed control otherwise.
TEST(HostControl, HoldAndReleaseLinesAndWhatIsNoControlLine) {
  struct Case {
    std::string line;
    // On a row that expects an error, kind only marks the line as a control line; it is not
    // compared.
    std::optional<HostControl::Kind> kind;  // none: not a control line
    // Hold without an events member means one event, as the second row shows.
    std::uint64_t events = 0;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"host":"hold","events":3})", HostControl::Kind::Hold, 3, ""},
      {R"({"host":"hold"})", HostControl::Kind::Hold, 1, ""},
      {R"({"host":"release"})", HostControl::Kind::Release, 0, ""},
      {R"({"host":"hold","events":0})", HostControl::Kind::Hold, 0,
       "invalid host control: `events` must be a positive integer"},
      {R"({"host":"hold","events":-1})", HostControl::Kind::Hold, 0,
       "invalid host control: `events` must be a positive integer"},
      {R"({"host":"pause"})", HostControl::Kind::Hold, 0, R"(invalid host control: expected "hold" or "release")"},
      {R"({"id":1,"cmd":"get_platform"})", std::nullopt, 0, ""},
      {"not json", std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A call line and a line that is not JSON are not control lines, so they come back empty
    // rather than as errors.
    auto control = parse_control_line(c.line);
    if (!c.kind) {
      EXPECT_FALSE(control.has_value());
      continue;
    }
    ASSERT_TRUE(control.has_value());
    // A row with an error text must come back as a refused control line carrying that exact text.
    if (!c.error.empty()) {
      ASSERT_FALSE(control->has_value());
      EXPECT_EQ(control->error(), c.error);
      continue;
    }
    ASSERT_TRUE(control->has_value());
    EXPECT_EQ((*control)->kind, *c.kind);
    // Only a hold carries an event count.
    if (*c.kind == HostControl::Kind::Hold) {
      EXPECT_EQ((*control)->events, c.events);
    }
  }
}

// A run held after two events would wait for a release; the end of the input must release it, or
// this serve would never return.
TEST_F(HostTest, TheEndOfInputReleasesAHeldRun) {
  const std::string guide = commands::testing_support::sample_guide_text();
  const std::vector<std::string> out = serve_lines(
      R"({"host":"hold","events":2})" "\n"
      R"({"id":1,"cmd":"run_automation","args":{"json":)" + json_text(guide) + R"(,"selectedCharities":[2]}})");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), R"({"id":1,"ok":{"succeeded":1,"failed":0,"total":1,"error":null,"debugBundleDir":null,"incompleteScreens":[]}})");
  // The held notice comes after the second event when the run got there before the end of the input.
  const auto held = std::find(out.begin(), out.end(), R"({"host":"held"})");
  if (held != out.end()) {
    // The two events come first, at indices 0 and 1, so the notice that the run is held is the
    // third line.
    EXPECT_EQ(held - out.begin(), 2);
  }
}

// ---- The binary --------------------------------------------------------------

struct Exit {
  // Stays -1 when the spawn fails or the host does not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the host binary with the input in a file and its standard output and error sent to files,
// so the host can write any amount without this process having to read while it runs.
Exit run_host(const std::vector<std::string>& arguments, const std::string& input, const fs::path& scratch) {
  const fs::path in = scratch / "host.in";
  const fs::path out = scratch / "host.out";
  const fs::path err = scratch / "host.err";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv[0] is the binary's own path, followed by the given options.
  std::vector<std::string> args = {TALLY_HOST_BINARY};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // posix_spawn takes char*, hence data() on non-const strings; args owns the storage, which stays
  // alive until after the spawn.
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  Exit exit;
  // The child gets this process's environment as it stands at the time of the spawn.
  if (::posix_spawn(&pid, TALLY_HOST_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit gives a status; a death by signal leaves -1.
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  exit.out = read_file_text(out);
  exit.err = read_file_text(err);
  return exit;
}

TEST(HostBinary, RunsAgainstTheDefaultInterviewWithItsLogInTheProgramFolder) {
  TempDir scratch{"tally-host-test"};
  const fs::path program = scratch.path() / "program folder";
  fs::create_directories(program);
  const std::string zip = (scratch.path() / "b.zip").string();
  // The run with "{}" is refused for its guide; call 3, with an empty bundleDir, makes its bundle
  // folder in the program folder.
  const Exit exit = run_host({"--program-folder", program.string()},
                             R"({"id":1,"cmd":"check_turbotax"})" "\n"
                             R"({"id":2,"cmd":"run_automation","args":{"json":"{}"}})" "\n"
                             R"({"id":3,"cmd":"package_debug_bundle","args":{"bundleDir":"","frontendLogJson":"[]",)"
                             R"("guideJson":"{}","metadataJson":"{}","destZipPath":)" + json_text(zip) + "}}\n",
                             scratch.path());
  EXPECT_EQ(exit.status, 0) << exit.err;
  // Unordered, since only the set of answers is checked here, not their order.
  EXPECT_THAT(lines_of(exit.out),
              testing::UnorderedElementsAre(
                  R"({"id":1,"ok":true})",
                  R"({"id":2,"err":"Invalid guide JSON: missing field `version` at line 1 column 2"})",
                  R"({"id":3,"ok":)" + json_text(zip) + "}"));
  // The log file lands in the folder given by --program-folder, and its first line names that
  // file.
  const std::string log = read_file_text(program / "tally-desk.log");
  EXPECT_THAT(log, StartsWith("[INFO] tally_desk_lib: Logging to \"" + (program / "tally-desk.log").string() + "\"\n"));
  // The stand-in zipped the manual folder, with the log copied in.
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_TRUE(fs::is_directory(program / "debug-bundles"));
}

// A screen that the run pressed on past reaches the host's output through the
// result: listed with its charity, and with the bundle written while it showed.
TEST(HostBinary, ARunWithAnIncompleteScreenAnswersItInTheResult) {
  TempDir scratch{"tally-host-test"};
  const fs::path program = scratch.path() / "program";
  fs::create_directories(program);
  const fs::path scenario = scratch.path() / "field-not-on-screen.json";
  // The scenario goes to the binary as a file, while the same builtin is also loaded here to take
  // its guide.
  std::ofstream(scenario, std::ios::binary) << *sim::builtin_scenario_json("field-not-on-screen");
  auto loaded = sim::builtin_scenario("field-not-on-screen");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->guide_json.has_value());
  const Exit exit = run_host({"--scenario", scenario.string(), "--program-folder", program.string()},
                             R"({"id":1,"cmd":"run_automation","args":{"json":)" + json_text(*loaded->guide_json) +
                                 "}}\n",
                             scratch.path());
  EXPECT_EQ(exit.status, 0) << exit.err;
  const std::vector<std::string> out = lines_of(exit.out);
  ASSERT_FALSE(out.empty());
  auto answer = json::parse(out.back());
  ASSERT_TRUE(answer.has_value()) << out.back();
  const json::Value* ok = answer->find("ok");
  ASSERT_NE(ok, nullptr) << out.back();
  const json::Value* bundle = ok->find("debugBundleDir");
  ASSERT_TRUE(bundle != nullptr && bundle->is_string()) << out.back();
  const fs::path bundle_dir = bundle->as_string();
  // The bundle written during the run is a folder under debug-bundles in the program folder.
  EXPECT_EQ(bundle_dir.parent_path(), program / "debug-bundles");
  EXPECT_THAT(read_file_text(bundle_dir / "error.txt"),
              StartsWith("Error: TextField not found: 'Appraisal fee'"));
  const std::string cost = "What was the cost or other basis of the items?";
  // Two of the three charities succeeded; charity 1's screen 4 was passed over, and it is listed
  // with the error that stopped it.
  EXPECT_THAT(out.back(),
              StartsWith(R"({"id":1,"ok":{"succeeded":2,"failed":0,"total":3,"error":null,"debugBundleDir":)" +
                         json_text(bundle_dir.string()) +
                         R"(,"incompleteScreens":[{"charityIndex":1,"charityName":"Goodwill Industries",)"
                         R"("screenIndex":4,"screenName":")" + cost + R"(","error":"TextField not found: 'Appraisal fee')"));
  EXPECT_THAT(out.back(), testing::EndsWith(R"("}]}})"));
  // Exactly one event reports the skipped screen.
  EXPECT_EQ(std::ranges::count_if(out, [](const std::string& line) { return line.find(R"("status":"skipped")") != std::string::npos; }),
            1);
}

// The host's input and output as pipes, as the page's tests and the window give them.
Exit run_host_through_pipes(const std::string& input) {
  // to_host carries the calls into the host; from_host carries its answers back.
  int to_host[2];
  int from_host[2];
  Exit exit;
  if (::pipe(to_host) != 0 || ::pipe(from_host) != 0) {
    return exit;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe ends become its standard input and output; standard error stays as it
  // was in this process.
  posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
  // The child then closes all four original descriptors; if it kept to_host[1] open, its own input
  // would never reach end of file.
  for (const int fd : {to_host[0], to_host[1], from_host[0], from_host[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::string binary = TALLY_HOST_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  const bool started = ::posix_spawn(&pid, TALLY_HOST_BINARY, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_host[0]);
  ::close(from_host[1]);
  if (started) {
    // The input is far below a pipe's capacity, so it goes in whole before the output is read.
    (void)!::write(to_host[1], input.data(), input.size());
  }
  ::close(to_host[1]);
  char buffer[4096];
  // Reads until end of file, which comes when the host has closed its output, normally when it
  // exits.
  for (ssize_t got; (got = ::read(from_host[0], buffer, sizeof buffer)) > 0;) {
    exit.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(from_host[0]);
  // The wait comes after the output is drained, so the host never blocks on a full pipe while this
  // process waits for it.
  if (started) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return exit;
}

// Reading its own standard input would take the calls that follow as the file's
// text, and reading its own output would wait for good.
TEST(HostBinary, ReadingItsOwnStandardStreamsIsRefused) {
  // In the child, /dev/stdin and /dev/stdout are the pipes, so both paths are refused as pipes and
  // the third call still reaches the host as a call.
  const Exit exit = run_host_through_pipes(R"({"id":1,"cmd":"read_file","args":{"path":"/dev/stdin"}})" "\n"
                                           R"({"id":2,"cmd":"read_file","args":{"path":"/dev/stdout"}})" "\n"
                                           R"({"id":3,"cmd":"get_platform"})" "\n");
  // Refused reads are answers, not failures: the host still exits with status 0.
  EXPECT_EQ(exit.status, 0);
  EXPECT_THAT(lines_of(exit.out),
              ElementsAre(R"({"id":1,"err":"Cannot read file: the path names a pipe, not a regular file"})",
                          R"({"id":2,"err":"Cannot read file: the path names a pipe, not a regular file"})",
                          R"({"id":3,"ok":"windows"})"));
}

// An unknown option and a scenario file that is not valid JSON each end the host with status 2 and
// a message on standard error.
TEST(HostBinary, RefusesBadOptionsAndScenarios) {
  TempDir scratch{"tally-host-test"};
  const Exit unknown = run_host({"--fast"}, "", scratch.path());
  // Status 2 comes with the usage text for an unknown option.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, StartsWith("usage: tally-desk-host"));
  std::ofstream(scratch.path() / "bad.json") << "{";
  const Exit bad = run_host({"--scenario", (scratch.path() / "bad.json").string()}, "", scratch.path());
  EXPECT_EQ(bad.status, 2);
  // A bad scenario gets the program's name as the prefix instead of the usage text.
  EXPECT_THAT(bad.err, StartsWith("tally-desk-host: "));
}

}  // namespace
}  // namespace tally::host
