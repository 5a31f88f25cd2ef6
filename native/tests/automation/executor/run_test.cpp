// Whole runs against small simulated interviews on the virtual clock: the events of
// every path, the run's result and the failure bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/executor/run.h"
#include "automation/timings.h"
#include "executor_test_support.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tally::executor {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using namespace std::chrono_literals;
using namespace testing_support;
using test_support::LogCapture;
using test_support::read_file_text;
using test_support::TempDir;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr const char* kTarget = "tally_desk_lib::automation::executor";

// The interview of the small scenarios: three screens, then the charity list.
constexpr const char* kName = "Tell us the name of your charity";
constexpr const char* kAmount = "How much did you give to this charity?";
constexpr const char* kReview = "Review the donation you just entered";
constexpr const char* kList = "Your charities and donations";

// Builds the four-screen interview as a cycle: name to amount to review to list, and the list's
// button leads back to name. Each charity after the first therefore starts on the screen the
// previous charity's last click left showing. Tests reshape it by clearing a screen's transitions
// and adding new ones.
sim::Scenario donation_scenario() {
  sim::Scenario s;
  s.name = "donation";
  s.chrome = false;
  // Only the name screen is marked as starting a new entry.
  // TheStuckRulePressesNothingOnAPreviousScreenThatLostItsEntries relies on it emptying what was
  // typed when it is shown again.
  s.screen("name").with_heading(kName).add_edit("Charity name").add_button("Continue", "amount").starts_new_entry();
  s.screen("amount").with_heading(kAmount).add_edit("Amount").add_button("Continue", "review");
  s.screen("review").with_heading(kReview).add_text("{Charity name}").add_button("Continue", "list");
  s.screen("list").with_heading(kList).add_button("Add another charity", "name");
  return s;
}

// Builds a guide charity whose four screens expect the scenario's headings in order, ending on a
// click of "Add another charity". Only the first screen carries a note, "Starting with <name>",
// and that note rides on its starting event. The amount defaults to "25" when not given.
guide::Charity donation(std::string name, std::string amount = "25") {
  return guide_charity(name, {
                                 guide_screen(kName, {type_action("Charity name", name), click_action("Continue")},
                                              "Starting with " + name),
                                 guide_screen(kAmount, {type_action("Amount", amount), click_action("Continue")}),
                                 guide_screen(kReview, {click_action("Continue")}),
                                 guide_screen(kList, {click_action("Add another charity")}),
                             });
}

// starting and completed for each screen index given.
std::vector<std::string> normal_screens(std::size_t position, std::vector<std::size_t> screens) {
  // Gives the events of screens that run cleanly. For example, normal_screens(1, {0, 2}) gives
  // "1:starting(0)", "1:completed(0)", "1:starting(2)", "1:completed(2)". Its starting events
  // carry no note, so they match raw summaries only for screens without one, and match events()
  // for any screen.
  std::vector<std::string> out;
  for (std::size_t i : screens) {
    out.push_back(std::to_string(position) + ":starting(" + std::to_string(i) + ")");
    out.push_back(std::to_string(position) + ":completed(" + std::to_string(i) + ")");
  }
  return out;
}

// Flattens the parts in order; an empty part such as {} adds nothing.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Sets only counts, error and bundle folder. Results are compared whole with ==, so
// incomplete_screens must be empty in the real result unless the test fills it into the expected
// value.
ExecutionResult result_of(std::uint64_t succeeded, std::uint64_t failed, std::uint64_t total,
                          std::optional<std::string> error = std::nullopt,
                          std::optional<std::string> bundle = std::nullopt) {
  ExecutionResult r;
  r.succeeded = succeeded;
  r.failed = failed;
  r.total = total;
  r.error = std::move(error);
  r.debug_bundle_dir = std::move(bundle);
  return r;
}

// Each test drives whole runs through run() and then inspects the sink's events, the captured log,
// the desktop and the bundle folder. The sink, log and stop flag persist across run() calls within
// one test, so tests that run more than once clear or reset them themselves.
class RunTest : public ::testing::Test {
 protected:
  // Places the program's executable in the temp folder and builds a fresh desktop, replacing the
  // previous one, so desktop_ afterwards shows only this run. The executable path is read back
  // while the desktop is installed. Bundles therefore land under bundles(), as the tests checking
  // bundle.parent_path() show.
  ExecutionResult run(sim::Scenario scenario, const guide::Guide& guide, Selection selection = std::nullopt) {
    scenario.executable_path = folder_.path() / "tally-desk.exe";
    desktop_ = std::make_unique<sim::Desktop>(std::move(scenario));
    // The desktop stays installed only until run returns. Afterwards desktop_ still holds it for
    // inspection of entries, history and sleeps.
    sim::ScopedDesktop installed(*desktop_);
    // Runs after installation, so injected faults, clock shifts and a cleared executable path
    // apply to this run's desktop. The hook stays set for any later run in the same test.
    if (before_run) {
      before_run(*desktop_);
    }
    return run_guide(guide, selection, stop_, sink_, program_paths_for(platform::os().executable_path()));
  }

  // Events summarised without the notes of "starting" events.
  std::vector<std::string> events() const {
    // Strips the note from starting events only. For example, "0:starting(0) Starting with Alpha"
    // becomes "0:starting(0)", because the first ')' closes the screen index. Failed and skipped
    // events keep their messages.
    std::vector<std::string> out;
    for (std::string summary : sink_.summaries()) {
      if (summary.find(":starting(") != std::string::npos) {
        summary = summary.substr(0, summary.find(')') + 1);
      }
      out.push_back(summary);
    }
    return out;
  }
  std::vector<std::string> executor_log() const { return log_.lines(kTarget); }
  // The executor's log without the lines of wait_for_screen.
  std::vector<std::string> rule_log() const {
    // Keeps the rule decisions and bundle lines by dropping every line from wait_for_screen, whose
    // poll counts and timings vary between tests.
    std::vector<std::string> out;
    for (const std::string& line : executor_log()) {
      if (line.find("wait_for_screen: ") == std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
  // Where bundles land: the debug-bundles folder beside the simulated executable.
  fs::path bundles() const { return folder_.path() / "debug-bundles"; }

  // Optional hook that reshapes the desktop just before run_guide; tests set it inside loops to
  // vary faults per case.
  std::function<void(sim::Desktop&)> before_run;
  TempDir folder_{"tally-executor-test"};
  LogCapture log_;
  RecordingSink sink_;
  // Atomic because sink callbacks set it while a run is in progress. Tests that set it before
  // run() see the run stop at its first check.
  std::atomic<bool> stop_{false};
  // Replaced on every run(); null until the first run.
  std::unique_ptr<sim::Desktop> desktop_;
};

// ---- The normal path -----------------------------------------------------------

TEST_F(RunTest, SampleGuideOnTheDefaultInterview) {
  // Reads the example guide from the source tree, so this test follows whatever that file holds.
  auto guide = guide::guide_from_json(read_file_text(fs::path(TALLY_SOURCE_DIR) / "examples/sample-guide.json"));
  ASSERT_TRUE(guide.has_value()) << guide.error();
  // The default interview takes all three charities of the sample guide without a failure.
  EXPECT_EQ(run(sim::default_scenario(), *guide), result_of(3, 0, 3));
  // Compared with the raw summaries so the notes on starting events are checked too. Only three
  // screens carry notes, and each appears on its own starting event.
  EXPECT_EQ(sink_.summaries(), concat({
                                   {"0:starting(0) Starting with American Red Cross", "0:completed(0)",
                                    "0:starting(1)", "0:completed(1)",
                                    "0:starting(2) Total of all cash gifts in 2024", "0:completed(2)"},
                                   normal_screens(0, {3}),
                                   normal_screens(1, {0, 1}),
                                   {"1:starting(2) Items worth more than $500 need the extra screens that follow",
                                    "1:completed(2)"},
                                   normal_screens(1, {3, 4, 5, 6}),
                                   normal_screens(2, {0, 1, 2}),
                                   {"2:starting(3) Parking and tolls go under travel expenses", "2:completed(3)"},
                                   {},
                               }));
  // Payload 2 is the third event, the first charity's "starting(1)": index 0 is starting(0) and
  // index 1 is completed(0). The screen name embeds the charity's name. total_screens is 4, the
  // count of this charity's screens, while the second charity has seven. message is empty because
  // this screen has no note.
  EXPECT_EQ(sink_.payloads()[2],
            (ProgressPayload{.charity_index = 0,
                             .charity_name = "American Red Cross",
                             .screen_index = 1,
                             .screen_name = "What kind of donation did you make to American Red Cross?",
                             .total_charities = 3,
                             .total_screens = 4,
                             .status = ProgressStatus::Starting,
                             .message = std::nullopt}));
  // A run without failure writes no bundle, so the folder is not even created.
  EXPECT_FALSE(fs::exists(bundles()));
  // The desktop keeps the last charity's entries, one per field, overwritten by each later
  // charity.
  EXPECT_EQ(desktop_->entry("Charity name"), "Habitat for Humanity");
  EXPECT_EQ(desktop_->entry("Miles driven"), "142");
}

TEST_F(RunTest, SelectionOrderRepeatsAndPositions) {
  // Selection {2, 0, 2} runs Gamma, Alpha, Gamma; repeats are allowed and each gets its own
  // position.
  const guide::Guide guide = guide_of({donation("Alpha"), donation("Beta"), donation("Gamma")});
  EXPECT_EQ(run(donation_scenario(), guide, Selection({{2, 0, 2}})), result_of(3, 0, 3));
  // Event prefixes count positions 0, 1, 2, not guide indices 2, 0, 2.
  EXPECT_EQ(events(), concat({normal_screens(0, {0, 1, 2, 3}), normal_screens(1, {0, 1, 2, 3}),
                              normal_screens(2, {0, 1, 2, 3})}));
  const std::vector<ProgressPayload> payloads = sink_.payloads();
  // charity_index is the position, while charity_name comes from the guide entry selected there.
  // Each clean charity emits eight events (four screens, two each), so payloads 0, 8 and 16 open
  // positions 0, 1 and 2.
  auto charity = [&](std::size_t i) { return std::to_string(payloads[i].charity_index) + " " + payloads[i].charity_name; };
  EXPECT_EQ(charity(0), "0 Gamma");
  EXPECT_EQ(charity(8), "1 Alpha");
  EXPECT_EQ(charity(16), "2 Gamma");
  EXPECT_EQ(payloads[16].total_charities, 3u);
  EXPECT_EQ(payloads[16].total_screens, 4u);
}

TEST_F(RunTest, EmptySelectionAndCharitiesWithoutScreens) {
  // An empty selection runs nothing, so total is 0, not the guide's one charity.
  EXPECT_EQ(run(donation_scenario(), guide_of({donation("Alpha")}), Selection(std::vector<std::uint64_t>{})),
            result_of(0, 0, 0));
  EXPECT_THAT(sink_.summaries(), IsEmpty());

  // With no selection every charity runs. One with no screens emits no events yet still counts as
  // succeeded, giving 2 of 2.
  EXPECT_EQ(run(donation_scenario(), guide_of({guide_charity("Empty", {}), guide_charity("Void", {})})),
            result_of(2, 0, 2));
  EXPECT_THAT(sink_.summaries(), IsEmpty());
}

TEST_F(RunTest, ConnectFailureEndsTheRunBeforeAnything) {
  sim::Scenario scenario = donation_scenario();
  // Removing the program's process makes connecting fail.
  scenario.processes.erase(std::remove_if(scenario.processes.begin(), scenario.processes.end(),
                                          [](const sim::Process& p) { return p.pid == sim::kProgramPid; }),
                           scenario.processes.end());
  // The connect failure comes back as the result's error with total 0, before any charity's count
  // is set.
  EXPECT_EQ(run(std::move(scenario), guide_of({donation("Alpha")}), Selection({{0, 0}})),
            result_of(0, 0, 0, "TurboTax Desktop is not running"));
  EXPECT_THAT(sink_.summaries(), IsEmpty());
  // No bundle is written for a run that never connected.
  EXPECT_FALSE(fs::exists(bundles()));
}

TEST_F(RunTest, AnIndexOutsideTheGuideAbortsWhenItsPositionIsReached) {
  // A guide of one charity, so index 5 is outside it.
  const guide::Guide guide = guide_of({donation("Alpha")});
  try {
    // Position 0 runs in full first. The bad index throws IndexOutOfBounds only when position 1 is
    // reached, rather than ending the run as a result.
    run(donation_scenario(), guide, Selection({{0, 5, 0}}));
    FAIL() << "no fault";
  } catch (const IndexOutOfBounds& fault) {
    // The message gives both the guide's length and the bad index.
    EXPECT_STREQ(fault.what(), "index out of bounds: the len is 1 but the index is 5");
  }
  // Only the valid position's events appear, and none for positions 1 or 2.
  EXPECT_EQ(events(), normal_screens(0, {0, 1, 2, 3}));
  EXPECT_FALSE(fs::exists(bundles()));
  // Every simulated object taken during the run is released even though the run ended by throwing.
  EXPECT_EQ(desktop_->live_objects().total(), 0u);
}

TEST_F(RunTest, AScreenAlreadyShownMatchesOnTheFirstPoll) {
  // The scenario starts on the name screen, so the first wait matches at once.
  EXPECT_EQ(run(donation_scenario(), guide_of({donation("Alpha")})), result_of(1, 0, 1));
  const std::vector<std::string> lines = executor_log();
  ASSERT_GE(lines.size(), 2u);
  // The first wait logs its 15.0 s limit, then a match at 0.0 s on its first poll.
  EXPECT_EQ(lines[0], std::string("INFO wait_for_screen: waiting up to 15.0s for '") + kName + "'");
  EXPECT_EQ(lines[1], std::string("INFO wait_for_screen: MATCHED '") + kName + "' after 0.0s (1 polls)");
}

// ---- Rules for a missing screen ---------------------------------------------------

TEST_F(RunTest, StuckOnThePreviousScreenIsPushedOnce) {
  sim::Scenario scenario = donation_scenario();
  scenario.screen("name").ignores_clicks(3);  // the fill's click and both page-advance retries
  // The name screen's fourth click, pressed by the stuck rule after both page-advance retries, is
  // the first one the program takes.
  EXPECT_EQ(run(std::move(scenario), guide_of({donation("Alpha")})), result_of(1, 0, 1));
  // Screen 1 gets two starting events: one before its wait finds the previous screen still
  // showing, and one after the stuck rule recovers.
  EXPECT_EQ(events(), concat({normal_screens(0, {0}), {"0:starting(1)"}, normal_screens(0, {1, 2, 3})}));
  // The order shows two page-advance retries on the name screen, then the stuck rule's extra
  // Continue, then the recovery onto the amount screen.
  EXPECT_THAT(rule_log(), ElementsAre(std::string("WARN Page didn't advance after click on '") + kName + "', retry 1/2",
                                      std::string("WARN Page didn't advance after click on '") + kName + "', retry 2/2",
                                      std::string("WARN TT still on previous screen '") + kName +
                                          "' \u2014 retrying Continue before skip-ahead",
                                      std::string("INFO Recovered \u2014 TT advanced to '") + kAmount + "'"));
}

TEST_F(RunTest, StuckOnThePreviousScreenForGoodEndsInAMismatch) {
  sim::Scenario scenario = donation_scenario();
  // Four ignored clicks swallow the stuck rule's Continue as well, so the run falls through to
  // skip-ahead and then to a mismatch.
  scenario.screen("name").ignores_clicks(4);
  const ExecutionResult result = run(std::move(scenario), guide_of({donation("Alpha")}));
  const std::string mismatch = std::string("TurboTax is on '") + kName + "' but expected '" + kAmount +
                               "'. Make sure you're on the 'Let's enter your charities one at a time' screen with "
                               "no existing entries before starting. ";
  ASSERT_TRUE(result.error.has_value());
  // The result's error carries the full diagnostics after the mismatch, while the failed event
  // below ends with the short "[diag]" only.
  EXPECT_THAT(*result.error, StartsWith(mismatch + "[diag: "));
  EXPECT_EQ(events(), concat({normal_screens(0, {0}), {"0:starting(1)", "0:failed(1) " + mismatch + "[diag]"}}));
  EXPECT_THAT(rule_log(), testing::Contains(std::string("WARN Stuck-on-previous retry didn't recover \u2014 heading now '") +
                                            kName + "', falling through to skip-ahead"));
}

TEST_F(RunTest, SkipAheadCommittedReportsTheSkippedScreens) {
  sim::Scenario scenario = donation_scenario();
  // The name screen's Continue now goes straight to review, so the amount screen never shows.
  scenario.screen("name").transitions.clear();
  scenario.screen("name").go("Continue", "review");
  guide::Charity charity = donation("Alpha");
  // Inserts a guide screen at index 2 whose heading the scenario never shows. The guide becomes
  // name 0, amount 1, inserted 2, review 3, list 4.
  charity.screens.insert(charity.screens.begin() + 2, guide_screen("Tell us how you paid for this gift", {}));
  // The charity still succeeds, because the skipped screens do not fail it.
  EXPECT_EQ(run(std::move(scenario), guide_of({charity})), result_of(1, 0, 1));
  // Skip-ahead finds the review heading at guide index 3 and emits skipped events for indices 1
  // and 2. The logged range "1..3" therefore excludes 3.
  EXPECT_EQ(events(), concat({normal_screens(0, {0}), {"0:starting(1)", "0:skipped(1)", "0:skipped(2)"},
                              normal_screens(0, {3, 4})}));
  // Skip-ahead first waits 3 s more for the expected heading, and only then commits.
  EXPECT_THAT(rule_log(),
              ElementsAre(std::string("INFO Skip-ahead candidate: '") + kReview + "' \u2192 '" + kReview +
                              "', waiting 3s for '" + kAmount + "'",
                          std::string("INFO Skip-ahead: after 3s wait, heading='") + kReview + "', expected='" +
                              kAmount + "'",
                          std::string("WARN Skip-ahead: committing skip of screens 1..3 ('") + kAmount +
                              "'\u2192'" + kReview + "')"));
}

TEST_F(RunTest, SkipAheadAvertedWhenTheExpectedScreenTurnsUpLate) {
  sim::Scenario scenario = donation_scenario();
  scenario.screen("name").transitions.clear();
  // The interim screen carries the review heading, so skip-ahead sees a candidate at guide index
  // 2.
  scenario.screen("name").go("Continue", "interim");
  // Looks like the review screen for a while, then shows the expected one.
  scenario.screen("interim").with_heading(kReview).changes_to_after(17s, "amount");
  // The change at 17 s falls after the 15 s wait for the amount screen and before skip-ahead's
  // extra 3 s end. Its second read therefore finds the amount screen, and nothing is skipped.
  EXPECT_EQ(run(std::move(scenario), guide_of({donation("Alpha")})), result_of(1, 0, 1));
  EXPECT_EQ(events(), concat({normal_screens(0, {0}), {"0:starting(1)"}, normal_screens(0, {1, 2, 3})}));
  // The first line, the candidate line, is matched by any value; only the second read and the
  // averted skip are checked exactly.
  EXPECT_THAT(rule_log(), ElementsAre(testing::_, std::string("INFO Skip-ahead: after 3s wait, heading='") + kAmount +
                                                       "', expected='" + kAmount + "'",
                                      std::string("INFO Skip-ahead averted \u2014 expected screen '") + kAmount +
                                          "' appeared after extended wait"));
}

// The program shows the amount screen after the review screen: skipped first,
// recovered when it turns up.
sim::Scenario out_of_order_scenario() {
  // The program visits name, review, amount, list in turn, while the guide expects name, amount,
  // review, list.
  sim::Scenario scenario = donation_scenario();
  scenario.screen("name").transitions.clear();
  scenario.screen("name").go("Continue", "review");
  scenario.screen("review").transitions.clear();
  scenario.screen("review").go("Continue", "amount");
  scenario.screen("amount").transitions.clear();
  scenario.screen("amount").go("Continue", "list");
  return scenario;
}

TEST_F(RunTest, ASkippedScreenIsRecoveredWhenItShowsUp) {
  // "40" is typed on the amount screen the program shows late, after review.
  EXPECT_EQ(run(out_of_order_scenario(), guide_of({donation("Alpha", "40")})), result_of(1, 0, 1));
  // Screen 1 is skipped, screen 2 (review) runs, and screen 3 is started. The amount screen then
  // shows instead of the list, so screen 1 is recovered and screen 3 follows.
  EXPECT_EQ(events(), concat({normal_screens(0, {0}), {"0:starting(1)", "0:skipped(1)"}, normal_screens(0, {2}),
                              {"0:starting(3)"}, normal_screens(0, {1, 3})}));
  // The recovered screen's own "starting" carries no notes.
  EXPECT_EQ(sink_.payloads()[7].screen_index, 1u);
  EXPECT_EQ(sink_.payloads()[7].status, ProgressStatus::Starting);
  EXPECT_EQ(sink_.payloads()[7].message, std::nullopt);
  // The recovered fill's last click returns the program to the list, and the list's Continue then
  // returns it to name.
  EXPECT_THAT(desktop_->screen_history(), ElementsAre("name", "review", "amount", "list", "name"));
  EXPECT_THAT(rule_log(), testing::Contains(std::string("INFO Recovering previously-skipped screen at guide index 1: '") +
                                            kAmount + "'"));
}

TEST_F(RunTest, AFailedRecoveryFallsThroughToTheMismatch) {
  guide::Charity charity = donation("Alpha");
  // Adds a field the amount screen lacks, so the recovery's fill of the late amount screen fails.
  charity.screens[1].actions.insert(charity.screens[1].actions.begin() + 1, type_action("Memo", "x"));
  const ExecutionResult result = run(out_of_order_scenario(), guide_of({charity}));
  EXPECT_EQ(result.failed, 1u);
  const std::vector<std::string> seen = events();
  // Eight events as in the recovered case, then the failure of screen 3. After the failed
  // recovery, the program still shows the amount screen where the list was expected.
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 8),
            concat({normal_screens(0, {0}), {"0:starting(1)", "0:skipped(1)"}, normal_screens(0, {2}),
                    {"0:starting(3)", "0:starting(1)"}}));
  EXPECT_THAT(seen[8], StartsWith(std::string("0:failed(3) TurboTax is on '") + kAmount + "' but expected '" + kList));
  EXPECT_THAT(rule_log(), testing::Contains(StartsWith(std::string("WARN Recovery of skipped screen '") + kAmount +
                                                       "' failed: ")));
}

TEST_F(RunTest, AnAbsentOptionalScreenIsSkipped) {
  guide::Charity charity = donation("Alpha");
  charity.screens.pop_back();  // ends on the review screen, which leads to the charity list
  charity.screens.push_back(guide_screen("Any uncommon situations with this donation?", {click_action("Continue")}));
  // The review screen's Continue leads to the list, so the expected optional heading never shows.
  EXPECT_EQ(run(donation_scenario(), guide_of({charity})), result_of(1, 0, 1));
  // Optional comes before the charity-list rule.
  EXPECT_EQ(events(), concat({normal_screens(0, {0, 1, 2}), {"0:starting(3)", "0:skipped(3)"}}));
  EXPECT_THAT(rule_log(), ElementsAre("INFO Skipping optional screen: 'Any uncommon situations with this donation?'"));
}

TEST_F(RunTest, BackOnTheCharityListTheRestIsSkipped) {
  guide::Charity charity = donation("Alpha");
  charity.screens.pop_back();
  // Two guide screens after review that the program never shows, since review leads to the list.
  charity.screens.push_back(guide_screen("Did you get anything in return for this gift?", {}));
  charity.screens.push_back(guide_screen("Do you have a written receipt for this gift?", {}));
  EXPECT_EQ(run(donation_scenario(), guide_of({charity})), result_of(1, 0, 1));
  // Both remaining screens are skipped as soon as the list shows.
  EXPECT_EQ(events(), concat({normal_screens(0, {0, 1, 2}), {"0:starting(3)", "0:skipped(3)", "0:skipped(4)"}}));
  // Unlike the optional-screen rule, the charity-list rule writes no log line.
  EXPECT_THAT(rule_log(), IsEmpty());
}

TEST_F(RunTest, TheCharityListDoesNotCountBeforeAScreenIsDone) {
  sim::Scenario scenario = donation_scenario();
  // The run starts on a screen that is neither the name screen nor the list, so the first expected
  // screen never shows.
  scenario.start_screen = "deductions";
  scenario.screen("deductions").with_heading("Your 2024 deductions and credits").add_button("Continue", "name");
  const ExecutionResult result = run(std::move(scenario), guide_of({donation("Alpha")}));
  const std::string mismatch =
      std::string("TurboTax is on 'Your 2024 deductions and credits' but expected '") + kName +
      "'. Make sure you're on the 'Let's enter your charities one at a time' screen with no existing entries "
      "before starting. ";
  // With nothing done on screen 0, the charity fails on a mismatch instead of any rule skipping
  // ahead.
  EXPECT_EQ(events(), (std::vector<std::string>{"0:starting(0)", "0:failed(0) " + mismatch + "[diag]"}));
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(*result.error, StartsWith(mismatch + "[diag: "));
  // The wait reports the wrong heading on its first poll, times out after 30 polls in 15.0 s, and
  // then the bundle is captured. The bundle folder's name is 15 more than that of the folder
  // written at the very start in BundleFolderNames.
  EXPECT_THAT(executor_log(),
              ElementsAre(std::string("INFO wait_for_screen: waiting up to 15.0s for '") + kName + "'",
                          std::string("INFO wait_for_screen: at 0.0s heading='Your 2024 deductions and credits', "
                                      "waiting for='") + kName + "'",
                          std::string("WARN wait_for_screen: TIMEOUT after 15.0s (30 polls) waiting for '") + kName + "'",
                          "INFO Capturing debug bundle at " + (bundles() / "1739199615").string() +
                              " (this may take a few seconds if TT is sluggish)"));
}

// ---- Fill-error rules ------------------------------------------------------------

// The amount screen names a field the screen does not have: both fills fail there.
guide::Charity with_memo(std::string name) {
  // Inserts the Memo entry after the amount is typed and before Continue, so the amount still goes
  // in and only Memo fails.
  guide::Charity charity = donation(std::move(name));
  charity.screens[1].actions.insert(charity.screens[1].actions.begin() + 1, type_action("Memo", "x"));
  return charity;
}

TEST_F(RunTest, PartialFailureIsListedAndItsCharityCountedInNeither) {
  // Alpha hits a partial failure on the amount screen; Beta runs cleanly.
  const ExecutionResult result = run(donation_scenario(), guide_of({with_memo("Alpha"), donation("Beta")}));
  const std::vector<std::string> seen = events();
  // Alpha gives nine events, its partial failure adding a skipped event between starting(1) and
  // completed(1), and Beta gives eight.
  ASSERT_EQ(seen.size(), 17u);
  EXPECT_EQ(seen[2], "0:starting(1)");
  ASSERT_THAT(seen[3], StartsWith("0:skipped(1) Partial failure: "));
  EXPECT_EQ(seen[4], "0:completed(1)");
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 9, seen.end()), normal_screens(1, {0, 1, 2, 3}));
  // The fill error is whatever follows the fixed prefix of the skipped event; it is compared again
  // in the result and in error.txt.
  const std::string fill_error = seen[3].substr(std::string("0:skipped(1) Partial failure: ").size());
  EXPECT_THAT(fill_error, StartsWith("TextField not found: 'Memo'"));

  ASSERT_TRUE(result.debug_bundle_dir.has_value());
  // Alpha, with a partial failure, counts neither as succeeded nor as failed: 1 succeeded (Beta),
  // 0 failed, 2 total, and the run has no error.
  ExecutionResult expected = result_of(1, 0, 2, std::nullopt, result.debug_bundle_dir);
  expected.incomplete_screens = {IncompleteScreen{.charity_index = 0,
                                                  .charity_name = "Alpha",
                                                  .screen_index = 1,
                                                  .screen_name = kAmount,
                                                  .error = fill_error}};
  EXPECT_EQ(result, expected);
  // The second fill failed as the first; the page-advance retry pressed Continue.
  EXPECT_THAT(rule_log(),
              ElementsAre("WARN Partial failure on '" + std::string(kAmount) + "' (continuing): " + fill_error,
                          "INFO Capturing debug bundle at " + *result.debug_bundle_dir +
                              " (this may take a few seconds if TT is sluggish)",
                          std::string("WARN Page didn't advance after click on '") + kAmount + "', retry 1/2"));
  // The bundle holds the screen as it showed before it was pressed on.
  const fs::path bundle = *result.debug_bundle_dir;
  EXPECT_EQ(bundle.parent_path(), bundles());
  // Charity and screen numbers in error.txt are one-based: charity 0 becomes "1 of 2" and screen 1
  // becomes "2 of 4".
  EXPECT_EQ(read_file_text(bundle / "error.txt"),
            "Error: " + fill_error + "\n\nContext:\nPartial failure in charity 1 of 2 (Alpha).\nScreen 2 of 4: " +
                kAmount + "\nSucceeded so far: 0\n");
  EXPECT_THAT(read_file_text(bundle / "uia-tree.txt"), HasSubstr(kAmount));
}

TEST_F(RunTest, ACharityFailureAfterAPartialFailureTakesTheBundle) {
  // Each case stops the run at a chosen event after Alpha's partial failure.
  struct Case {
    const char* name;
    const char* stop_at;  // the event before which the stop is set
    ExecutionResult counts;
    const char* context;
  };
  // In both cases Alpha is counted in neither column, and the stopped charity fails: 0 succeeded,
  // 1 failed, 2 total.
  const Case cases[] = {
      {"a later charity fails", "1:starting(1)", result_of(0, 1, 2, "Automation stopped by user"),
       "Failure in charity 2 of 2 (Beta).\nSucceeded before failure: 0\nFailed: 1\n"},
      {"the same charity fails", "0:starting(2)", result_of(0, 1, 2, "Automation stopped by user"),
       "Failure in charity 1 of 2 (Alpha).\nSucceeded before failure: 0\nFailed: 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the flag set.
    stop_.store(false);
    // Removed so the folder count below covers this case's bundles only.
    fs::remove_all(bundles());
    // Captures c by reference; c outlives the run inside this iteration.
    sink_.on_event = [this, &c](const std::string& event) {
      if (event == c.stop_at) {
        stop_.store(true);
      }
    };
    const ExecutionResult result = run(donation_scenario(), guide_of({with_memo("Alpha"), donation("Beta")}));
    ASSERT_TRUE(result.debug_bundle_dir.has_value());
    ASSERT_EQ(result.incomplete_screens.size(), 1u);
    EXPECT_EQ(result.incomplete_screens[0].screen_name, kAmount);
    ExecutionResult expected = c.counts;
    expected.debug_bundle_dir = result.debug_bundle_dir;
    expected.incomplete_screens = result.incomplete_screens;
    // The result keeps the stop's bundle folder, not the partial failure's, while still listing
    // the incomplete amount screen.
    EXPECT_EQ(result, expected);
    EXPECT_EQ(read_file_text(fs::path(*result.debug_bundle_dir) / "error.txt"),
              std::string("Error: Automation stopped by user\n\nContext:\n") + c.context);
    // Both bundles were written, in folders of their own seconds.
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bundles())) {
      ++folders;
    }
    // Two folders: one from the partial failure, one from the stop.
    EXPECT_EQ(folders, 2u);
  }
}

// A failure that is gone a moment later: the second fill enters the screen whole.
TEST_F(RunTest, ATransientFillFailureIsMendedByTheSecondFill) {
  struct Case {
    const char* name;
    sim::Fault fault;
    const char* first_error;
  };
  // Each fault fires once on the amount screen, so the first fill fails and the second succeeds.
  const Case cases[] = {
      // The searches on the amount screen: the previous screen's page-advance check,
      // the wait's heading read, then the fill's snapshot.
      {"a search of the window", sim::Fault::nth("FindAll", 3).on_screen("amount"), "FindAll failed: "},
      {"the clipboard held by another program",
       sim::Fault::once("OpenClipboard", platform::hresult_from_win32(sim::kERROR_ACCESS_DENIED)).on_screen("amount"),
       "OpenClipboard failed: "},
      {"what lies under a click point", sim::Fault::once("ElementFromPoint").on_screen("amount"), ""},
  };
  // Ends on the charity list, so that the entries stay.
  guide::Charity charity = donation("Alpha", "40");
  charity.screens.pop_back();
  // A fault-free baseline gives the amount each faulted run must also enter.
  ASSERT_EQ(run(donation_scenario(), guide_of({charity})), result_of(1, 0, 1));
  const std::optional<std::string> entered = desktop_->entry("Amount");
  ASSERT_TRUE(entered.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log and sink are reused across cases; clearing keeps each case's checks to its own run.
    log_.clear();
    sink_.clear();
    // The fault is injected after the desktop is installed, fresh for each run.
    before_run = [&c](sim::Desktop& desktop) { desktop.inject_fault(c.fault); };
    EXPECT_EQ(run(donation_scenario(), guide_of({charity})), result_of(1, 0, 1));
    EXPECT_EQ(events(), normal_screens(0, {0, 1, 2}));
    // An equal entry shows the second fill entered the whole screen, not just its remainder.
    EXPECT_EQ(desktop_->entry("Amount"), entered);
    const std::vector<std::string> rules = rule_log();
    // The single remaining rule line is the mended fill's warning.
    ASSERT_EQ(rules.size(), 1u) << testing::PrintToString(rules);
    EXPECT_THAT(rules[0], StartsWith(std::string("WARN Fill failed on '") + kAmount +
                                     "', the second fill got through: " + c.first_error));
    // The fill is retried only after a sleep of the retry pause from the timings.
    EXPECT_THAT(desktop_->sleeps(), testing::Contains(testing::Field(&sim::SleepRecord::duration,
                                                                     automation::Timings::kBeforeFillRetry)));
    // A mended fill writes no bundle.
    EXPECT_FALSE(fs::exists(bundles()));
  }
}

TEST_F(RunTest, ThePageAdvanceClickReachesTheProgramNotTheWindowCoveringIt) {
  // The review screen's Continue has no Invoke and lies under our own always-on-top
  // window; the program lets the first click pass, so the retry has to press it.
  sim::Scenario scenario = donation_scenario();
  scenario.screen("review").ignores_clicks(1).last().with_invoke(false).at({800, 300, 1000, 330});
  EXPECT_EQ(run(std::move(scenario), guide_of({donation("Alpha")})), result_of(1, 0, 1));
  EXPECT_THAT(rule_log(),
              ElementsAre(std::string("WARN Page didn't advance after click on '") + kReview + "', retry 1/2"));
  // The retry's click went to the program, and our own window stayed on top.
  EXPECT_EQ(desktop_->input_received(sim::kOwnHwnd).clicks, 0u);
  EXPECT_TRUE(desktop_->is_topmost(sim::kOwnHwnd));
}

// The amount screen changes under the fill; `twice` makes its second visit race too.
sim::Scenario raced_scenario(bool twice) {
  // The amount screen turns into a "checking" screen at the fill's first input, and that shows a
  // copy of the amount screen 2 s later.
  sim::Scenario scenario = donation_scenario();
  scenario.screen("amount").changes_after_input(1, "checking");
  scenario.screen("checking").with_heading("Checking your entry, one moment please").changes_to_after(2s, "amount2");
  scenario.screen("amount2").like_screen("amount");
  if (twice) {
    // With twice set, the copy races the same way, so the retry's fill is interrupted too.
    scenario.screen("amount2").changes_after_input(1, "checking2");
    scenario.screen("checking2").like_screen("checking");
  }
  return scenario;
}

TEST_F(RunTest, ARacedScreenIsWaitedForAndFilledAgain) {
  // Ten events: name's two, starting(1), the raced skip, then the retry's starting(1) and
  // completed(1), and four for the last two screens.
  EXPECT_EQ(run(raced_scenario(false), guide_of({donation("Alpha")})), result_of(1, 0, 1));
  const std::vector<std::string> seen = events();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_THAT(seen[3], StartsWith("0:skipped(1) Screen raced past: "));
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 4, seen.end()),
            concat({{"0:starting(1)", "0:completed(1)"}, normal_screens(0, {2, 3})}));
  EXPECT_THAT(rule_log(), testing::Contains(std::string("WARN Screen raced past us on '") + kAmount +
                                            "' \u2014 now on 'Checking your entry, one moment please'. Retrying "
                                            "outer loop to resync."));
}

TEST_F(RunTest, ASecondRaceAtTheSameScreenFailsTheCharity) {
  // The second race at the same screen fails Alpha and ends the run, so Beta emits no events.
  const ExecutionResult result = run(raced_scenario(true), guide_of({donation("Alpha"), donation("Beta")}));
  const std::vector<std::string> seen = events();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_THAT(seen[3], StartsWith("0:skipped(1) Screen raced past: "));
  EXPECT_EQ(seen[4], "0:starting(1)");
  EXPECT_THAT(seen[5], StartsWith(std::string("0:failed(1) Action failed on '") + kAmount + "' after race-retry: "));
  EXPECT_THAT(seen[5], testing::EndsWith(" [diag]"));
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.succeeded, 0u);
  EXPECT_EQ(result.failed, 1u);
  // Total counts both selected charities even though Beta never started.
  EXPECT_EQ(result.total, 2u);
  EXPECT_THAT(*result.error, StartsWith(std::string("Action failed on '") + kAmount + "' after race-retry: "));
}

// ---- Interstitial screens while waiting --------------------------------------------

TEST_F(RunTest, AnInterstitialScreenIsFilledWhileWaiting) {
  sim::Scenario scenario = donation_scenario();
  scenario.screen("name").transitions.clear();
  scenario.screen("name").go("Continue", "price");
  // A screen the guide knows only as its last entry appears between name and amount.
  scenario.screen("price").with_heading("Average trading price of your shares").add_button("Continue", "amount");
  guide::Charity charity = donation("Alpha");
  charity.screens.pop_back();
  // Replaces the list screen with the interstitial's guide screen at index 3, so the list at the
  // end is not expected.
  charity.screens.push_back(guide_screen("Average trading price of your shares", {click_action("Continue")}));
  EXPECT_EQ(run(std::move(scenario), guide_of({charity})), result_of(1, 0, 1));
  // No event of its own; its guide screen is optional and skipped at the end.
  EXPECT_EQ(events(), concat({normal_screens(0, {0, 1, 2}), {"0:starting(3)", "0:skipped(3)"}}));
  const std::vector<std::string> lines = executor_log();
  // Skips the two lines of the first wait (waiting, MATCHED) and takes the four of the second.
  const std::vector<std::string> second_wait(lines.begin() + 2, lines.begin() + 6);
  // The second wait handles the interstitial between two polls and matches the amount screen after
  // 2.1 s.
  EXPECT_THAT(second_wait,
              ElementsAre(std::string("INFO wait_for_screen: waiting up to 15.0s for '") + kAmount + "'",
                          std::string("INFO wait_for_screen: at 0.0s heading='Average trading price of your shares', "
                                      "waiting for='") + kAmount + "'",
                          "INFO wait_for_screen: handling interstitial 'Average trading price of your shares' (guide "
                          "screen 3)",
                          std::string("INFO wait_for_screen: MATCHED '") + kAmount + "' after 2.1s (2 polls)"));
}

// ---- What each screen got -------------------------------------------------------------

constexpr const char* kMovedOn = "TurboTax moved on before this screen was filled: ";

TEST_F(RunTest, AScreenRacedPastAndSkippedAheadOfIsIncomplete) {
  // The amount screen moves on to the review screen at the fill's first input.
  sim::Scenario scenario = donation_scenario();
  scenario.screen("amount").changes_after_input(1, "review");
  // Alpha's amount screen is passed over, while Beta succeeds.
  const ExecutionResult result = run(std::move(scenario), guide_of({donation("Alpha"), donation("Beta")}));
  const std::vector<std::string> seen = events();
  ASSERT_GE(seen.size(), 6u);
  EXPECT_THAT(seen[3], StartsWith("0:skipped(1) Screen raced past: "));
  // The retry after the race finds the review screen instead and skips screen 1 without filling
  // it.
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 4, seen.begin() + 6),
            (std::vector<std::string>{"0:starting(1)", "0:skipped(1)"}));
  const std::string fill_error = seen[3].substr(std::string("0:skipped(1) Screen raced past: ").size());

  ASSERT_TRUE(result.debug_bundle_dir.has_value());
  // Alpha counts in neither column: 1 succeeded (Beta), 0 failed, 2 total.
  ExecutionResult expected = result_of(1, 0, 2, std::nullopt, result.debug_bundle_dir);
  expected.incomplete_screens = {IncompleteScreen{.charity_index = 0,
                                                  .charity_name = "Alpha",
                                                  .screen_index = 1,
                                                  .screen_name = kAmount,
                                                  .error = kMovedOn + fill_error}};
  EXPECT_EQ(result, expected);
  // Written when the charity ended, for the screen the record found.
  EXPECT_EQ(read_file_text(fs::path(*result.debug_bundle_dir) / "error.txt"),
            std::string("Error: ") + kMovedOn + fill_error +
                "\n\nContext:\nPartial failure in charity 1 of 2 (Alpha).\nScreen 2 of 4: " + kAmount +
                "\nSucceeded so far: 0\n");
}

TEST_F(RunTest, AnInterstitialWhoseFillFailedIsIncomplete) {
  // The price screen moves on after its first box is ticked; the second stays clear.
  sim::Scenario scenario = donation_scenario();
  scenario.screen("name").transitions.clear();
  scenario.screen("name").go("Continue", "price");
  // The first box ticked moves the screen on to amount, so the second box is never ticked.
  scenario.screen("price")
      .with_heading("Average trading price of your shares")
      .add_checkbox("Held more than a year")
      .add_checkbox("Bought on an exchange")
      .add_button("Continue", "amount")
      .changes_after_input(1, "amount");
  guide::Charity charity = donation("Alpha");
  charity.screens.pop_back();
  // Two checkboxes and a Continue; only the first box is ticked before the screen changes.
  charity.screens.push_back(guide_screen("Average trading price of your shares",
                                         {check_action("Held more than a year"), check_action("Bought on an exchange"),
                                          click_action("Continue")}));
  const ExecutionResult result = run(std::move(scenario), guide_of({charity}));
  EXPECT_EQ(events(), concat({normal_screens(0, {0, 1, 2}), {"0:starting(3)", "0:skipped(3)"}}));
  // The single charity counts in neither column, with its interstitial (guide screen 3) listed as
  // incomplete.
  EXPECT_EQ(result.succeeded, 0u);
  EXPECT_EQ(result.failed, 0u);
  ASSERT_EQ(result.incomplete_screens.size(), 1u);
  EXPECT_EQ(result.incomplete_screens[0].screen_index, 3u);
  EXPECT_THAT(result.incomplete_screens[0].error, StartsWith(kMovedOn));
  EXPECT_TRUE(result.debug_bundle_dir.has_value());
}

// The review screen holds nothing to enter; it moves on by itself right after one of
// the searches made while it shows. Whenever that falls between the fill's reads and
// its final click, the click finds no Continue: the screen went in whole all the same.
TEST_F(RunTest, AFinalClickThatFoundTheScreenGoneCountsTheScreenWhole) {
  std::size_t final_click_failures = 0;
  // Tries the screen's change after each of the first eight searches on the review screen,
  // covering every gap between its reads and its final click.
  for (std::uint32_t search = 1; search <= 8; ++search) {
    SCOPED_TRACE(search);
    // Cleared because events() is counted for each iteration.
    sink_.clear();
    sim::Scenario scenario = donation_scenario();
    scenario.screen("review").changes_after_find_alls = search;
    scenario.screen("review").changes_to = "checking";
    scenario.screen("checking").with_heading("Checking your entry, one moment please").changes_to_after(2s, "list");
    // Every timing still counts the charity as succeeded.
    EXPECT_EQ(run(std::move(scenario), guide_of({donation("Alpha")})), result_of(1, 0, 1));
    final_click_failures += static_cast<std::size_t>(std::ranges::count_if(events(), [](const std::string& event) {
      return event.starts_with("0:skipped(2) Screen raced past: Clickable element not found: 'Continue'");
    }));
  }
  // At least one timing lands between the fill's reads and its final click.
  EXPECT_GT(final_click_failures, 0u);
}

TEST_F(RunTest, TheStuckRulePressesNothingOnAPreviousScreenThatLostItsEntries) {
  // The amount screen goes back to the name screen at the fill's first input, and
  // the name screen empties itself for a new entry.
  sim::Scenario scenario = donation_scenario();
  // The first input on the amount screen sends the program back to the name screen, which empties
  // itself.
  scenario.screen("amount").changes_after_input(1, "name");
  const ExecutionResult result = run(std::move(scenario), guide_of({donation("Alpha")}));
  const std::string mismatch = std::string("TurboTax is on '") + kName + "' but expected '" + kAmount + "'.";
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(*result.error, StartsWith(mismatch));
  EXPECT_EQ(result.succeeded, 0u);
  EXPECT_EQ(result.failed, 1u);
  // Exactly three screens: no Continue was pressed on the emptied name screen.
  EXPECT_THAT(desktop_->screen_history(), ElementsAre("name", "amount", "name"));
  EXPECT_THAT(rule_log(), testing::Contains(std::string("WARN TT still on previous screen '") + kName +
                                            "', which no longer holds what was entered there \u2014 pressing nothing"));
  // The stuck rule's retry of Continue never ran.
  EXPECT_THAT(rule_log(), testing::Not(testing::Contains(HasSubstr("retrying Continue"))));
}

// A heading that cannot be read is read again, then fails the charity; no rule
// takes it for the empty heading.
TEST_F(RunTest, AHeadingThatCannotBeReadFailsTheCharity) {
  struct Case {
    const char* name;
    std::function<void(sim::Scenario&)> shape;
    guide::Charity charity;
    std::vector<std::string> events;  // before the failed screen's own
    std::size_t failed_screen;
    // Defaults to an empty list, so only the fill case lists an incomplete screen.
    std::vector<std::uint64_t> incomplete = {};  // screens listed in the failed run
  };
  // "blank" is a screen whose snapshot always fails.
  auto unreadable = [](sim::Scenario& s) { s.screen("blank").with_heading("One moment"); };
  // The Continue of `from` leads to a saving screen, which shows "blank" 2 s later.
  auto becomes_unreadable = [&](sim::Scenario& s, const std::string& from) {
    // Reuses the blank screen; the path to it goes through a saving screen shown for 2 s.
    unreadable(s);
    s.screen(from).transitions.clear();
    s.screen(from).go("Continue", "saving");
    s.screen("saving").with_heading("Saving your entry").changes_to_after(2s, "blank");
  };
  guide::Charity ending_optional = donation("Alpha");
  ending_optional.screens.pop_back();
  ending_optional.screens.push_back(
      guide_screen("Any uncommon situations with this donation?", {click_action("Continue")}));
  // Each case reaches the blank screen at a different point in a charity. The failed screen's
  // index is the one expected when the heading cannot be read.
  const Case cases[] = {
      {"after a wait",
       [&](sim::Scenario& s) { becomes_unreadable(s, "name"); },
       donation("Alpha"), normal_screens(0, {0}), 1},
      // The page-advance check presses nothing: the screen was filled whole, and the
      // next screen's wait decides.
      {"after the final click, where the page-advance retry would press",
       [&](sim::Scenario& s) {
         unreadable(s);
         s.screen("name").transitions.clear();
         // The name screen's Continue leads straight to the blank screen.
         s.screen("name").go("Continue", "blank");
       },
       donation("Alpha"), normal_screens(0, {0}), 1},
      {"after a fill",
       [&](sim::Scenario& s) {
         unreadable(s);
         // The amount screen turns blank at the fill's first input, so its fill is listed as
         // incomplete.
         s.screen("amount").changes_after_input(1, "blank");
       },
       donation("Alpha"), normal_screens(0, {0}), 1, {1}},
      {"on skip-ahead's second read",
       [&](sim::Scenario& s) {
         unreadable(s);
         s.screen("name").transitions.clear();
         s.screen("name").go("Continue", "interim");
         // The interim screen shows the review heading for 17 s and then turns blank, so
         // skip-ahead's second read meets it.
         s.screen("interim").with_heading(kReview).changes_to_after(17s, "blank");
       },
       donation("Alpha"), normal_screens(0, {0}), 1},
      {"where an optional screen is expected",
       [&](sim::Scenario& s) { becomes_unreadable(s, "review"); },
       ending_optional, normal_screens(0, {0, 1, 2}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.clear();
    sim::Scenario scenario = donation_scenario();
    c.shape(scenario);
    // Every search fails on the blank screen, so its heading can never be read.
    before_run = [](sim::Desktop& desktop) { desktop.inject_fault(sim::Fault::always("FindAll").on_screen("blank")); };
    const ExecutionResult result = run(std::move(scenario), guide_of({c.charity, donation("Beta")}));
    // The error names the heading expected at the failed screen's index.
    const std::string unread = "Cannot read TurboTax's screen heading while expecting '" +
                               c.charity.screens[c.failed_screen].screen_name + "': ";
    ASSERT_TRUE(result.error.has_value());
    EXPECT_THAT(*result.error, StartsWith(unread));
    EXPECT_THAT(*result.error, HasSubstr("[diag: get_elements failed: "));
    EXPECT_EQ(result.succeeded, 0u);
    // Beta never runs after Alpha fails, so 0 succeeded and 1 failed.
    EXPECT_EQ(result.failed, 1u);
    std::vector<std::string> expected = c.events;
    // The failed screen emits its own starting event before the failure.
    expected.push_back("0:starting(" + std::to_string(c.failed_screen) + ")");
    std::vector<std::string> seen = events();
    ASSERT_FALSE(seen.empty());
    EXPECT_THAT(seen.back(), StartsWith("0:failed(" + std::to_string(c.failed_screen) + ") " + unread));
    seen.pop_back();
    EXPECT_EQ(seen, expected);
    std::vector<std::uint64_t> listed;
    for (const IncompleteScreen& screen : result.incomplete_screens) {
      listed.push_back(screen.screen_index);
    }
    EXPECT_EQ(listed, c.incomplete);
  }
}

TEST_F(RunTest, AHeadingUnreadableForAMomentIsReadAgainBeforeARuleDecides) {
  // Skip-ahead's second read meets a screen that cannot be read for a while; then
  // the expected screen shows, and the skip is averted.
  sim::Scenario scenario = donation_scenario();
  scenario.screen("name").transitions.clear();
  scenario.screen("name").go("Continue", "interim");
  // The interim screen turns blank at 17 s, during skip-ahead's extra wait.
  scenario.screen("interim").with_heading(kReview).changes_to_after(17s, "blank");
  // The blank screen turns into the amount screen after 3 s, so a read taken again finds the
  // expected heading.
  scenario.screen("blank").with_heading("One moment").changes_to_after(3s, "amount");
  // Only the blank screen fails its searches; once it changes, reads succeed.
  before_run = [](sim::Desktop& desktop) { desktop.inject_fault(sim::Fault::always("FindAll").on_screen("blank")); };
  EXPECT_EQ(run(std::move(scenario), guide_of({donation("Alpha")})), result_of(1, 0, 1));
  EXPECT_EQ(events(), concat({normal_screens(0, {0}), {"0:starting(1)"}, normal_screens(0, {1, 2, 3})}));
  EXPECT_THAT(rule_log(), testing::Contains(std::string("INFO Skip-ahead averted \u2014 expected screen '") + kAmount +
                                            "' appeared after extended wait"));
}

// ---- Stops and the failure bundle ---------------------------------------------------

TEST_F(RunTest, AStopDuringAScreenEndsTheCharityBeforeTheNextScreen) {
  sink_.on_event = [this](const std::string& event) {
    if (event == "0:starting(1)") {
      stop_.store(true);  // the screen in progress still finishes
    }
  };
  const ExecutionResult result = run(donation_scenario(), guide_of({donation("Alpha"), donation("Beta")}));
  // Screen 1 completes; the charity ends before screen 2 starts.
  EXPECT_EQ(events(), normal_screens(0, {0, 1}));
  ASSERT_TRUE(result.debug_bundle_dir.has_value());
  // Alpha fails and Beta never runs, giving 0 succeeded, 1 failed and 2 total.
  EXPECT_EQ(result, result_of(0, 1, 2, "Automation stopped by user", result.debug_bundle_dir));
  const fs::path bundle = *result.debug_bundle_dir;
  EXPECT_EQ(bundle.parent_path(), bundles());
  EXPECT_EQ(read_file_text(bundle / "error.txt"),
            "Error: Automation stopped by user\n\nContext:\nFailure in charity 1 of 2 (Alpha).\nSucceeded before "
            "failure: 0\nFailed: 1\n");
  // A stopped run's bundle holds error.txt, the tree dump and the heading diagnostics.
  EXPECT_THAT(read_file_text(bundle / "uia-tree.txt"), StartsWith("=== TT UIA Tree Dump ===\n"));
  const std::string diagnostics = read_file_text(bundle / "heading-diagnostics.txt");
  EXPECT_THAT(diagnostics, StartsWith("[diag: "));
  EXPECT_THAT(diagnostics, testing::EndsWith("]"));
}

TEST_F(RunTest, AStopDuringTheLastScreenOfACharityIsSeenBetweenCharities) {
  sink_.on_event = [this](const std::string& event) {
    if (event == "0:starting(3)") {
      stop_.store(true);
    }
  };
  // The second charity's name has a comma and a period, which reach error.txt unchanged.
  const ExecutionResult result = run(donation_scenario(), guide_of({donation("Alpha"), donation("Beta, Inc.")}));
  EXPECT_EQ(events(), normal_screens(0, {0, 1, 2, 3}));
  ASSERT_TRUE(result.debug_bundle_dir.has_value());
  // Alpha finishes and counts as succeeded; the stop is seen before Beta starts.
  EXPECT_EQ(result, result_of(1, 0, 2, "Automation stopped by user", result.debug_bundle_dir));
  // The between-charities context gives the next position's index (1 of 2) and names the charity
  // that would have run there.
  EXPECT_EQ(read_file_text(fs::path(*result.debug_bundle_dir) / "error.txt"),
            "Error: Automation stopped by user\n\nContext:\nAutomation stopped by user between charities.\nCharity "
            "index: 1 of 2\nLast charity: Beta, Inc.\nSucceeded so far: 1\n");
}

TEST_F(RunTest, AStopBeforeTheRunAndAStopDuringTheLastScreenOfTheRun) {
  // Set before the run, so the stop is seen before the first charity.
  stop_.store(true);
  const ExecutionResult stopped = run(donation_scenario(), guide_of({donation("Alpha")}), Selection({{0}}));
  ASSERT_TRUE(stopped.debug_bundle_dir.has_value());
  // Total 1 with nothing counted and no events, since no charity started.
  EXPECT_EQ(stopped, result_of(0, 0, 1, "Automation stopped by user", stopped.debug_bundle_dir));
  EXPECT_THAT(read_file_text(fs::path(*stopped.debug_bundle_dir) / "error.txt"),
              HasSubstr("Charity index: 0 of 1\nLast charity: Alpha\nSucceeded so far: 0\n"));
  EXPECT_THAT(sink_.summaries(), IsEmpty());

  // Reset for the second run in this test.
  stop_.store(false);
  sink_.on_event = [this](const std::string& event) {
    if (event == "0:starting(3)") {
      stop_.store(true);  // nothing is left to test it
    }
  };
  // The stop comes during the last screen of the last charity, so the run ends with success and no
  // error.
  EXPECT_EQ(run(donation_scenario(), guide_of({donation("Alpha")})), result_of(1, 0, 1));
}

TEST_F(RunTest, ProgramClosedMidRunLeavesANoteInPlaceOfTheTree) {
  sink_.on_event = [this](const std::string& event) {
    if (event == "0:starting(1)") {
      // Closes the program while screen 1 starts, so every later heading read fails.
      desktop_->close_program();
    }
  };
  const ExecutionResult result = run(donation_scenario(), guide_of({donation("Alpha")}));
  // Every heading read fails: the wait times out, the heading is read again as long,
  // and the charity fails on the heading that cannot be read.
  const std::string unreadable =
      std::string("Cannot read TurboTax's screen heading while expecting '") + kAmount + "': Cannot get root element: ";
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(*result.error, StartsWith(unreadable));
  EXPECT_THAT(events().back(), StartsWith("0:failed(1) " + unreadable));
  EXPECT_THAT(executor_log(),
              testing::Contains(std::string("WARN wait_for_screen: TIMEOUT after 15.0s (30 polls) waiting for '") +
                                kAmount + "'"));
  ASSERT_TRUE(result.debug_bundle_dir.has_value());
  const fs::path bundle = *result.debug_bundle_dir;
  // With the program gone, the tree file holds a note in place of the tree.
  EXPECT_THAT(read_file_text(bundle / "uia-tree.txt"), StartsWith("UIA dump failed: "));
  EXPECT_THAT(read_file_text(bundle / "uia-tree.txt"), testing::EndsWith("\n"));
  EXPECT_THAT(read_file_text(bundle / "heading-diagnostics.txt"), StartsWith("[diag: get_elements failed: "));
  EXPECT_THAT(read_file_text(bundle / "error.txt"), StartsWith("Error: " + unreadable));
}

TEST_F(RunTest, BundleFolderNames) {
  // Two bundles of the same second share one folder; the second replaces the files.
  stop_.store(true);
  const ExecutionResult first = run(donation_scenario(), guide_of({donation("Alpha")}));
  const ExecutionResult second = run(donation_scenario(), guide_of({donation("Beta")}));
  ASSERT_TRUE(first.debug_bundle_dir.has_value());
  // Both runs capture in the same second of the virtual clock and share one folder.
  EXPECT_EQ(first.debug_bundle_dir, second.debug_bundle_dir);
  EXPECT_EQ(*first.debug_bundle_dir, (bundles() / "1739199600").string());
  // The second run's error.txt replaced the first's.
  EXPECT_THAT(read_file_text(fs::path(*second.debug_bundle_dir) / "error.txt"), HasSubstr("Last charity: Beta\n"));

  // With the wall clock shifted back a day, the folder is named "unknown".
  before_run = [](sim::Desktop& desktop) { desktop.set_wall_clock(-std::chrono::seconds(86400)); };
  EXPECT_EQ(run(donation_scenario(), guide_of({donation("Alpha")})).debug_bundle_dir,
            (bundles() / "unknown").string());
}

TEST_F(RunTest, NoBundleFolderLeavesTheErrorInTheResult) {
  stop_.store(true);
  // A regular file where the bundles folder belongs makes creating the folder fail.
  std::ofstream(bundles()) << "a file where the folder should be";
  const ExecutionResult blocked = run(donation_scenario(), guide_of({donation("Alpha")}));
  // The result keeps its error but has no bundle folder.
  EXPECT_EQ(blocked, result_of(0, 0, 1, "Automation stopped by user"));
  // The capture is announced and then fails, and the failure is logged as a warning.
  EXPECT_THAT(executor_log(),
              ElementsAre(StartsWith("INFO Capturing debug bundle at "),
                          "WARN capture_failure_bundle failed: Cannot create bundle dir '" +
                              (bundles() / "1739199600").string() + "': Not a directory (os error 20)"));

  // Cleared so the next check sees only the second run's lines.
  log_.clear();
  // With no executable path, no bundle capture is attempted and nothing is logged.
  before_run = [](sim::Desktop& desktop) { desktop.set_executable_path(std::nullopt); };
  EXPECT_EQ(run(donation_scenario(), guide_of({donation("Alpha")})),
            result_of(0, 0, 1, "Automation stopped by user"));
  EXPECT_THAT(executor_log(), IsEmpty());
}

}  // namespace
}  // namespace tally::executor
