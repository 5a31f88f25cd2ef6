#include "shell/services.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/describe.h"
#include "json/writer.h"
#include "shell/grants.h"

namespace tally::shell {

namespace {

using Text = std::expected<std::string, std::string>;

std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

// An optional text argument: absent or null is none.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Value& args, std::string_view cmd,
                                                                     std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    return std::unexpected(invalid_args_text(cmd, key, json::invalid_type_text(json::describe(*value), "a string")));
  }
  return value->as_string();
}

std::expected<bool, std::string> optional_bool(const json::Value& args, std::string_view cmd, std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) {
    return false;
  }
  if (!value->is_bool()) {
    return std::unexpected(invalid_args_text(cmd, key, json::invalid_type_text(json::describe(*value), "a boolean")));
  }
  return value->as_bool();
}

// [{name, extensions: [..]}]; absent or null is none.
std::expected<std::vector<FileFilter>, std::string> filters_argument(const json::Value& args, std::string_view cmd) {
  std::vector<FileFilter> filters;
  const json::Value* value = args.find("filters");
  if (value == nullptr || value->is_null()) {
    return filters;
  }
  const auto bad = [&](const json::Value& found, std::string_view due) {
    return std::unexpected(invalid_args_text(cmd, "filters", json::invalid_type_text(json::describe(found), due)));
  };
  if (!value->is_array()) {
    return bad(*value, "a sequence");
  }
  for (const json::Value& entry : value->as_array()) {
    if (!entry.is_object()) {
      return bad(entry, "struct DialogFilter");
    }
    FileFilter filter;
    const json::Value* name = entry.find("name");
    if (name != nullptr && name->is_string()) {
      filter.name = name->as_string();
    } else if (name != nullptr) {
      return bad(*name, "a string");
    }
    const json::Value* extensions = entry.find("extensions");
    if (extensions != nullptr && !extensions->is_null()) {
      if (!extensions->is_array()) {
        return bad(*extensions, "a sequence");
      }
      for (const json::Value& extension : extensions->as_array()) {
        if (!extension.is_string()) {
          return bad(extension, "a string");
        }
        filter.extensions.push_back(extension.as_string());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// The chosen path as JSON, null when cancelled; a failed dialog rejects the call
// with its text, so the page never takes a failure for a cancel.
commands::Answer dialog_answer(DialogOutcome outcome) {
  if (!outcome) {
    return std::unexpected(std::move(outcome.error()));
  }
  return *outcome ? json_text(**outcome) : std::string("null");
}

#define TALLY_TRY_ARG(var, expr) \
  auto var = (expr);             \
  if (!var) {                    \
    reply(std::unexpected(std::move(var.error()))); \
    return;                      \
  }

class OpenerService final : public Service {
 public:
  std::string_view prefix() const override { return "opener"; }

  void call(ServiceContext& context, std::string_view operation, const json::Value& args, Reply reply) override {
    const std::string cmd = fmt::format("opener.{}", operation);
    if (operation == "open_url") {
      TALLY_TRY_ARG(url, commands::text_argument(args, cmd, "url"));
      TALLY_TRY_ARG(with, optional_text(args, cmd, "with"));
      // Opening with a named program would let the page choose what runs; only the
      // system's default handler is used.
      if (!url_in_scope(context.config.grants, *url) || with->has_value()) {
        reply(std::unexpected(url_not_allowed_text(*url, *with ? std::optional<std::string_view>(**with) : std::nullopt)));
        return;
      }
      auto opened = context.backend.open_url(*url);
      reply(opened ? commands::Answer("null") : std::unexpected(std::move(opened.error())));
      return;
    }
    if (operation == "reveal_item_in_dir") {
      TALLY_TRY_ARG(path, commands::text_argument(args, cmd, "path"));
      auto shown = context.backend.show_in_folder(*path);
      reply(shown ? commands::Answer("null") : std::unexpected(std::move(shown.error())));
      return;
    }
    reply(std::unexpected(command_not_found_text(cmd)));
  }
};

class DialogService final : public Service {
 public:
  std::string_view prefix() const override { return "dialog"; }

  void call(ServiceContext& context, std::string_view operation, const json::Value& args, Reply reply) override {
    const std::string cmd = fmt::format("dialog.{}", operation);
    if (operation == "open") {
      TALLY_TRY_ARG(title, optional_text(args, cmd, "title"));
      TALLY_TRY_ARG(filters, filters_argument(args, cmd));
      TALLY_TRY_ARG(default_path, optional_text(args, cmd, "defaultPath"));
      TALLY_TRY_ARG(multiple, optional_bool(args, cmd, "multiple"));
      TALLY_TRY_ARG(directory, optional_bool(args, cmd, "directory"));
      // Every backend's open dialog hands back one path; a call that asks for
      // several is refused rather than answered with one.
      if (*multiple) {
        reply(std::unexpected(fmt::format("{}: choosing several files at once is not supported", cmd)));
        return;
      }
      OpenDialogRequest request{.title = title->value_or(""),
                                .filters = std::move(*filters),
                                .default_path = std::move(*default_path),
                                .directory = *directory};
      context.backend.show_open_dialog(
          request, [reply = std::move(reply)](DialogOutcome outcome) { reply(dialog_answer(std::move(outcome))); });
      return;
    }
    if (operation == "save") {
      TALLY_TRY_ARG(title, optional_text(args, cmd, "title"));
      TALLY_TRY_ARG(default_path, optional_text(args, cmd, "defaultPath"));
      TALLY_TRY_ARG(filters, filters_argument(args, cmd));
      SaveDialogRequest request{.title = title->value_or(""),
                                .default_path = std::move(*default_path),
                                .filters = std::move(*filters)};
      context.backend.show_save_dialog(
          request, [reply = std::move(reply)](DialogOutcome outcome) { reply(dialog_answer(std::move(outcome))); });
      return;
    }
    if (operation == "message" || operation == "ask" || operation == "confirm") {
      TALLY_TRY_ARG(message, commands::text_argument(args, cmd, "message"));
      TALLY_TRY_ARG(title, optional_text(args, cmd, "title"));
      TALLY_TRY_ARG(kind, optional_text(args, cmd, "kind"));
      MessageRequest request{.message = std::move(*message), .title = title->value_or("")};
      if (*kind == "warning") {
        request.kind = MessageKind::Warning;
      } else if (*kind == "error") {
        request.kind = MessageKind::Error;
      }
      request.buttons = operation == "ask"       ? MessageButtons::YesNo
                        : operation == "confirm" ? MessageButtons::OkCancel
                                                 : MessageButtons::Ok;
      const bool answers_bool = operation != "message";
      context.backend.show_message(request, [reply = std::move(reply), answers_bool](bool yes) {
        reply(std::string(answers_bool ? (yes ? "true" : "false") : "null"));
      });
      return;
    }
    reply(std::unexpected(command_not_found_text(cmd)));
  }
};

class ClipboardService final : public Service {
 public:
  std::string_view prefix() const override { return "clipboard"; }

  void call(ServiceContext& context, std::string_view operation, const json::Value& /*args*/, Reply reply) override {
    if (operation == "read_text") {
      context.backend.read_clipboard_text([reply = std::move(reply)](Text text) {
        reply(text ? commands::Answer(json_text(*text)) : std::unexpected(std::move(text.error())));
      });
      return;
    }
    reply(std::unexpected(command_not_found_text(fmt::format("clipboard.{}", operation))));
  }
};

#undef TALLY_TRY_ARG

}  // namespace

std::unique_ptr<Service> make_opener_service() { return std::make_unique<OpenerService>(); }
std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }
std::unique_ptr<Service> make_clipboard_service() { return std::make_unique<ClipboardService>(); }

}  // namespace tally::shell
