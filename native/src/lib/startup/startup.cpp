#include "lib/startup/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <utility>

#include "lib/commands/commands.h"
#include "lib/log/log_file.h"
#include "shell/services.h"
#include "text/error_text.h"

namespace tally::startup {

namespace {

struct ThreadData {
  const std::function<shell::AppConfig()>* body;
  std::string name;
  const std::function<void(std::string_view)>* write_error;
  std::optional<shell::AppConfig> result;
};

void* startup_thread_main(void* raw) {
  auto* data = static_cast<ThreadData*>(raw);
#if defined(__linux__)
  (void)pthread_setname_np(pthread_self(), data->name.c_str());
#endif
  try {
    data->result.emplace((*data->body)());
  } catch (const std::exception& failure) {
    (*data->write_error)(fmt::format("thread '{}' failed: {}\n", data->name, failure.what()));
  } catch (...) {
    (*data->write_error)(fmt::format("thread '{}' failed\n", data->name));
  }
  return nullptr;
}

}  // namespace

ThreadOutcome<shell::AppConfig> run_startup_thread(std::string_view name, std::size_t stack_size,
                                                   const std::function<shell::AppConfig()>& body,
                                                   const std::function<void(std::string_view)>& write_error) {
  ThreadData data{&body, std::string(name), &write_error, std::nullopt};
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) {
    return std::unexpected(ThreadStartError{std::error_code(rc, std::generic_category())});
  }
  struct AttributesOwner {
    pthread_attr_t* attributes;
    ~AttributesOwner() { (void)pthread_attr_destroy(attributes); }
  } attributes_owner{&attributes};
  if (int rc = pthread_attr_setstacksize(&attributes, stack_size); rc != 0) {
    return std::unexpected(ThreadStartError{std::error_code(rc, std::generic_category())});
  }
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attributes, &startup_thread_main, &data); rc != 0) {
    return std::unexpected(ThreadStartError{std::error_code(rc, std::generic_category())});
  }
  (void)pthread_join(thread, nullptr);
  if (!data.result) {
    return std::unexpected(ThreadBodyFailed{});
  }
  return std::move(*data.result);
}

int start(StartupEnvironment environment) {
  // 1. The log file, or the console when it cannot be made.
  // The program's paths are worked out here once and handed to the commands.
  const log::LoggingSetup logging = log::setup_logging(environment.executable_path);

  // 2-4. The application builder, its services in this order, the command handler.
  shell::Builder builder(environment.backend_factory);
  builder.plugin("opener", shell::make_opener_service())
      .plugin("dialog", shell::make_dialog_service())
      .plugin("clipboard-manager", shell::make_clipboard_service());
  builder.invoke_handler([paths = logging.paths](commands::CommandCall call,
                                                 const std::shared_ptr<commands::Transport>& transport,
                                                 commands::TaskRuntime& runtime) {
    return commands::invoke_handler(std::move(call), transport, runtime, paths);
  });

  // 5. The configuration, on a thread of its own, waited for at once.
  const shell::AssetTable assets = environment.assets;
  auto body = environment.build_config;
  auto config = run_startup_thread(
      kStartupThreadName, environment.startup_stack_size, [&body, &assets] { return body(assets); },
      environment.write_error);
  if (!config) {
    if (const auto* start_error = std::get_if<ThreadStartError>(&config.error())) {
      environment.write_error(fmt::format("{}: {}\n", kThreadStartFailure, text::io_error_text(start_error->error)));
    } else {
      environment.write_error(fmt::format("{}\n", kConfigFailure));
    }
    return kFatalExitCode;
  }

  // 6. The window and its web view.
  auto app = std::move(builder).build(std::move(*config));
  if (!app) {
    environment.write_error(fmt::format("{}: {}\n", kApplicationFailure, app.error()));
    return kFatalExitCode;
  }

  // 7. The event loop, until the window is closed.
  const int code = (*app)->run();
  if (environment.exit_process) {
    environment.exit_process(code);
  }
  return code;
}

}  // namespace tally::startup
