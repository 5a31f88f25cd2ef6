#include "shell/testing/fake_backend.h"

#include <utility>

namespace tally::shell::testing {

std::vector<std::string> FakeState::page_messages() const {
  std::lock_guard lock(mutex_);
  return page_messages_;
}

void FakeBackend::page_sends(std::string message) {
  if (state_->web_view && state_->web_view->on_page_message) {
    state_->web_view->on_page_message(std::move(message));
  }
}

void FakeBackend::new_document() {
  if (state_->web_view && state_->web_view->on_document_start) {
    state_->web_view->on_document_start();
  }
}

void FakeBackend::pump() { run_dispatched(); }

bool FakeBackend::pump_until_messages(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    std::unique_lock lock(state_->mutex_);
    if (state_->page_messages_.size() >= count) {
      return true;
    }
    const std::uint64_t seen = state_->wakes_;
    if (!state_->woken_.wait_until(lock, deadline, [&] { return state_->wakes_ != seen; })) {
      return false;
    }
  }
}

std::optional<PageFile> FakeBackend::request(std::string_view url_path) {
  if (!state_->web_view || !state_->web_view->serve_page_file) {
    return std::nullopt;
  }
  return state_->web_view->serve_page_file(url_path);
}

std::expected<void, std::string> FakeBackend::initialize_impl() {
  if (state_->initialize_error) {
    return std::unexpected(*state_->initialize_error);
  }
  state_->initialized = true;
  return {};
}

std::expected<void, std::string> FakeBackend::create_window_impl(const WindowSettings& settings,
                                                                 const WindowIcon& icon) {
  if (state_->create_window_error) {
    return std::unexpected(*state_->create_window_error);
  }
  state_->window = settings;
  state_->window_icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  state_->window_icon_width = icon.width;
  state_->window_icon_height = icon.height;
  return {};
}

std::expected<void, std::string> FakeBackend::create_web_view_impl(const WindowSettings& /*settings*/,
                                                                   WebViewSetup setup) {
  state_->web_view = std::move(setup);
  return {};
}

void FakeBackend::load_page_impl(std::string_view page) { state_->loaded_page = std::string(page); }

int FakeBackend::run_impl() {
  state_->ran = true;
  if (state_->on_run) {
    state_->on_run(*this);
  }
  pump();
  return state_->exit_code;
}

void FakeBackend::post_to_page_impl(std::string_view json_message) {
  std::lock_guard lock(state_->mutex_);
  state_->page_messages_.emplace_back(json_message);
}

void FakeBackend::evaluate_script_impl(std::string_view script) { state_->evaluated_scripts.emplace_back(script); }

void FakeBackend::wake_impl() {
  {
    std::lock_guard lock(state_->mutex_);
    ++state_->wakes_;
  }
  state_->woken_.notify_all();
}

void FakeBackend::show_open_dialog_impl(const OpenDialogRequest& request, PathChosen done) {
  state_->open_requests.push_back(request);
  done(state_->next_open_path);
}

void FakeBackend::show_save_dialog_impl(const SaveDialogRequest& request, PathChosen done) {
  state_->save_requests.push_back(request);
  done(state_->next_save_path);
}

void FakeBackend::show_message_impl(const MessageRequest& request, MessageAnswered done) {
  state_->message_requests.push_back(request);
  done(state_->next_message_answer);
}

void FakeBackend::read_clipboard_text_impl(ClipboardRead done) { done(state_->clipboard); }

std::expected<void, std::string> FakeBackend::open_url_impl(std::string_view url) {
  if (state_->open_url_error) {
    return std::unexpected(*state_->open_url_error);
  }
  state_->opened_urls.emplace_back(url);
  return {};
}

std::expected<void, std::string> FakeBackend::show_in_folder_impl(std::string_view path) {
  if (state_->show_in_folder_error) {
    return std::unexpected(*state_->show_in_folder_error);
  }
  state_->shown_paths.emplace_back(path);
  return {};
}

std::function<std::expected<std::unique_ptr<Backend>, std::string>()> fake_backend_factory(
    std::shared_ptr<FakeState> state) {
  return [state]() -> std::expected<std::unique_ptr<Backend>, std::string> {
    return std::make_unique<FakeBackend>(state);
  };
}

}  // namespace tally::shell::testing
