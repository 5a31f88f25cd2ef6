#include "shell/shell.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "json/writer.h"
#include "lib/commands/messages.h"
#include "lib/log/log.h"
#include "shell/grants.h"
#include "shell/page_files.h"

namespace tally::shell {

std::string command_not_found_text(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }
std::string not_allowed_text(std::string_view cmd) { return fmt::format("Command {} not allowed by ACL", cmd); }

namespace {

constexpr std::string_view kShellLogTarget = "tally_desk_lib::shell";

}  // namespace

// What answers and events need to reach the page from any thread. It outlives the
// App only as long as a task still holds a transport; once the App is gone,
// nothing more is sent. Messages are tagged with the document they belong to: after
// a reload the page counts its calls from 1 again, so an answer or event meant for
// an earlier document is dropped rather than taken for one of the new document's.
struct App::Core {
  explicit Core(Backend& b) : backend(&b) {}

  void send(std::string message, std::uint64_t for_document) {
    if (!alive.load()) {
      return;
    }
    std::shared_ptr<Core> self = self_weak.lock();
    backend->dispatch([self = std::move(self), message = std::move(message), for_document] {
      if (self->alive.load() && self->document.load() == for_document) {
        self->backend->post_to_page(message);
      }
    });
  }

  Backend* backend;
  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> document{0};
  std::weak_ptr<Core> self_weak;
};

// The transport of the calls of one document.
class App::CallTransport final : public commands::Transport {
 public:
  CallTransport(std::shared_ptr<Core> core, std::uint64_t document) : core_(std::move(core)), document_(document) {}

  void answer(commands::CallId id, commands::Answer answer) override {
    core_->send(answer ? commands::answer_message(id, *answer) : commands::error_message(id, answer.error()),
                document_);
  }

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    core_->send(commands::event_message(event, payload_json), document_);
    return {};
  }

 private:
  std::shared_ptr<Core> core_;
  std::uint64_t document_;
};

Builder::Builder(BackendFactory backend_factory) : backend_factory_(std::move(backend_factory)) {}

Builder& Builder::plugin(std::string name, std::unique_ptr<Service> service) {
  services_.emplace_back(std::move(name), std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& [name, service] : services_) {
    names.push_back(name);
  }
  return names;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(AppConfig config) && {
  if (config.windows.empty()) {
    return std::unexpected("the configuration names no window");
  }
  auto backend = backend_factory_();
  if (!backend) {
    return std::unexpected(backend.error());
  }
  if (auto ready = (*backend)->initialize(); !ready) {
    return std::unexpected(ready.error());
  }
  std::unique_ptr<App> app(new App(std::move(*backend), std::make_unique<AppConfig>(std::move(config)),
                                   std::move(services_), std::move(handler_)));
  const AppConfig& cfg = app->config();
  const WindowSettings& window = cfg.windows.front();
  Backend& ui = app->backend();
  if (auto made = ui.create_window(window, cfg.default_window_icon); !made) {
    return std::unexpected(made.error());
  }
  WebViewSetup setup;
  setup.document_start_scripts = cfg.bridge_scripts;
  const AssetTable* assets = &cfg.assets;
  setup.serve_page_file = [assets](std::string_view url_path) { return serve_page_file(*assets, url_path); };
  App* target = app.get();
  setup.on_page_message = [target](std::string message) { target->receive_page_message(std::move(message)); };
  setup.on_document_start = [target] { target->document_started(); };
  setup.identifier = cfg.identifier;
  if (auto made = ui.create_web_view(window, std::move(setup)); !made) {
    return std::unexpected(made.error());
  }
  ui.load_page(window.page);
  return app;
}

App::App(std::unique_ptr<Backend> backend, std::unique_ptr<AppConfig> config,
         std::vector<std::pair<std::string, std::unique_ptr<Service>>> services, CommandHandler handler)
    : backend_(std::move(backend)),
      config_(std::move(config)),
      services_(std::move(services)),
      handler_(std::move(handler)),
      core_(std::make_shared<Core>(*backend_)),
      runtime_(std::make_unique<commands::TaskRuntime>()) {
  core_->self_weak = core_;
}

App::~App() {
  // Tasks still running may answer; they are waited for, and what they send is dropped.
  core_->alive.store(false);
  runtime_.reset();
}

int App::run() { return backend_->run(); }

void App::emit(std::string_view event, std::string_view payload_json) {
  core_->send(commands::event_message(event, payload_json), core_->document.load());
}

void App::document_started() {
  core_->document.fetch_add(1);
  // The document that started a run in progress is gone, and with it the only way
  // to stop the run and the only one awaiting its answer: the run is stopped at its
  // next boundary, as a stop of the page's would stop it.
  (void)commands::stop_unwatched_run();
}

void App::receive_page_message(std::string message) {
  auto transport = std::make_shared<CallTransport>(core_, core_->document.load());
  auto call = commands::parse_call_message(message);
  if (!call) {
    if (call.error().id) {
      transport->answer(*call.error().id, std::unexpected(call.error().text));
    } else {
      log::warn(kShellLogTarget, "dropped a page message: {}", call.error().text);
    }
    return;
  }
  if (call->name.find('.') != std::string::npos) {
    call_service(transport, call->id, call->name, call->args);
    return;
  }
  const std::string name = call->name;
  const std::uint64_t id = call->id;
  if (!handler_ || !handler_(std::move(*call), transport, *runtime_)) {
    transport->answer(id, std::unexpected(command_not_found_text(name)));
  }
}

void App::call_service(const std::shared_ptr<CallTransport>& transport, std::uint64_t id, std::string_view cmd,
                       const json::Value& args) {
  const std::string_view label = config_->windows.front().label;
  if (!grant_allows(config_->grants, label, cmd)) {
    transport->answer(id, std::unexpected(not_allowed_text(cmd)));
    return;
  }
  const std::size_t dot = cmd.find('.');
  const std::string_view prefix = cmd.substr(0, dot);
  const std::string_view operation = cmd.substr(dot + 1);
  if (prefix == "event" || prefix == "app") {
    call_core(*transport, id, cmd, operation, args);
    return;
  }
  for (auto& [name, service] : services_) {
    if (service->prefix() == prefix) {
      ServiceContext context{*backend_, *config_};
      service->call(context, operation, args,
                    [transport, id](commands::Answer answer) { transport->answer(id, std::move(answer)); });
      return;
    }
  }
  transport->answer(id, std::unexpected(command_not_found_text(cmd)));
}

void App::call_core(commands::Transport& transport, std::uint64_t id, std::string_view cmd,
                    std::string_view operation, const json::Value& args) {
  auto string_answer = [](std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
  };
  const std::string_view prefix = cmd.substr(0, cmd.find('.'));
  if (prefix == "event") {
    // Listeners are kept by the page; every event goes to it.
    if (operation == "listen" || operation == "unlisten") {
      transport.answer(id, std::string("null"));
      return;
    }
    if (operation == "emit" || operation == "emit_to") {
      auto event = commands::text_argument(args, cmd, "event");
      if (!event) {
        transport.answer(id, std::unexpected(std::move(event.error())));
        return;
      }
      const json::Value* payload = args.find("payload");
      transport.answer(id, std::string("null"));
      (void)transport.emit(*event, payload != nullptr ? json::to_json(*payload) : std::string("null"));
      return;
    }
  } else {
    if (operation == "name") {
      transport.answer(id, string_answer(config_->package.name));
      return;
    }
    if (operation == "version") {
      transport.answer(id, string_answer(config_->package.version_text));
      return;
    }
    if (operation == "identifier") {
      transport.answer(id, string_answer(config_->identifier));
      return;
    }
  }
  transport.answer(id, std::unexpected(command_not_found_text(cmd)));
}

}  // namespace tally::shell
