// The real tally-desk.exe under Wine, with the stand-in web view runtime beside it
// (or registered as the installed runtime, or missing): the window it makes, the
// scripts it adds, the page files it serves, the page's calls it answers, and how
// the process ends.
#include <shobjidl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/generated.h"
#include "standin_run.h"

namespace tally::shell::webview2::testing {
namespace {

// The program's own log lines (tally-desk.log beside the copy that ran).
std::vector<std::string> program_log(const ProgramFolder& folder) {
  return read_lines(folder.dir.path() / "tally-desk.log");
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The page's own files, as the build embedded them (compressed) and the program
// must serve them (decompressed).
std::string page_source(const std::wstring& relative) { return read_bytes(page_file(relative)); }

// The answer the program posted for call `id`, or "".
std::string answer(const ProgramRun& run, int id) {
  return run.line("post {\"id\":" + std::to_string(id) + ",");
}

TEST(ProgramWindow, WithoutAnyRuntimeTheProgramEndsWith101AndSaysWhy) {
  ProgramFolder folder(false);
  const ProgramRun run = folder.run();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 101u);
  EXPECT_NE(run.standard_error.find("The WebView2 runtime was not found"), std::string::npos) << run.standard_error;
  EXPECT_TRUE(run.log.empty());
}

// With WebView2Loader.dll beside the program, the loader is asked for the installed
// runtime (for no folder of its own) before any window: without one, or when the
// loader is too old to be asked, the program ends with 101 and its report, and the
// stand-in was asked for nothing further (no environment, no window).
TEST(ProgramWindow, ALoaderThatFindsNoRuntimeEndsTheProgramBeforeAnyWindow) {
  const struct {
    const char* name;
    bool old_loader;
    const char* scenario;
    std::vector<std::string> report;  // parts of the standard error
    std::vector<std::string> log;     // the stand-in's
  } cases[] = {
      {"the query fails",
       false,
       "runtime missing 80070002",
       {"The WebView2 runtime was not found: asking WebView2Loader.dll beside the program for the installed "
        "runtime's version failed: ",
        "(0x80070002)"},
       {"version asked browser_folder=(none)"}},
      {"the query names no version",
       false,
       "runtime missing unversioned",
       {"The WebView2 runtime was not found: WebView2Loader.dll beside the program names no installed runtime's "
        "version"},
       {"version asked browser_folder=(none)"}},
      {"a loader without the query",
       true,
       "close",
       {"WebView2Loader.dll has no GetAvailableCoreWebView2BrowserVersionString, so it cannot tell whether the "
        "WebView2 runtime is installed"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(!c.old_loader);
    if (c.old_loader) {
      fs::copy_file(old_loader_file(), folder.dir.path() / "WebView2Loader.dll");
    }
    folder.scenario({c.scenario});
    const ProgramRun run = folder.run();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 101u) << run.standard_error;
    for (const std::string& part : c.report) {
      EXPECT_NE(run.standard_error.find(part), std::string::npos) << run.standard_error;
    }
    EXPECT_EQ(run.log, c.log);
  }
}

class ProgramWithLoader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ProgramFolder(true);
    folder_->scenario({
        "runtime version 120.0.2210.91",
        "request /",
        "request /main.js",
        "request /m%61in.js",
        "request /styles.css",
        "request /assets/app-icon.png",
        "request /no/such/page",
        "fetch https://example.com/",
        "fetch https://tally-desk.localhost.example.com/index.html",
        R"(message {"id":1,"cmd":"app.version","args":{}})",
        "await 1",
        R"(message {"id":2,"cmd":"get_platform","args":{}})",
        "await 2",
        R"(message {"id":3,"cmd":"clipboard.write_text","args":{"text":"x"}})",
        "await 3",
        R"(message {"id":4,"cmd":"opener.open_url","args":{"url":"file:///C:/windows/win.ini","with":null}})",
        "await 4",
        R"(message {"id":5,"cmd":"no_such_command","args":{}})",
        "await 5",
        R"(message {"id":6,"cmd":"run_automation","args":{"json":"{\"charities\":[]}"}})",
        "await 6",
        "resize 600 500",
        "close",
    });
    run_ = new ProgramRun(folder_->run());
  }
  static void TearDownTestSuite() {
    delete run_;
    delete folder_;
  }

  static ProgramFolder* folder_;
  static ProgramRun* run_;
};

ProgramFolder* ProgramWithLoader::folder_ = nullptr;
ProgramRun* ProgramWithLoader::run_ = nullptr;

TEST_F(ProgramWithLoader, ClosingTheWindowEndsTheProcessWithZero) {
  ASSERT_TRUE(run_->ended) << "still running after the window was closed";
  EXPECT_EQ(run_->exit_code, 0u) << run_->standard_error;
  EXPECT_NE(run_->line("closing the window"), "");
  EXPECT_NE(run_->line("controller closed"), "");
}

// The version is the one the loader found (the stand-in's environment tells
// another).
TEST_F(ProgramWithLoader, TheLogNamesTheRuntimeAndTheRouteToIt) {
  ASSERT_FALSE(run_->log.empty());
  EXPECT_EQ(run_->log.front(), "version asked browser_folder=(none)");
  EXPECT_TRUE(has_line(program_log(*folder_),
                       "[INFO] tally_desk_lib::shell::webview2: WebView2 runtime 120.0.2210.91, through "
                       "WebView2Loader.dll beside the program"));
}

TEST_F(ProgramWithLoader, TheWindowThreadIsInitialisedForOle) { EXPECT_EQ(run_->line("ole "), "ole 1"); }

TEST_F(ProgramWithLoader, EnvironmentComesFromTheLoaderWithTheUserDataFolder) {
  const std::string environment = run_->line("environment ");
  EXPECT_NE(environment.find("route=loader"), std::string::npos) << environment;
  const std::string suffix = "\\io.plenmark.tally-desk";
  ASSERT_GE(environment.size(), suffix.size());
  EXPECT_EQ(environment.substr(environment.size() - suffix.size()), suffix) << environment;
  char local[MAX_PATH] = {};
  GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH);
  EXPECT_NE(environment.find(std::string("user_data=") + local + suffix), std::string::npos) << environment;
}

TEST_F(ProgramWithLoader, WindowFollowsItsSettings) {
  const std::string window = run_->line("window ");
  for (const char* part : {"title=Plenmark Tally Desk ", " topmost=1", " resizable=1", " maximizable=1",
                           " minimizable=1", " caption=1", " client=480x720"}) {
    EXPECT_NE(window.find(part), std::string::npos) << part << " in " << window;
  }
  // Centred on the work area (to a pixel: the halves round down).
  RECT frame{};
  RECT work{};
  ASSERT_EQ(std::sscanf(window.c_str() + window.find("frame="), "frame=%ld,%ld,%ld,%ld", &frame.left, &frame.top,
                        &frame.right, &frame.bottom),
            4);
  ASSERT_EQ(std::sscanf(window.c_str() + window.find("work="), "work=%ld,%ld,%ld,%ld", &work.left, &work.top,
                        &work.right, &work.bottom),
            4);
  EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1) << window;
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1) << window;

  // The window and its class carry the icon group at the system's sizes for 100%;
  // the big one holds the default window icon's pixels.
  EXPECT_EQ(run_->line("icon "), "icon 32x32");
  EXPECT_EQ(run_->line("icon-small "), "icon-small 16x16");
  EXPECT_EQ(run_->line("class-icon "), "class-icon 32x32");
  EXPECT_EQ(run_->line("class-icon-small "), "class-icon-small 16x16");
  const WindowIcon icon = generated::default_window_icon();
  const std::string pixels = folder_->file("icon.rgba");
  ASSERT_EQ(pixels.size(), icon.rgba.size());
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), reinterpret_cast<const std::uint8_t*>(pixels.data())));
}

TEST_F(ProgramWithLoader, WebViewFillsTheClientAreaAndFollowsResizes) {
  const std::vector<std::string> bounds = run_->lines("bounds ");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.front(), "bounds 0,0,480,720");
  EXPECT_EQ(bounds.back(), "bounds 0,0,600,500");
}

TEST_F(ProgramWithLoader, DeveloperToolsAreOffAndTheOtherSettingsKeepTheRuntimesDefaults) {
  EXPECT_EQ(run_->lines("setting "),
            (std::vector<std::string>{"setting IsScriptEnabled 1", "setting IsWebMessageEnabled 1",
                                      "setting AreDevToolsEnabled 0", "setting IsZoomControlEnabled 0"}));
}

TEST_F(ProgramWithLoader, BridgeScriptsAreAddedInOrderBeforeThePageLoads) {
  const wchar_t* scripts[] = {L"core.js", L"clipboard.js", L"dialog.js", L"opener.js"};
  ASSERT_EQ(run_->lines("script ").size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const std::string expected = read_bytes(source_file(std::wstring(L"native/src/shell/bridge/") + scripts[i]));
    EXPECT_EQ(folder_->file("script-" + std::to_string(i + 1) + ".js"), expected) << "script " << i + 1;
  }
  // All four before the navigation.
  std::size_t last_script = 0;
  std::size_t navigate = 0;
  for (std::size_t i = 0; i < run_->log.size(); ++i) {
    if (run_->log[i].starts_with("script ")) {
      last_script = i;
    }
    if (run_->log[i].starts_with("navigate ")) {
      navigate = i;
    }
  }
  EXPECT_LT(last_script, navigate);
  EXPECT_EQ(run_->line("navigate "), "navigate https://tally-desk.localhost/index.html");
  EXPECT_EQ(run_->lines("filter "),
            (std::vector<std::string>{"filter https://tally-desk.localhost/* 0", "filter * 0"}));
}

TEST_F(ProgramWithLoader, PageFilesAreServedDecompressedWithTheirMediaTypes) {
  const struct {
    const char* path;
    int response;  // the stand-in's numbering of responses
    const wchar_t* file;
    const char* media_type;
  } cases[] = {
      {"/", 1, L"index.html", "text/html; charset=utf-8"},
      {"/main.js", 2, L"main.js", "text/javascript; charset=utf-8"},
      {"/m%61in.js", 3, L"main.js", "text/javascript; charset=utf-8"},
      {"/styles.css", 4, L"styles.css", "text/css; charset=utf-8"},
      {"/assets/app-icon.png", 5, L"assets/app-icon.png", "image/png"},
      {"/no/such/page", 6, L"index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!fs::exists(page_file(c.file))) {
      // Not in the embedded page (the placeholder page has only index.html): the
      // request falls back to index.html.
      EXPECT_EQ(folder_->file("response-" + std::to_string(c.response) + ".bin"), page_source(L"index.html"));
      continue;
    }
    const std::string line = run_->line(std::string("response ") + c.path + " ");
    EXPECT_EQ(line, std::string("response ") + c.path + " 200 " + std::to_string(c.response) +
                        " Content-Type: " + c.media_type);
    EXPECT_EQ(folder_->file("response-" + std::to_string(c.response) + ".bin"), page_source(c.file));
  }
  // Nothing from anywhere else: the web view stays on the page.
  for (const char* url : {"https://example.com/", "https://tally-desk.localhost.example.com/index.html"}) {
    const std::string line = run_->line(std::string("response ") + url + " ");
    EXPECT_TRUE(line.starts_with(std::string("response ") + url + " 403 ")) << line;
  }
}

TEST_F(ProgramWithLoader, PageCallsAreAnsweredThroughTheBridge) {
  EXPECT_EQ(answer(*run_, 1), R"(post {"id":1,"ok":"1.3.28"})");
  EXPECT_EQ(answer(*run_, 2), R"(post {"id":2,"ok":"windows"})");
  EXPECT_EQ(answer(*run_, 3), R"(post {"id":3,"err":"Command clipboard.write_text not allowed by ACL"})");
  EXPECT_EQ(answer(*run_, 4), R"(post {"id":4,"err":"Not allowed to open url file:///C:/windows/win.ini"})");
  EXPECT_EQ(answer(*run_, 5), R"(post {"id":5,"err":"Command no_such_command not found"})");
  // The run's answer comes from the run's own thread.
  EXPECT_NE(answer(*run_, 6), "");
}

// The installed runtime's route: the registration names a folder whose
// EBWebView\x64\EmbeddedBrowserWebView.dll is the stand-in.
TEST(ProgramWindow, InstalledRuntimeIsFoundThroughItsRegistration) {
  ProgramFolder folder(false);
  const fs::path runtime = folder.dir.path() / "runtime";
  fs::create_directories(runtime / "EBWebView" / "x64");
  fs::copy_file(standin_file(), runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  const wchar_t* key = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring value = runtime.wstring();
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"EBWebView", REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  folder.scenario({"request /", "close"});
  const ProgramRun run = folder.run();
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"EBWebView");

  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << run.standard_error;
  EXPECT_EQ(run.line("internal "), "internal 1 0");
  const std::string environment = run.line("environment ");
  EXPECT_NE(environment.find("route=installed"), std::string::npos) << environment;
  EXPECT_NE(environment.find("target_version=86.0.616.0"), std::string::npos) << environment;
  EXPECT_NE(run.line("response / 200 "), "");
  const std::string library = (runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll").string();
  EXPECT_TRUE(has_line(program_log(folder), "[INFO] tally_desk_lib::shell::webview2: WebView2 runtime 0.0.0.0 "
                                            "stand-in, through the installed runtime's " +
                                                library));
}

// At 150% the window's client area and its icons follow the scale: the icon group's
// 48- and 24-pixel images, not the 32- and 16-pixel ones stretched.
TEST(ProgramWindow, At150PercentTheIconsAreTheSystemSizesForTheScale) {
  const wchar_t* key = L"Control Panel\\Desktop";
  const DWORD dpi = 144;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi), ERROR_SUCCESS);
  ProgramFolder folder(true);
  folder.scenario({"close"});
  const ProgramRun run = folder.run();
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");

  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << run.standard_error;
  // 720 wide (the height is cut to the virtual screen's).
  EXPECT_NE(run.line("window ").find(" client=720x"), std::string::npos) << run.line("window ");
  EXPECT_EQ(run.line("icon "), "icon 48x48");
  EXPECT_EQ(run.line("icon-small "), "icon-small 24x24");
  EXPECT_EQ(run.line("class-icon "), "class-icon 48x48");
  EXPECT_EQ(run.line("class-icon-small "), "class-icon-small 24x24");
}

// The user closes the window before the runtime has made the web view: the program
// ends as after any close, not as after a failed start.
TEST(ProgramWindow, ClosingWhileTheWebViewIsMadeEndsTheProcessWithZero) {
  ProgramFolder folder(true);
  folder.scenario({"close-while-creating"});
  const ProgramRun run = folder.run();
  ASSERT_TRUE(run.ended);
  EXPECT_NE(run.line("closing the window while creating"), "");
  EXPECT_EQ(run.exit_code, 0u) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(run.line("navigate "), "");
}

// The file dialogs through the page's dialog service, with the stand-in's dialogs in
// place of the system's: a chosen path, a cancel and a failure each reach the page
// as themselves, and a default path that names a file opens its folder with its name.
TEST(ProgramWindow, FileDialogsAnswerThePathNullOrTheirFailure) {
  ProgramFolder folder(true);
  const std::string here = folder.dir.path().string();
  std::string here_json;  // the folder as a JSON string's content
  for (char c : here) {
    here_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  folder.scenario({
      "dialog-chooses C:\\guides\\guide.json",
      R"(message {"id":1,"cmd":"dialog.open","args":{"title":"Pick","filters":[{"name":"JSON","extensions":["json"]}],"defaultPath":")" +
          here_json + R"(\\guide.json"}})",
      "await 1",
      "dialog-cancels",
      R"(message {"id":2,"cmd":"dialog.open","args":{"defaultPath":")" + here_json + R"("}})",
      "await 2",
      "dialog-fails 80004005",
      R"(message {"id":3,"cmd":"dialog.save","args":{"defaultPath":"bundle.zip","filters":[{"name":"Zip","extensions":["zip"]}]}})",
      "await 3",
      R"(message {"id":4,"cmd":"dialog.open","args":{"multiple":true}})",
      "await 4",
      "close",
  });
  const ProgramRun run = folder.run();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << run.standard_error;
  ASSERT_EQ(run.line("dialog not registered"), "");

  EXPECT_EQ(answer(run, 1), R"(post {"id":1,"ok":"C:\\guides\\guide.json"})");
  EXPECT_EQ(answer(run, 2), R"(post {"id":2,"ok":null})");
  const std::string failed = answer(run, 3);
  EXPECT_TRUE(failed.starts_with(R"(post {"id":3,"err":"Showing the file dialog failed: )")) << failed;
  EXPECT_NE(failed.find("(0x80004005)"), std::string::npos) << failed;
  EXPECT_EQ(answer(run, 4),
            R"(post {"id":4,"err":"dialog.open: choosing several files at once is not supported"})");

  // What the dialogs were given: a file's folder and name, a folder alone, a bare name.
  const std::vector<std::string> shown = run.lines("dialog shown ");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[0].find(" title=Pick types=JSON:*.json "), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(" folder=" + here + " name=guide.json "), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find(" folder=" + here + " name= "), std::string::npos) << shown[1];
  EXPECT_TRUE(shown[2].starts_with("dialog shown in_handler=0 save owner=1 ")) << shown[2];
  EXPECT_NE(shown[2].find(" folder= name=bundle.zip extension=zip"), std::string::npos) << shown[2];
  const auto options = [](const std::string& line) {
    return std::stoul(line.substr(line.find(" options=0x") + 11), nullptr, 16);
  };
  EXPECT_NE(options(shown[0]) & FOS_FILEMUSTEXIST, 0u) << shown[0];
  EXPECT_NE(options(shown[2]) & FOS_OVERWRITEPROMPT, 0u) << shown[2];

  // The failure, with its HRESULT, is in the program's log as a warning.
  const std::vector<std::string> log = program_log(folder);
  const auto warning = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("[WARN] tally_desk_lib::shell::webview2: The file-save dialog failed: Showing the file "
                            "dialog failed: ") &&
           line.ends_with("(0x80004005)");
  });
  EXPECT_NE(warning, log.end());
}

}  // namespace
}  // namespace tally::shell::webview2::testing
