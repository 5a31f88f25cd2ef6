#include "host.h"

#include <fmt/format.h>

#include <istream>
#include <ostream>
#include <utility>

#include "json/writer.h"
#include "text/utf.h"

namespace tally::host {

namespace {

std::string id_text(std::optional<commands::CallId> id) { return id ? fmt::format("{}", *id) : "null"; }

std::string error_line(std::optional<commands::CallId> id, std::string_view text) {
  std::string line = fmt::format("{{\"id\":{},\"err\":", id_text(id));
  json::write_string(line, text);
  line.push_back('}');
  return line;
}

}  // namespace

void LineTransport::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

void LineTransport::answer(commands::CallId id, commands::Answer answer) {
  if (answer) {
    write_line(fmt::format("{{\"id\":{},\"ok\":{}}}", id, *answer));
  } else {
    write_line(error_line(id, answer.error()));
  }
}

std::expected<void, std::string> LineTransport::emit(std::string_view event, std::string_view payload_json) {
  std::string line = "{\"event\":";
  json::write_string(line, event);
  line += ",\"payload\":";
  line += payload_json;
  line.push_back('}');
  write_line(line);
  return {};
}

void LineTransport::refuse(std::optional<commands::CallId> id, std::string_view text) {
  write_line(error_line(id, text));
}

std::expected<commands::CommandCall, LineFault> parse_call_line(std::string_view line) {
  auto fault = [](std::optional<commands::CallId> id, std::string text) {
    return std::unexpected(LineFault{id, std::move(text)});
  };
  if (!text::is_valid_utf8(line)) {
    return fault(std::nullopt, "invalid request: the line is not valid UTF-8");
  }
  auto parsed = json::parse(line);
  if (!parsed) {
    return fault(std::nullopt, fmt::format("invalid request: {}", parsed.error()));
  }
  json::Value& request = *parsed;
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
  commands::CommandCall call{.id = *id, .name = std::string(*name), .args = json::Value(json::Object{})};
  if (const json::Value* args = request.find("args"); args != nullptr) {
    if (!args->is_object()) {
      return fault(*id, fmt::format("invalid request: `args`: {}",
                                    json::invalid_type_text(json::describe(*args), "a map")));
    }
    call.args = *args;
  }
  return call;
}

void serve(std::istream& in, std::ostream& out) {
  auto transport = std::make_shared<LineTransport>(out);
  commands::TaskRuntime runtime;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    auto call = parse_call_line(line);
    if (!call) {
      transport->refuse(call.error().id, call.error().text);
      continue;
    }
    commands::handle_command(std::move(*call), transport, runtime);
  }
  runtime.wait_idle();
}

}  // namespace tally::host
