#include "shell/protocol.h"

#include <fmt/format.h>

#include <utility>

#include "json/describe.h"
#include "json/writer.h"
#include "text/utf.h"

namespace tally::shell {

std::expected<PageCall, MessageFault> parse_page_message(std::string_view message) {
  auto fault = [](std::optional<std::uint64_t> id, std::string text) {
    return std::unexpected(MessageFault{id, std::move(text)});
  };
  if (!text::is_valid_utf8(message)) {
    return fault(std::nullopt, "invalid request: the message is not valid UTF-8");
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
  PageCall call{.id = *id, .cmd = std::string(*name), .args = json::Value(json::Object{})};
  if (const json::Value* args = request.find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) {
      return fault(*id, fmt::format("invalid request: `args`: {}",
                                    json::invalid_type_text(json::describe(*args), "a map")));
    }
    call.args = *args;
  }
  return call;
}

std::string answer_message(std::uint64_t id, std::string_view value_json) {
  return fmt::format("{{\"id\":{},\"ok\":{}}}", id, value_json);
}

std::string error_message(std::uint64_t id, std::string_view text) {
  std::string out = fmt::format("{{\"id\":{},\"err\":", id);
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

}  // namespace tally::shell
