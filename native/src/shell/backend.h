// The seam between the shell and a platform's window toolkit. The shell's logic
// (configuration, grants, page files, the bridge protocol, dispatch) is written once
// against this class; a backend (GTK/WebKitGTK, WebView2, the tests' fake) only
// fills in the protected hooks. The public methods are non-virtual and call the
// hooks, so what the shell relies on is stated once here.
//
// Threads: every method is for the main (event-loop) thread, except `dispatch`,
// which any thread may call. Every callback a backend is handed (page-file requests,
// page messages, dialog and clipboard results) runs on the main thread, possibly
// before the method that was handed it returns.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.h"

namespace tally::shell {

// The URI scheme and host under which a backend that supports custom schemes serves
// the page: "tally://localhost/index.html". A backend without them picks its own
// origin; the page-file hook only ever sees the path.
inline constexpr std::string_view kPageScheme = "tally";
inline constexpr std::string_view kPageHost = "localhost";

// The script message handler name under which WebKit-based backends receive the
// page's messages (window.webkit.messageHandlers.tally).
inline constexpr std::string_view kMessageHandlerName = "tally";

// A page file as the web view is to receive it.
struct PageFile {
  std::string media_type;  // "text/html; charset=utf-8", ...
  std::vector<std::uint8_t> body;
};

// What the web view needs from the shell.
struct WebViewSetup {
  // Injected at document start, in this order, into every document of the page's
  // origin, before any script of the page runs.
  std::vector<std::string_view> document_start_scripts;
  // Answers a request of the page's origin. `url_path` is the request URL's path
  // exactly as in the URL (still percent-encoded), without query or fragment: "/",
  // "/main.js". No file: the backend answers the request with a failure (404).
  std::function<std::optional<PageFile>(std::string_view url_path)> serve_page_file;
  // One message text from the page's bridge (the argument of postMessage). Only
  // documents of the page's origin reach it: the grants and the program's commands
  // are for the embedded page, never for a remote one. The web view stays on the
  // page's origin (a navigation elsewhere is refused; links leave through the URL
  // opener).
  std::function<void(std::string message)> on_page_message;
  // A new document of the page's origin begins loading (the first, and every
  // reload); before any of its scripts runs.
  std::function<void()> on_document_start;
  // The application's identifier, which names the web view's own data folder.
  std::string identifier;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots: "json"
};

// One file (or, with `directory`, one folder); the dialog service refuses a call
// that asks for several.
struct OpenDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // a folder to open in, or a file whose folder opens with its name
  bool directory = false;
};

struct SaveDialogRequest {
  std::string title;
  std::optional<std::string> default_path;  // a file name, or a path whose folder opens
  std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageRequest {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

// What a file dialog ended with: the chosen path, none when the user cancelled, or
// an error text when the dialog failed (could not be made or shown).
using DialogOutcome = std::expected<std::optional<std::string>, std::string>;
using PathChosen = std::function<void(DialogOutcome)>;
// True for Ok/Yes, false for Cancel/No or a closed box.
using MessageAnswered = std::function<void(bool)>;
// The clipboard's text, or an error text when it holds none.
using ClipboardRead = std::function<void(std::expected<std::string, std::string>)>;

class Backend {
 public:
  virtual ~Backend() = default;
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Prepares the toolkit (opens the display). An error text when it cannot.
  std::expected<void, std::string> initialize() { return initialize_impl(); }

  // Creates the window as `settings` say, with `icon`; shown when settings.visible.
  std::expected<void, std::string> create_window(const WindowSettings& settings, const WindowIcon& icon) {
    return create_window_impl(settings, icon);
  }
  // Creates the window's web view: the page's origin served through
  // setup.serve_page_file, setup's scripts at document start, the page's messages
  // to setup.on_page_message. `settings` is the window's (zoom shortcuts, script).
  std::expected<void, std::string> create_web_view(const WindowSettings& settings, WebViewSetup setup) {
    return create_web_view_impl(settings, std::move(setup));
  }
  // Loads `page` (a path such as "index.html") from the page's origin.
  void load_page(std::string_view page) { load_page_impl(page); }

  // Runs the event loop until the application exits (its window closed); the exit
  // code of the process.
  int run() { return run_impl(); }

  // Delivers one message to the page's host-to-page function
  // (window.__tallyHostMessage): an answer {"id":N,"ok":V} / {"id":N,"err":"T"} or an
  // event {"event":E,"payload":P}, as a JSON text.
  void post_to_page(std::string_view json_message) { post_to_page_impl(json_message); }
  // Runs a script in the page's current document; its result is dropped.
  void evaluate_script(std::string_view script) { evaluate_script_impl(script); }

  // Any thread: runs `task` on the main thread, after every task dispatched before
  // it (from any thread) and never inside this call. Tasks dispatched after the
  // event loop has ended are dropped.
  void dispatch(std::function<void()> task);

  void show_open_dialog(const OpenDialogRequest& request, PathChosen done) {
    show_open_dialog_impl(request, std::move(done));
  }
  void show_save_dialog(const SaveDialogRequest& request, PathChosen done) {
    show_save_dialog_impl(request, std::move(done));
  }
  void show_message(const MessageRequest& request, MessageAnswered done) {
    show_message_impl(request, std::move(done));
  }
  void read_clipboard_text(ClipboardRead done) { read_clipboard_text_impl(std::move(done)); }
  // Opens the URL with the system's default handler.
  std::expected<void, std::string> open_url(std::string_view url) { return open_url_impl(url); }
  // Shows the file in its folder in the system's file manager.
  std::expected<void, std::string> show_in_folder(std::string_view path) { return show_in_folder_impl(path); }

 protected:
  virtual std::expected<void, std::string> initialize_impl() = 0;
  virtual std::expected<void, std::string> create_window_impl(const WindowSettings& settings,
                                                              const WindowIcon& icon) = 0;
  virtual std::expected<void, std::string> create_web_view_impl(const WindowSettings& settings,
                                                                WebViewSetup setup) = 0;
  virtual void load_page_impl(std::string_view page) = 0;
  virtual int run_impl() = 0;
  virtual void post_to_page_impl(std::string_view json_message) = 0;
  virtual void evaluate_script_impl(std::string_view script) = 0;
  // Any thread: arrange for run_dispatched() to be called on the main thread soon
  // (g_main_context_invoke, PostMessage to the window). Called once per batch: not
  // again until a run_dispatched() has found the queue empty.
  virtual void wake_impl() = 0;
  virtual void show_open_dialog_impl(const OpenDialogRequest& request, PathChosen done) = 0;
  virtual void show_save_dialog_impl(const SaveDialogRequest& request, PathChosen done) = 0;
  virtual void show_message_impl(const MessageRequest& request, MessageAnswered done) = 0;
  virtual void read_clipboard_text_impl(ClipboardRead done) = 0;
  virtual std::expected<void, std::string> open_url_impl(std::string_view url) = 0;
  virtual std::expected<void, std::string> show_in_folder_impl(std::string_view path) = 0;

  // Main thread, from the backend's wake handler: runs the dispatched tasks in the
  // order they were dispatched, including those dispatched while it runs.
  void run_dispatched();

 private:
  std::mutex dispatch_mutex_;
  std::deque<std::function<void()>> dispatched_;
  bool wake_pending_ = false;
};

// The backend of the platform the program is built for; defined by the backend
// library that the program links (GTK on Linux, WebView2 on Windows). An error text
// when the backend cannot be made.
std::expected<std::unique_ptr<Backend>, std::string> make_platform_backend();

}  // namespace tally::shell
