#include "lib/commands/messages.h"

#include <fmt/format.h>

#include <new>
#include <utility>

#include "json/describe.h"
#include "json/value.h"
#include "json/writer.h"
#include "text/utf.h"

namespace tally::commands {

namespace {

std::unexpected<CallFault> fault(std::optional<CallId> id, std::string text) {
  return std::unexpected(CallFault{id, std::move(text)});
}

}  // namespace

std::string message_too_long_text(std::string_view unit) {
  return fmt::format("invalid request: the {} is longer than {} bytes", unit, kMaxMessageBytes);
}

std::expected<json::Value, CallFault> read_message(std::string_view message, std::string_view unit) {
  if (message.size() > kMaxMessageBytes) {
    return fault(std::nullopt, message_too_long_text(unit));
  }
  if (!text::is_valid_utf8(message)) {
    return fault(std::nullopt, fmt::format("invalid request: the {} is not valid UTF-8", unit));
  }
  try {
    auto parsed = json::parse(message, json::ParseLimits{.max_depth = kMaxMessageDepth,
                                                         .max_values = kMaxMessageValues});
    if (!parsed) {
      return fault(std::nullopt, fmt::format("invalid request: {}", parsed.error()));
    }
    return std::move(*parsed);
  } catch (const std::bad_alloc&) {
    return fault(std::nullopt, fmt::format("invalid request: not enough memory to read the {}", unit));
  }
}

std::expected<CommandCall, CallFault> call_from_message(json::Value request) {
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
  for (json::Member& member : request.as_object()) {
    if (member.first != "args") {
      continue;
    }
    if (!member.second.is_object()) {
      return fault(*id, fmt::format("invalid request: `args`: {}",
                                    json::invalid_type_text(json::describe(member.second), "a map")));
    }
    call.args = std::move(member.second);  // taken, not copied: it may hold a whole guide
    break;
  }
  return call;
}

std::expected<CommandCall, CallFault> parse_call_message(std::string_view message, std::string_view unit) {
  auto request = read_message(message, unit);
  if (!request) {
    return std::unexpected(std::move(request.error()));
  }
  return call_from_message(std::move(*request));
}

std::string answer_message(CallId id, std::string_view value_json) {
  // Built in one buffer of its final size: an answer may be a whole file's content.
  std::string out;
  out.reserve(value_json.size() + 32);
  out += "{\"id\":";
  json::write_u64(out, id);
  out += ",\"ok\":";
  out += value_json;
  out.push_back('}');
  return out;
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
