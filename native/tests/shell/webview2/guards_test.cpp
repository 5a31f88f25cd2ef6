// The real tally-desk.exe under Wine, with the stand-in runtime raising what a page
// or a runtime can do to the window: a message from another origin, a new window,
// a navigation elsewhere, a dropped file, a failing process, a failing dialog. One
// case per guard of the window, each with what it must lead to; a case fails when
// its guard is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "standin_run.h"

namespace tally::shell::webview2::testing {
namespace {

constexpr char kOpenDialog[] =
    R"(message {"id":1,"cmd":"dialog.open","args":{"title":null,"filters":[],"multiple":false,"directory":false}})";
constexpr char kLogPrefix[] = "tally_desk_lib::shell::webview2: ";

struct GuardCase {
  const char* name;
  std::vector<std::string> scenario;
  // Lines of the stand-in's log that must be there (each the start of a line), and
  // starts of lines that must not.
  std::vector<std::string> stand_in;
  std::vector<std::string> never;
  // Lines of the program's log file that must be there, whole.
  std::vector<std::string> program_log;
  DWORD exit_code = 0;
  // Text the standard error must hold, if any (Wine may add lines of its own).
  std::string standard_error;
  // Set while the program does not yet do what the case asks; the case is skipped.
  const char* pending = nullptr;
};

std::string logged(const char* level, const std::string& message) {
  return std::string("[") + level + "] " + kLogPrefix + message;
}

// A case names only the fields it needs; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const GuardCase kCases[] = {
    {.name = "PageMessageIsServedOnlyAfterTheRuntimesHandlerReturned",
     .scenario = {kOpenDialog, "await 1", "close"},
     .stand_in = {"dialog shown in_handler=0", R"(post {"id":1,"ok":null})"}},
    {.name = "MessageFromAnotherOriginIsNotServed",
     .scenario = {R"(message-from https://example.com {"id":1,"cmd":"get_platform","args":{}})",
                  R"(message {"id":2,"cmd":"get_platform","args":{}})", "await 2", "close"},
     .stand_in = {R"(post {"id":2,"ok":"windows"})"},
     .never = {R"(post {"id":1,)"}},
    {.name = "NewWindowIsRefused",
     .scenario = {"new-window https://example.com/", "close"},
     .stand_in = {"new-window https://example.com/ handled=1"}},
    {.name = "NavigationElsewhereIsCancelled",
     .scenario = {"navigate https://example.com/", "close"},
     .stand_in = {"navigation https://example.com/ cancel=1"},
     .never = {"document 2 "},
     .program_log = {logged("INFO", "Refused a navigation away from the page to https://example.com/")}},
    {.name = "NavigationToAHostThatStartsLikeThePagesIsCancelled",
     .scenario = {"navigate https://tally-desk.localhost.example.com/index.html", "close"},
     .stand_in = {"navigation https://tally-desk.localhost.example.com/index.html cancel=1"},
     .never = {"document 2 "}},
    {.name = "ReloadOfThePageIsAllowed",
     .scenario = {"reload", "close"},
     .stand_in = {"document 2 https://tally-desk.localhost/index.html"}},
    {.name = "DroppedFileGoesToTheWindowNotTheWebView",
     .scenario = {R"(drop C:\guide.json)", "close"},
     .stand_in = {"allow-external-drop 0", R"(drop to the window C:\guide.json)"},
     .never = {"navigation file:"},
     .program_log = {logged("INFO", R"(A file dropped on the window is not opened: C:\guide.json)")}},
    {.name = "DroppedFileOnARuntimeWithoutTheDropSettingIsCancelled",
     .scenario = {"runtime without ICoreWebView2Controller4", R"(drop C:\guide.json)", "close"},
     .stand_in = {"navigation file:///C:/guide.json cancel=1"},
     .never = {"document 2 "}},
    {.name = "PageProcessExitReloadsThePage",
     .scenario = {"fail 1", "await-document 2", "close"},
     .stand_in = {"reload", "document 2 https://tally-desk.localhost/index.html"},
     .program_log = {logged("WARN", "The web view failed (page process exited); the page is reloaded")}},
    {.name = "PageProcessHangReloadsThePage",
     .scenario = {"fail 2", "await-document 2", "close"},
     .stand_in = {"reload", "document 2 https://tally-desk.localhost/index.html"},
     .program_log = {logged("WARN", "The web view failed (page process not responding); the page is reloaded")}},
    {.name = "BrowserProcessExitEndsTheProgramWith101",
     .scenario = {"fail 0", "close"},
     .program_log = {logged("ERROR", "The web view failed (browser process exited); the program ends")},
     .exit_code = 101,
     .standard_error = "error while running the application: the web view failed (browser process exited)"},
    {.name = "FailingDialogRejectsTheCall",
     .scenario = {"dialog-fails 80004005", kOpenDialog, "await 1", "close"},
     .stand_in = {"dialog shown in_handler=0", R"(post {"id":1,"err":"Showing the file dialog failed: )"},
     .never = {R"(post {"id":1,"ok":)"}},
};
#pragma GCC diagnostic pop

class WindowGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(WindowGuard, Holds) {
  const GuardCase& c = GetParam();
  if (c.pending != nullptr) {
    GTEST_SKIP() << c.pending;
  }
  ProgramFolder folder(true);
  folder.scenario(c.scenario);
  const ProgramRun run = folder.run();
  ASSERT_TRUE(run.ended) << "still running at the end of the scenario";
  EXPECT_EQ(run.exit_code, c.exit_code) << run.standard_error;
  if (!c.standard_error.empty()) {
    EXPECT_NE(run.standard_error.find(c.standard_error), std::string::npos) << run.standard_error;
  }
  std::string log;
  for (const std::string& line : run.log) {
    log += line + "\n";
  }
  for (const std::string& line : c.stand_in) {
    EXPECT_NE(run.line(line), "") << line << "\nin the stand-in's log:\n" << log;
  }
  for (const std::string& line : c.never) {
    EXPECT_EQ(run.line(line), "") << "\nin the stand-in's log:\n" << log;
  }
  std::vector<std::string> program_log = read_lines(folder.dir.path() / "tally-desk.log");
  for (std::string& line : program_log) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
  }
  for (const std::string& line : c.program_log) {
    EXPECT_NE(std::find(program_log.begin(), program_log.end(), line), program_log.end())
        << line << "\nin the program's log:\n"
        << folder.file("tally-desk.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowGuard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GuardCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tally::shell::webview2::testing
