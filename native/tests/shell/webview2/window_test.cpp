// The real tally-desk.exe under Wine, with the stand-in web view runtime beside it
// (or registered as the installed runtime, or missing): the window it makes, the
// scripts it adds, the page files it serves, the page's calls it answers, and how
// the process ends.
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

class ProgramWithLoader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ProgramFolder(true);
    folder_->scenario({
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

  // The window's icon holds the default window icon's pixels.
  EXPECT_EQ(run_->line("icon "), "icon 32x32");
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
}

}  // namespace
}  // namespace tally::shell::webview2::testing
