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
  hold_after_event();
  return {};
}

void LineTransport::hold_after_event() {
  std::unique_lock lock(hold_mutex_);
  if (hold_countdown_ == 0 || --hold_countdown_ != 0 || holds_closed_) {
    return;
  }
  held_ = true;
  write_line("{\"host\":\"held\"}");
  hold_released_.wait(lock, [this] { return !held_; });
}

void LineTransport::arm_hold(std::uint64_t events) {
  std::lock_guard lock(hold_mutex_);
  hold_countdown_ = events;
}

void LineTransport::release_hold() {
  {
    std::lock_guard lock(hold_mutex_);
    hold_countdown_ = 0;
    held_ = false;
  }
  hold_released_.notify_all();
}

void LineTransport::close_holds() {
  {
    std::lock_guard lock(hold_mutex_);
    holds_closed_ = true;
  }
  release_hold();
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

std::optional<std::expected<HostControl, std::string>> parse_control_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const json::Value* kind = parsed->find("host");
  if (kind == nullptr) {
    return std::nullopt;
  }
  auto name = json::to_string_view(*kind);
  if (name && *name == "release") {
    return HostControl{.kind = HostControl::Kind::Release};
  }
  if (name && *name == "hold") {
    HostControl hold{.kind = HostControl::Kind::Hold};
    if (const json::Value* events = parsed->find("events"); events != nullptr) {
      auto count = json::to_u64(*events);
      if (!count || *count == 0) {
        return std::unexpected(std::string("invalid host control: `events` must be a positive integer"));
      }
      hold.events = *count;
    }
    return hold;
  }
  return std::unexpected(std::string("invalid host control: expected \"hold\" or \"release\""));
}

void serve(std::istream& in, std::ostream& out, const std::optional<ProgramPaths>& paths) {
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
    if (auto control = parse_control_line(line)) {
      if (!*control) {
        transport->refuse(std::nullopt, control->error());
      } else if ((*control)->kind == HostControl::Kind::Hold) {
        transport->arm_hold((*control)->events);
      } else {
        transport->release_hold();
      }
      continue;
    }
    auto call = parse_call_line(line);
    if (!call) {
      transport->refuse(call.error().id, call.error().text);
      continue;
    }
    commands::handle_command(std::move(*call), transport, runtime, paths);
  }
  transport->close_holds();
  runtime.wait_idle();
}

}  // namespace tally::host
