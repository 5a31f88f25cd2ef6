#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/win32/child_process.h"
#include "platform/win32/errors.h"
#include "test_support.h"

namespace tally::platform::win32::testing {
namespace {

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* written;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      // Backslashes are doubled only before a double quote, the closing one included.
      {L"a\\b\\", L"a\\b\\"},
      {L"dir with blank\\", L"\"dir with blank\\\\\""},
      {L"back\\\"quote", L"\"back\\\\\\\"quote\""},
      {L"\\\\server\\share name", L"\"\\\\server\\share name\""},
      {L"$env:PATH", L"$env:PATH"},
  };
  for (const Case& c : cases) {
    std::wstring written;
    append_quoted_argument(written, c.argument);
    EXPECT_EQ(written, c.written) << "argument: " << to_utf8(c.argument);
  }
}

TEST(CommandLine, ProgramNameInQuotesAndRefusedTexts) {
  EXPECT_EQ(build_command_line(L"explorer", {L"/select,C:\\a b\\z.zip"}).value(),
            L"\"explorer\" \"/select,C:\\a b\\z.zip\"");
  EXPECT_EQ(build_command_line(L"C:\\Program Files\\x.exe", {}).value(), L"\"C:\\Program Files\\x.exe\"");

  const std::error_code invalid(ERROR_INVALID_PARAMETER, std::system_category());
  EXPECT_EQ(build_command_line(L"a\"b", {}).error(), invalid);
  EXPECT_EQ(build_command_line(L"prog", {std::wstring(L"a\0b", 3)}).error(), invalid);
}

TEST(Environment, AddedVariablesReplaceByNameIgnoringCaseAndStaySorted) {
  auto merged = merge_environment({L"=C:=C:\\work", L"Path=C:\\bin", L"TEMP=C:\\t", L"zeta=1"},
                                  {{L"PATH", L"D:\\tools"}, {L"alpha", L"a=b"}, {L"temp", L""}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (std::vector<std::wstring>{L"=C:=C:\\work", L"alpha=a=b", L"PATH=D:\\tools", L"temp=",
                                                 L"zeta=1"}));

  const std::error_code invalid(ERROR_INVALID_PARAMETER, std::system_category());
  for (const std::wstring& name : {std::wstring(), std::wstring(L"A=B"), std::wstring(L"A\0B", 3)}) {
    EXPECT_EQ(merge_environment({}, {{name, L"v"}}).error(), invalid) << to_utf8(name);
  }
  EXPECT_EQ(merge_environment({}, {{L"NAME", std::wstring(L"v\0w", 3)}}).error(), invalid);
}

class ChildProcessTest : public ::testing::Test {
 protected:
  ChildProcess helper(std::vector<std::string> arguments) const {
    return ChildProcess{utf8_path(helper_path()), std::move(arguments), {}};
  }
  std::string out() const { return utf8_path(scratch_.path() / "out"); }
  TempDir scratch_{"tally-win32-test"};
};

TEST_F(ChildProcessTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "",
      "say \"hi\"",
      "$HOME and $env:BUNDLE_DIR",
      "C:\\dir with blank\\",
      "trailing\\",
      "\\\\\"",
      "tab\tinside",
      "Compress-Archive -Path (Join-Path $env:BUNDLE_DIR '*') -DestinationPath $env:DEST_ZIP -Force",
      "/select,C:\\Users\\O'Brien\\bundle $1.zip",
      "\xC3\xBCn\xC3\xAF \xE2\x9C\x93 \xF0\x9F\x98\x80",
  };
  std::vector<std::string> command = {"args", out(), "0"};
  command.insert(command.end(), arguments.begin(), arguments.end());

  const auto exit_code = windows().run_process(helper(command));
  ASSERT_TRUE(exit_code) << exit_code.error().message();
  EXPECT_EQ(*exit_code, 0u);
  EXPECT_EQ(read_zero_ended(scratch_.path() / "out.crt"), arguments);
  EXPECT_EQ(read_zero_ended(scratch_.path() / "out.shell"), arguments);
}

TEST_F(ChildProcessTest, ExitCodesComeBack) {
  for (const std::uint32_t code : {0u, 1u, 42u, 0xC0000005u}) {
    const auto exit_code = windows().run_process(helper({"args", out(), std::to_string(code)}));
    ASSERT_TRUE(exit_code) << exit_code.error().message();
    EXPECT_EQ(*exit_code, code);
  }
}

TEST_F(ChildProcessTest, ProgramsAreFoundByNameWithoutExtension) {
  const auto exit_code = windows().run_process(ChildProcess{"cmd", {"/c", "exit 3"}, {}});
  ASSERT_TRUE(exit_code) << exit_code.error().message();
  EXPECT_EQ(*exit_code, 3u);
}

TEST_F(ChildProcessTest, MissingProgramIsAWin32Error) {
  const std::error_code expected(ERROR_FILE_NOT_FOUND, std::system_category());
  EXPECT_EQ(windows().run_process(ChildProcess{"tally-no-such-program", {}, {}}).error(), expected);
  EXPECT_EQ(windows().spawn_detached(ChildProcess{"tally-no-such-program", {}, {}}).error(), expected);
}

TEST_F(ChildProcessTest, AddedVariablesJoinTheEnvironment) {
  ASSERT_NE(SetEnvironmentVariableW(L"TALLY_INHERITED", L"kept"), FALSE);
  ASSERT_NE(SetEnvironmentVariableW(L"TALLY_REPLACED", L"old"), FALSE);
  ChildProcess child = helper({"env", out()});
  child.added_environment = {{"tally_replaced", "new"}, {"DEST_ZIP", "C:\\a b\\$x 'q'.zip"}};
  const auto exit_code = windows().run_process(child);
  SetEnvironmentVariableW(L"TALLY_INHERITED", nullptr);
  SetEnvironmentVariableW(L"TALLY_REPLACED", nullptr);
  ASSERT_TRUE(exit_code) << exit_code.error().message();
  ASSERT_EQ(*exit_code, 0u);

  const std::vector<std::string> entries = read_zero_ended(scratch_.path() / "out");
  const auto has = [&](const std::string& entry) { return std::ranges::count(entries, entry) == 1; };
  EXPECT_TRUE(has("TALLY_INHERITED=kept"));
  EXPECT_TRUE(has("tally_replaced=new"));
  EXPECT_TRUE(has("DEST_ZIP=C:\\a b\\$x 'q'.zip"));
  EXPECT_FALSE(std::ranges::any_of(entries, [](const std::string& e) { return e.starts_with("TALLY_REPLACED="); }));
  EXPECT_TRUE(std::ranges::any_of(entries, [](const std::string& e) {
    return e.size() > 5 && CompareStringOrdinal(to_wide(e.substr(0, 5)).c_str(), 5, L"PATH=", 5, TRUE) == CSTR_EQUAL;
  }));
}

TEST(ProgramPath, BareNamesAreProgramsOfTheSystemsOwnFolders) {
  wchar_t windows_folder[MAX_PATH];
  wchar_t system_folder[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows_folder, MAX_PATH), 0u);
  ASSERT_GT(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
  const std::wstring windows_dir = windows_folder;
  const std::wstring system_dir = system_folder;
  struct Case {
    const wchar_t* program;
    std::wstring path;
  };
  const Case cases[] = {
      {L"explorer", windows_dir + L"\\explorer.exe"},
      {L"Explorer.EXE", windows_dir + L"\\Explorer.EXE"},
      {L"powershell", system_dir + L"\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {L"cmd", system_dir + L"\\cmd.exe"},
      {L"C:\\tools\\x.exe", L"C:\\tools\\x.exe"},
      {L".\\powershell.exe", L".\\powershell.exe"},  // a folder given is the caller's choice
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_path(c.program).value(), c.path) << to_utf8(c.program);
  }
}

// A program of the same name planted in the current folder, which CreateProcessW
// searches for a bare name before the system folders, never runs.
TEST_F(ChildProcessTest, APlantedProgramInTheCurrentFolderDoesNotRun) {
  const std::filesystem::path planted = scratch_.path() / "powershell.exe";
  ASSERT_TRUE(CopyFileW(helper_path().c_str(), planted.c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch_.path().c_str()));
  const auto ran = windows().run_process(ChildProcess{"powershell", {"args", out(), "0", "planted"}, {}});
  SetCurrentDirectoryW(previous);
  // Whatever the system's PowerShell (if there is one) did, the planted one wrote nothing.
  (void)ran;
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "out.crt"));
}

// Explorer parses its own command line: the raw text goes out exactly as given.
TEST_F(ChildProcessTest, RawArgumentsStandOnTheCommandLineAsGiven) {
  const std::string select = "/select,\"C:\\Users\\Jo Smith\\a,b \\bundle.zip\"";
  ChildProcess child = helper({});
  child.raw_arguments = "line " + out() + " " + select;
  const auto exit_code = windows().run_process(child);
  ASSERT_TRUE(exit_code) << exit_code.error().message();
  ASSERT_EQ(*exit_code, 0u);
  const std::vector<std::string> line = read_zero_ended(scratch_.path() / "out");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_TRUE(line[0].ends_with(" line " + out() + " " + select)) << line[0];
}

// Only the standard streams are inherited, not every inheritable handle of ours.
TEST_F(ChildProcessTest, AnInheritableHandleOfOursStaysOurs) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
  const auto exit_code = windows().run_process(helper({"handle", value}));
  ASSERT_TRUE(exit_code) << exit_code.error().message();
  EXPECT_EQ(*exit_code, 5u);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(ChildProcessTest, DetachedChildRunsOnItsOwn) {
  const std::wstring event_name = unique_name(L"tally-helper-done");
  const UniqueHandle done = make_event(event_name);
  ASSERT_TRUE(done);
  ChildProcess child = helper({"args", out(), "0", "/select,C:\\a b\\z.zip"});
  child.added_environment = {{"TALLY_HELPER_DONE_EVENT", to_utf8(event_name)}};
  ASSERT_TRUE(windows().spawn_detached(child));
  ASSERT_EQ(WaitForSingleObject(done.get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(read_zero_ended(scratch_.path() / "out.crt"), std::vector<std::string>{"/select,C:\\a b\\z.zip"});
}

}  // namespace
}  // namespace tally::platform::win32::testing
