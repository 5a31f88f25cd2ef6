// The shell: an application builder, plug-in services registered by name, the one
// command handler of the program, and the application that serves the page's calls.
//
// A page message is dispatched by its command name: a name with a dot
// ("dialog.open") is a call of one of the shell's services and is carried out only
// when the window's grants allow it ("Command {} not allowed by ACL"); any other
// name goes to the command handler ("Command {} not found" when it does not handle
// it). Answers and events reach the page on the main thread in the order they were
// given, from whatever thread gave them.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "lib/commands/commands.h"
#include "shell/backend.h"
#include "shell/config.h"

namespace tally::shell {

// A JSON text, or the text that rejects the call.
using Reply = std::function<void(commands::Answer)>;

// What a service may use while it serves a call.
struct ServiceContext {
  Backend& backend;
  const AppConfig& config;
};

// A plug-in service: the operations under one command prefix ("opener" serves
// "opener.open_url"). Calls reach it only after the grant test.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view prefix() const = 0;
  // Serves `operation` (the name after the prefix's dot) and answers exactly once
  // through `reply`, now or later, on the main thread. An operation it does not
  // have is answered with "Command {} not found".
  virtual void call(ServiceContext& context, std::string_view operation, const json::Value& args,
                    Reply reply) = 0;
};

using CommandHandler = std::function<bool(commands::CommandCall call,
                                          const std::shared_ptr<commands::Transport>& transport,
                                          commands::TaskRuntime& runtime)>;
using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, std::string>()>;

class App;

class Builder {
 public:
  // The shell's defaults: the platform's backend, no services, no handler.
  Builder();
  explicit Builder(BackendFactory backend_factory);

  // Services are kept in the order registered.
  Builder& plugin(std::string name, std::unique_ptr<Service> service);
  Builder& invoke_handler(CommandHandler handler);

  // The names of the registered services, in order.
  std::vector<std::string> plugin_names() const;

  // Makes the backend, its window and web view as the configuration says, and loads
  // the page. An error text when any of it fails.
  std::expected<std::unique_ptr<App>, std::string> build(AppConfig config) &&;

 private:
  BackendFactory backend_factory_;
  std::vector<std::pair<std::string, std::unique_ptr<Service>>> services_;
  CommandHandler handler_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the window is closed; the process's exit code.
  int run();

  // One message text of the page, as the backend received it (main thread).
  void receive_page_message(std::string message);
  // A new document of the page began (a reload included): what is still owed to
  // the earlier one is no longer delivered, and a run in progress is stopped
  // (main thread).
  void document_started();
  // Any thread: send an event to the page.
  void emit(std::string_view event, std::string_view payload_json);

  const AppConfig& config() const { return *config_; }
  Backend& backend() { return *backend_; }

 private:
  friend class Builder;
  struct Core;
  class CallTransport;
  App(std::unique_ptr<Backend> backend, std::unique_ptr<AppConfig> config,
      std::vector<std::pair<std::string, std::unique_ptr<Service>>> services, CommandHandler handler);

  void call_service(const std::shared_ptr<CallTransport>& transport, std::uint64_t id, std::string_view cmd,
                    const json::Value& args);
  void call_core(commands::Transport& transport, std::uint64_t id, std::string_view cmd, std::string_view operation,
                 const json::Value& args);

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<AppConfig> config_;
  std::vector<std::pair<std::string, std::unique_ptr<Service>>> services_;
  CommandHandler handler_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<commands::TaskRuntime> runtime_;  // last member: its tasks end first
};

// "Command {} not found" / "Command {} not allowed by ACL".
std::string command_not_found_text(std::string_view cmd);
std::string not_allowed_text(std::string_view cmd);

}  // namespace tally::shell
