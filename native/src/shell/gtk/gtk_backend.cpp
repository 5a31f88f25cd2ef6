#include "shell/gtk/gtk_backend.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tally::shell::gtk {

namespace {

// Frees a GError when it goes out of scope and gives its message.
struct ErrorHolder {
  GError* error = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() {
    if (error != nullptr) {
      g_error_free(error);
    }
  }
  std::string text() const { return error != nullptr ? std::string(error->message) : std::string("unknown error"); }
};

std::string page_origin() { return fmt::format("{}://{}", kPageScheme, kPageHost); }

// "*.json" matching any letter case, since GTK's patterns are case-sensitive and
// files often come with upper-case extensions.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c) != 0) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Replaces the chooser's filters with `filters` (the chooser is shown again for
// every request, so the previous request's filters go first).
void set_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  GSList* old = gtk_file_chooser_list_filters(chooser);
  for (GSList* item = old; item != nullptr; item = item->next) {
    gtk_file_chooser_remove_filter(chooser, GTK_FILE_FILTER(item->data));
  }
  g_slist_free(old);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      if (extension == "*") {
        gtk_file_filter_add_pattern(gtk_filter, "*");
      } else {
        gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A file chooser made on its first request and hidden, not destroyed, after each
// answer. A destroyed chooser leaves the accessible objects of its widgets behind
// in the accessibility bridge, without their widgets; the bridge answers an
// assistive tool's next look at the application with GLib criticals for each of
// them (a null state set, then an unref of it). A kept chooser's accessibles stay
// whole.
struct KeptDialog {
  GtkWidget* widget = nullptr;
  // The answer to the request the dialog shows, empty while it is hidden.
  std::function<void(GtkDialog*, gint)> answer;
};

// Gives the shown request its answer once; the dialog is free for the next one first.
void answer_kept_dialog(KeptDialog& kept, GtkDialog* dialog, gint response) {
  if (kept.answer) {
    auto answer = std::move(kept.answer);
    kept.answer = nullptr;
    answer(dialog, response);
  }
}

void on_kept_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  gtk_widget_hide(GTK_WIDGET(dialog));
  answer_kept_dialog(*static_cast<KeptDialog*>(data), dialog, response);
}

// Destroyed with the main window: a request still shown counts as cancelled.
void on_kept_dialog_destroy(GtkWidget* /*widget*/, gpointer data) {
  auto* kept = static_cast<KeptDialog*>(data);
  kept->widget = nullptr;
  answer_kept_dialog(*kept, nullptr, GTK_RESPONSE_DELETE_EVENT);
}

// Takes `dialog` (just made) into `kept`: answered through `kept.answer`, hidden
// when closed by its window frame or Escape, kept above the main window (which stays
// above other windows) and modal.
void keep_dialog(KeptDialog& kept, GtkWidget* dialog) {
  kept.widget = dialog;
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_kept_dialog_response), &kept);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_kept_dialog_destroy), &kept);
}

class GtkBackend final : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;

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
  static gboolean on_wake(gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
#ifdef TALLY_GTK_AUTOMATION
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self);
#endif

  void answer_page_request(WebKitURISchemeRequest* request);
  bool is_page_uri(const char* uri) const;
  GtkWindow* dialog_parent() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
  GtkFileChooser* file_chooser(KeptDialog& kept, GtkFileChooserAction action, const char* accept_label);

  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebViewSetup setup_;
  bool zoom_hotkeys_ = true;
  bool loop_running_ = false;
  bool loop_ended_ = false;
  int exit_code_ = 0;
  std::string window_title_;
#ifdef TALLY_GTK_AUTOMATION
  bool view_handed_to_automation_ = false;
#endif
  KeptDialog open_dialog_;
  KeptDialog save_dialog_;
};

GtkBackend::~GtkBackend() {
  for (KeptDialog* kept : {&open_dialog_, &save_dialog_}) {
    kept->answer = nullptr;
    if (kept->widget != nullptr) {
      gtk_widget_destroy(kept->widget);
    }
  }
  if (content_ != nullptr) {
    g_object_unref(content_);
  }
  if (context_ != nullptr) {
    g_object_unref(context_);
  }
}

std::expected<void, std::string> GtkBackend::initialize_impl() {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return std::unexpected(std::string("no display could be opened"));
  }
  return {};
}

std::expected<void, std::string> GtkBackend::create_window_impl(const WindowSettings& settings,
                                                                const WindowIcon& icon) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  window_title_ = settings.title;
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  // GTK's sizes are logical pixels already: GDK applies the display's scale factor.
  gtk_window_set_default_size(window, static_cast<gint>(settings.width), static_cast<gint>(settings.height));
  if (settings.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_keep_above(window, settings.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window, settings.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, settings.focused ? TRUE : FALSE);
  if (settings.maximized) {
    gtk_window_maximize(window);
  }
  if (settings.fullscreen) {
    gtk_window_fullscreen(window);
  }

  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixbuf keeps its own copy, so the icon outlives nothing of ours.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    gtk_window_set_default_icon(pixbuf);  // for the dialogs too
    g_object_unref(pixbuf);
  }

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (settings.visible) {
    gtk_widget_show(window_);
  }
  return {};
}

std::expected<void, std::string> GtkBackend::create_web_view_impl(const WindowSettings& settings,
                                                                  WebViewSetup setup) {
  if (window_ == nullptr) {
    return std::unexpected(std::string("the web view needs its window first"));
  }
  setup_ = std::move(setup);
  zoom_hotkeys_ = settings.zoom_hotkeys;

  context_ = settings.incognito ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), on_page_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure so that the page counts as a secure context; CORS-enabled so that its
  // module script and fetch() load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
#ifdef TALLY_GTK_AUTOMATION
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

  content_ = webkit_user_content_manager_new();
  // The bridge goes only into documents of the page's own origin.
  const std::string allow = page_origin() + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  for (const std::string_view script : setup_.document_start_scripts) {
    const std::string source(script);
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string handler(kMessageHandlerName);
  const std::string signal = "script-message-received::" + handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  if (webkit_user_content_manager_register_script_message_handler(content_, handler.c_str()) == FALSE) {
    return std::unexpected(fmt::format("the script message handler {} could not be registered", handler));
  }

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(web_settings, settings.javascript ? TRUE : FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(web_settings, TALLY_GTK_ACCELERATION_POLICY);

  gboolean automation = FALSE;
#ifdef TALLY_GTK_AUTOMATION
  automation = TRUE;
#endif
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "settings", web_settings, "is-controlled-by-automation",
                                       automation, nullptr));
  g_object_unref(web_settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

void GtkBackend::load_page_impl(std::string_view page) {
  if (view_ == nullptr) {
    return;
  }
  const std::string uri = fmt::format("{}/{}", page_origin(), page);
  webkit_web_view_load_uri(view_, uri.c_str());
}

int GtkBackend::run_impl() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  loop_ended_ = true;
  return exit_code_;
}

void GtkBackend::post_to_page_impl(std::string_view json_message) {
  std::string script = "window.__tallyHostMessage(";
  script += json_message;
  script += ");";
  evaluate_script_impl(script);
}

void GtkBackend::evaluate_script_impl(std::string_view script) {
  if (view_ == nullptr || loop_ended_) {
    return;
  }
  // Scripts reach the web process in the order they are sent and run in that order.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// An idle source rather than g_main_context_invoke: invoke runs the task at once when
// the calling thread can take the main context (the main thread itself, or any
// thread before the loop runs), which would break the order and the thread.
void GtkBackend::wake_impl() { g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, this, nullptr); }

gboolean GtkBackend::on_wake(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (!backend->loop_ended_) {
    backend->run_dispatched();
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::on_destroy(GtkWidget* /*widget*/, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  backend->window_ = nullptr;
  backend->view_ = nullptr;
  if (backend->loop_running_) {
    gtk_main_quit();
  }
}

void GtkBackend::on_view_close(WebKitWebView* /*view*/, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (backend->window_ != nullptr) {
    gtk_widget_destroy(backend->window_);
  }
}

bool GtkBackend::is_page_uri(const char* uri) const {
  if (uri == nullptr) {
    return false;
  }
  const std::string prefix = page_origin() + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void GtkBackend::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->answer_page_request(request);
}

void GtkBackend::answer_page_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageFile> file;
  if (is_page_uri(uri) && setup_.serve_page_file) {
    // The path as it stands in the URL, still percent-encoded, without query or
    // fragment; WebKit's own path accessor is not documented to keep the encoding.
    std::string_view path(uri + page_origin().size());
    path = path.substr(0, path.find_first_of("?#"));
    file = setup_.serve_page_file(path);
  }

  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (file) {
    length = static_cast<gint64>(file->body.size());
    GBytes* bytes = g_bytes_new(file->body.data(), file->body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  } else {
    stream = g_memory_input_stream_new();
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  // The media type goes into the headers as well: fetch() reads it from there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (file) {
    webkit_uri_scheme_response_set_content_type(response, file->media_type.c_str());
    soup_message_headers_append(headers, "Content-Type", file->media_type.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    soup_message_headers_append(headers, "Content-Type", "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void GtkBackend::on_script_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                                   gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  // Only the page's own documents speak to the host.
  if (backend->view_ == nullptr || !backend->is_page_uri(webkit_web_view_get_uri(backend->view_)) ||
      !backend->setup_.on_page_message) {
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value) == FALSE) {
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  backend->setup_.on_page_message(std::move(message));
}

// The window shows only the page: navigation of the top frame away from the page's
// origin is refused (links leave through the URL opener).
gboolean GtkBackend::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!backend->is_page_uri(uri) && (uri == nullptr || std::strcmp(uri, "about:blank") != 0)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A load is committed once the new document replaces the old one and before any of
// its scripts runs; the web process reports it ahead of the new document's messages.
void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (event == WEBKIT_LOAD_COMMITTED && backend->is_page_uri(webkit_web_view_get_uri(view)) &&
      backend->setup_.on_document_start) {
    backend->setup_.on_document_start();
  }
}

// Control + wheel is WebKit's zoom gesture; swallowed when zoom shortcuts are off.
gboolean GtkBackend::on_scroll(GtkWidget* /*widget*/, GdkEventScroll* event, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  return (!backend->zoom_hotkeys_ && (event->state & GDK_CONTROL_MASK) != 0) ? TRUE : FALSE;
}

#ifdef TALLY_GTK_AUTOMATION
void GtkBackend::on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                                       gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, backend->window_title_.c_str());
  webkit_application_info_set_version(info, TALLY_VERSION_MAJOR, TALLY_VERSION_MINOR, TALLY_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

// The session drives the window's own web view; there is no second one to make.
WebKitWebView* GtkBackend::on_automation_create_web_view(WebKitAutomationSession* /*session*/, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (backend->view_handed_to_automation_ || backend->view_ == nullptr) {
    return nullptr;
  }
  backend->view_handed_to_automation_ = true;
  return backend->view_;
}
#endif

// --- Dialogs -------------------------------------------------------------------

// The kept file chooser of `kept`, made on the first request, set to `action` with
// no file selected.
GtkFileChooser* GtkBackend::file_chooser(KeptDialog& kept, GtkFileChooserAction action, const char* accept_label) {
  if (kept.widget == nullptr) {
    keep_dialog(kept, gtk_file_chooser_dialog_new("", dialog_parent(), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  accept_label, GTK_RESPONSE_ACCEPT, nullptr));
    gtk_dialog_set_default_response(GTK_DIALOG(kept.widget), GTK_RESPONSE_ACCEPT);
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(kept.widget);
  gtk_file_chooser_set_action(chooser, action);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_unselect_all(chooser);
  return chooser;
}

// A file chooser's answer: the chosen path when accepted, else none.
std::function<void(GtkDialog*, gint)> path_answer(PathChosen done) {
  return [done = std::move(done)](GtkDialog* dialog, gint response) {
    std::optional<std::string> path;
    if (dialog != nullptr && response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
        path = std::string(name);
        g_free(name);
      }
    }
    done(std::move(path));
  };
}

// A request that comes while its dialog is still up (the dialog is modal, so only a
// script can ask twice) is answered as cancelled; the shown one keeps its request.
void GtkBackend::show_open_dialog_impl(const OpenDialogRequest& request, PathChosen done) {
  if (open_dialog_.answer) {
    done(std::nullopt);
    return;
  }
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooser* chooser = file_chooser(open_dialog_, action, "_Open");
  gtk_window_set_title(GTK_WINDOW(open_dialog_.widget), request.title.c_str());
  set_filters(chooser, request.directory ? std::vector<FileFilter>{} : request.filters);
  if (request.default_path && !request.default_path->empty()) {
    if (g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_DIR) != FALSE) {
      gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, request.default_path->c_str());
    }
  }
  open_dialog_.answer = path_answer(std::move(done));
  gtk_widget_show(open_dialog_.widget);
}

void GtkBackend::show_save_dialog_impl(const SaveDialogRequest& request, PathChosen done) {
  if (save_dialog_.answer) {
    done(std::nullopt);
    return;
  }
  GtkFileChooser* chooser = file_chooser(save_dialog_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  gtk_window_set_title(GTK_WINDOW(save_dialog_.widget), request.title.c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  set_filters(chooser, request.filters);
  gtk_file_chooser_set_current_name(chooser, "");
  if (request.default_path && !request.default_path->empty()) {
    const std::string& given = *request.default_path;
    if (g_path_is_absolute(given.c_str()) != FALSE) {
      gchar* folder = g_path_get_dirname(given.c_str());
      gchar* name = g_path_get_basename(given.c_str());
      if (g_file_test(given.c_str(), G_FILE_TEST_IS_DIR) != FALSE) {
        gtk_file_chooser_set_current_folder(chooser, given.c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
      }
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_current_name(chooser, given.c_str());
    }
  }
  save_dialog_.answer = path_answer(std::move(done));
  gtk_widget_show(save_dialog_.widget);
}

struct MessageDone {
  MessageAnswered done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<MessageDone*>(data);
  MessageAnswered done = std::move(pending->done);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

void GtkBackend::show_message_impl(const MessageRequest& request, MessageAnswered done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (request.kind) {
    case MessageKind::Info: type = GTK_MESSAGE_INFO; break;
    case MessageKind::Warning: type = GTK_MESSAGE_WARNING; break;
    case MessageKind::Error: type = GTK_MESSAGE_ERROR; break;
  }
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  switch (request.buttons) {
    case MessageButtons::Ok: buttons = GTK_BUTTONS_OK; break;
    case MessageButtons::OkCancel: buttons = GTK_BUTTONS_OK_CANCEL; break;
    case MessageButtons::YesNo: buttons = GTK_BUTTONS_YES_NO; break;
  }
  // The text goes in as plain text, never as markup.
  GtkWidget* dialog = gtk_message_dialog_new(dialog_parent(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, buttons, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageDone{std::move(done)});
  gtk_widget_show(dialog);
}

// --- Clipboard and opener -----------------------------------------------------------

struct ClipboardDone {
  ClipboardRead done;
};

void on_clipboard_text(GtkClipboard* /*clipboard*/, const gchar* text, gpointer data) {
  auto* pending = static_cast<ClipboardDone*>(data);
  ClipboardRead done = std::move(pending->done);
  delete pending;
  if (text == nullptr) {
    done(std::unexpected(std::string("The clipboard holds no text")));
  } else {
    done(std::string(text));
  }
}

void GtkBackend::read_clipboard_text_impl(ClipboardRead done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(clipboard, on_clipboard_text, new ClipboardDone{std::move(done)});
}

std::expected<void, std::string> GtkBackend::open_url_impl(std::string_view url) {
  ErrorHolder error;
  const std::string text(url);
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error.error) == FALSE) {
    return std::unexpected(error.text());
  }
  return {};
}

// The file manager's own "show items" call selects the file in its folder; without a
// file manager that offers it, the folder opens with its default handler.
std::expected<void, std::string> GtkBackend::show_in_folder_impl(std::string_view path) {
  const std::string text(path);
  GFile* file = g_file_new_for_path(text.c_str());
  gchar* file_uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  g_object_unref(file);

  bool shown = false;
  ErrorHolder bus_error;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error.error); bus != nullptr) {
    const gchar* uris[] = {file_uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
        nullptr);
    if (reply != nullptr) {
      g_variant_unref(reply);
      shown = true;
    }
    g_object_unref(bus);
  }
  g_free(file_uri);

  std::expected<void, std::string> outcome;
  if (!shown) {
    GFile* folder = parent != nullptr ? parent : g_file_new_for_path(text.c_str());
    gchar* folder_uri = g_file_get_uri(folder);
    ErrorHolder error;
    if (g_app_info_launch_default_for_uri(folder_uri, nullptr, &error.error) == FALSE) {
      outcome = std::unexpected(error.text());
    }
    g_free(folder_uri);
    if (folder != parent) {
      g_object_unref(folder);
    }
  }
  if (parent != nullptr) {
    g_object_unref(parent);
  }
  return outcome;
}

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace tally::shell::gtk

namespace tally::shell {

std::expected<std::unique_ptr<Backend>, std::string> make_platform_backend() { return gtk::make_gtk_backend(); }

}  // namespace tally::shell
