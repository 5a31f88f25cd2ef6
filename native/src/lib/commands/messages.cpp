#include "lib/commands/messages.h"

#include <fmt/format.h>

#include <utility>

#include "json/describe.h"
#include "json/value.h"
#include "json/writer.h"
#include "text/utf.h"

namespace tally::commands {

std::expected<CommandCall, CallFault> parse_call_message(std::string_view message, std::string_view unit) {
  auto fault = [](std::optional<CallId> id, std::string text) {
    return std::unexpected(CallFault{id, std::move(text)});
  };
  if (!text::is_valid_utf8(message)) {
    return fault(std::nullopt, fmt::format("invalid request: the {} is not valid UTF-8", unit));
  }
  auto parsed = json::parse(message);
  if (!parsed) {
    return fault(std::nullopt, fmt::format("invalid request: {}", parsed.error()));
  }
  const json::Value& request = *parsed;
  if (!request.is_object()) {
    return fault(std::nullopt, "invalid request: expected an object with `id`, `cmd` and `args`");
  }
  const json::Value* id_value = request.find("id");
  if (id_value == nullptr) {
    return fault(std::nullopt, "invalid request: missing `id`");
  }
  auto id = json::to_u64(*id_value);
  if (!id) {
    return fault(std::nullopt, fmt::format("invalid request: `id`: {}", id.error()));
  }
  const json::Value* cmd = request.find("cmd");
  if (cmd == nullptr) {
    return fault(*id, "invalid request: missing `cmd`");
  }
  auto name = json::to_string_view(*cmd);
  if (!name) {
    return fault(*id, fmt::format("invalid request: `cmd`: {}", name.error()));
  }
  CommandCall call{.id = *id, .name = std::string(*name), .args = json::Value(json::Object{})};
  // The bridge always sends an object (it turns a missing or null argument into {}),
  // so anything else, null included, comes from something that is not the bridge.
  if (const json::Value* args = request.find("args"); args != nullptr) {
    if (!args->is_object()) {
      return fault(*id, fmt::format("invalid request: `args`: {}",
                                    json::invalid_type_text(json::describe(*args), "a map")));
    }
    call.args = *args;
  }
  return call;
}

std::string answer_message(CallId id, std::string_view value_json) {
  return fmt::format("{{\"id\":{},\"ok\":{}}}", id, value_json);
}

std::string error_message(std::optional<CallId> id, std::string_view text) {
  std::string out = id ? fmt::format("{{\"id\":{},\"err\":", *id) : std::string("{\"id\":null,\"err\":");
  json::write_string(out, text);
  out.push_back('}');
  return out;
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::write_string(out, event);
  out += ",\"payload\":";
  out += payload_json;
  out.push_back('}');
  return out;
}

}  // namespace tally::commands
