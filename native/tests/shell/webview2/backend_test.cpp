// The Windows backend in this process, against the stand-in runtime beside the test
// program: work dispatched from another thread reaches the page on the window's
// thread, in the order it was dispatched; every new document of the page is told
// to the shell, and a page message is served to the document that sent it only.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/webview2/window.h"
#include "standin_run.h"

namespace tally::shell::webview2::testing {
namespace {

TEST(WindowBackend, EventsFromAnotherThreadArriveInOrderBeforeTheAnswerThatFollows) {
  test_support::TempDir dir("tally-backend");
  {
    std::ofstream out(dir.path() / "scenario.txt", std::ios::binary);
    out << "message {\"id\":7,\"cmd\":\"run_automation\",\"args\":{}}\nawait 7\nclose\n";
  }
  SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", dir.path().wstring().c_str());

  std::unique_ptr<Backend> backend = make_webview2_backend();
  ASSERT_TRUE(backend->initialize());
  WindowSettings settings;
  settings.title = "backend test";
  settings.width = 200;
  settings.height = 100;
  ASSERT_TRUE(backend->create_window(settings, WindowIcon{}));

  constexpr int kEvents = 50;
  std::thread worker;
  WebViewSetup setup;
  setup.identifier = "io.plenmark.tally-desk.tests";
  setup.serve_page_file = [](std::string_view) { return std::optional<PageFile>(); };
  setup.on_page_message = [&](std::string) {
    // As a run's worker does: events, then the answer, all from its own thread.
    worker = std::thread([&] {
      for (int i = 0; i < kEvents; ++i) {
        backend->dispatch([&, i] {
          backend->post_to_page(R"({"event":"automation-progress","payload":)" + std::to_string(i) + "}");
        });
      }
      backend->dispatch([&] { backend->post_to_page(R"({"id":7,"ok":null})"); });
    });
  };
  ASSERT_TRUE(backend->create_web_view(settings, std::move(setup)));
  backend->load_page("index.html");
  EXPECT_EQ(backend->run(), 0);
  worker.join();
  SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", nullptr);

  std::vector<std::string> posts;
  for (const std::string& line : read_lines(dir.path() / "standin.log")) {
    if (line.starts_with("post ")) {
      posts.push_back(line.substr(5));
    }
  }
  ASSERT_EQ(posts.size(), static_cast<std::size_t>(kEvents + 1));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(posts[static_cast<std::size_t>(i)],
              R"({"event":"automation-progress","payload":)" + std::to_string(i) + "}");
  }
  EXPECT_EQ(posts.back(), R"({"id":7,"ok":null})");
}

TEST(WindowBackend, EveryNewDocumentIsToldAndAMessageOfAnEarlierOneIsDropped) {
  test_support::TempDir dir("tally-backend");
  {
    std::ofstream out(dir.path() / "scenario.txt", std::ios::binary);
    // The first document's call; a second one still queued when the page reloads;
    // the new document's call; then the page's process fails and the page reloads.
    out << "message 1\nawait 1\nmessage 2\nreload\nmessage 3\nawait 3\nfail 1\nawait-document 3\nclose\n";
  }
  SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", dir.path().wstring().c_str());

  std::unique_ptr<Backend> backend = make_webview2_backend();
  ASSERT_TRUE(backend->initialize());
  WindowSettings settings;
  settings.title = "backend test";
  settings.width = 200;
  settings.height = 100;
  ASSERT_TRUE(backend->create_window(settings, WindowIcon{}));

  int documents = 0;
  std::vector<std::pair<std::string, int>> served;  // the message, and the document it reached
  WebViewSetup setup;
  setup.identifier = "io.plenmark.tally-desk.tests";
  setup.serve_page_file = [](std::string_view) { return std::optional<PageFile>(); };
  setup.on_document_start = [&] { ++documents; };
  setup.on_page_message = [&](std::string message) {
    served.emplace_back(message, documents);
    backend->post_to_page(R"({"id":)" + message + R"(,"ok":null})");
  };
  ASSERT_TRUE(backend->create_web_view(settings, std::move(setup)));
  backend->load_page("index.html");
  EXPECT_EQ(backend->run(), 0);
  SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", nullptr);

  // The first load, the page's reload, the reload after the failure.
  EXPECT_EQ(documents, 3);
  EXPECT_EQ(served, (std::vector<std::pair<std::string, int>>{{"1", 1}, {"3", 2}}));
}

// The stand-in beside the test program is the loader; when it finds no runtime (its
// version query fails, or succeeds with no version), the backend's first step
// fails, so the program ends before it makes a window.
TEST(WindowBackend, ALoaderThatFindsNoRuntimeFailsInitializeBeforeAnyWindow) {
  for (const char* scenario : {"runtime missing 80070002", "runtime missing unversioned"}) {
    SCOPED_TRACE(scenario);
    test_support::TempDir dir("tally-backend");
    {
      std::ofstream out(dir.path() / "scenario.txt", std::ios::binary);
      out << scenario << "\n";
    }
    SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", dir.path().wstring().c_str());
    std::unique_ptr<Backend> backend = make_webview2_backend();
    const auto initialized = backend->initialize();
    SetEnvironmentVariableW(L"TALLY_STANDIN_DIR", nullptr);
    ASSERT_FALSE(initialized);
    EXPECT_TRUE(initialized.error().starts_with("The WebView2 runtime was not found: ")) << initialized.error();
  }
}

// Runs only in the copy that the next test starts, in a folder without the
// stand-in: with no runtime at all, the backend's first step fails, so the program
// ends before it makes a window.
TEST(WindowBackendWithoutRuntime, InitializeFailsAndNamesTheRuntime) {
  if (GetEnvironmentVariableW(L"TALLY_BACKEND_WITHOUT_RUNTIME", nullptr, 0) == 0) {
    GTEST_SKIP() << "run by WindowBackend.WithoutARuntimeTheFailureComesBeforeAnyWindow";
  }
  std::unique_ptr<Backend> backend = make_webview2_backend();
  const auto initialized = backend->initialize();
  ASSERT_FALSE(initialized);
  EXPECT_NE(initialized.error().find("The WebView2 runtime was not found"), std::string::npos) << initialized.error();
}

TEST(WindowBackend, WithoutARuntimeTheFailureComesBeforeAnyWindow) {
  test_support::TempDir dir("tally-backend-alone");
  wchar_t self[MAX_PATH * 2] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH * 2), 0u);
  const fs::path copy = dir.path() / "backend-tests.exe";
  fs::copy_file(self, copy);
  SetEnvironmentVariableW(L"TALLY_BACKEND_WITHOUT_RUNTIME", L"1");
  const ProgramRun run = run_program(copy, dir.path(), L"--gtest_filter=WindowBackendWithoutRuntime.*");
  SetEnvironmentVariableW(L"TALLY_BACKEND_WITHOUT_RUNTIME", nullptr);
  ASSERT_TRUE(run.ended);
  const std::string& text = run.standard_error;
  EXPECT_EQ(run.exit_code, 0u) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

}  // namespace
}  // namespace tally::shell::webview2::testing
