// A backend without a window, for tests of the shell and of the start-up: it keeps
// what the shell asked of it, answers dialogs and the clipboard from what the test
// set beforehand, and runs dispatched tasks when the test pumps them. The test's
// thread plays the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace tally::shell::testing {

class FakeBackend;

// What the fake saw and what it is to answer; shared between the test and the
// backend, which the application owns.
struct FakeState {
  // Set beforehand.
  std::optional<std::string> initialize_error;
  std::optional<std::string> create_window_error;
  // What the next dialog ends with: a path, none (cancelled) or an error text.
  DialogOutcome next_open_path;
  DialogOutcome next_save_path;
  bool next_message_answer = true;
  std::expected<std::string, std::string> clipboard = std::unexpected(std::string("The clipboard holds no text"));
  std::optional<std::string> open_url_error;
  std::optional<std::string> show_in_folder_error;
  // Called when the event loop starts; the loop then ends with exit_code.
  std::function<void(FakeBackend&)> on_run;
  int exit_code = 0;

  // Seen.
  bool initialized = false;
  std::optional<WindowSettings> window;
  std::vector<std::uint8_t> window_icon_rgba;
  std::uint32_t window_icon_width = 0;
  std::uint32_t window_icon_height = 0;
  std::optional<WebViewSetup> web_view;
  std::optional<std::string> loaded_page;
  bool ran = false;
  std::vector<OpenDialogRequest> open_requests;
  std::vector<SaveDialogRequest> save_requests;
  std::vector<MessageRequest> message_requests;
  std::vector<std::string> opened_urls;
  std::vector<std::string> shown_paths;
  std::vector<std::string> evaluated_scripts;

  // Messages delivered to the page, in order (only this one is guarded: tasks of
  // other threads are pumped on the test's thread, but tests read it while waiting).
  std::vector<std::string> page_messages() const;

 private:
  friend class FakeBackend;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;
  std::vector<std::string> page_messages_;
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

  // The page sends one message to the host.
  void page_sends(std::string message);
  // A new document begins (the page is reloaded).
  void new_document();
  // Runs every task dispatched so far (and those they dispatch).
  void pump();
  // Pumps until `count` messages have reached the page, waiting for wakes from
  // other threads meanwhile; false when `limit` passes first (a safety net against a
  // hanging test, not a timing assertion).
  bool pump_until_messages(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The response the web view would receive for a request path.
  std::optional<PageFile> request(std::string_view url_path);

  FakeState& state() { return *state_; }

 protected:
  std::expected<void, std::string> initialize_impl() override;
  std::expected<void, std::string> create_window_impl(const WindowSettings& settings, const WindowIcon& icon) override;
  std::expected<void, std::string> create_web_view_impl(const WindowSettings& settings, WebViewSetup setup) override;
  void load_page_impl(std::string_view page) override;
  int run_impl() override;
  void post_to_page_impl(std::string_view json_message) override;
  void evaluate_script_impl(std::string_view script) override;
  void wake_impl() override;
  void show_open_dialog_impl(const OpenDialogRequest& request, PathChosen done) override;
  void show_save_dialog_impl(const SaveDialogRequest& request, PathChosen done) override;
  void show_message_impl(const MessageRequest& request, MessageAnswered done) override;
  void read_clipboard_text_impl(ClipboardRead done) override;
  std::expected<void, std::string> open_url_impl(std::string_view url) override;
  std::expected<void, std::string> show_in_folder_impl(std::string_view path) override;

 private:
  std::shared_ptr<FakeState> state_;
};

// A factory for Builder that makes a FakeBackend over `state`.
std::function<std::expected<std::unique_ptr<Backend>, std::string>()> fake_backend_factory(
    std::shared_ptr<FakeState> state);

}  // namespace tally::shell::testing
