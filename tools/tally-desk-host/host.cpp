#include "host.h"

#include <istream>
#include <ostream>
#include <utility>

#include "json/value.h"
#include "lib/commands/messages.h"

namespace tally::host {

void LineTransport::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

void LineTransport::answer(commands::CallId id, commands::Answer answer) {
  write_line(answer ? commands::answer_message(id, *answer) : commands::error_message(id, answer.error()));
}

std::expected<void, std::string> LineTransport::emit(std::string_view event, std::string_view payload_json) {
  write_line(commands::event_message(event, payload_json));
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
  write_line(commands::error_message(id, text));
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
  // A stream tied to `in` would be flushed by every read of a line, outside the
  // transport's lock and while a run's thread may be writing: the same bytes could
  // go out twice, or two lines run into one. Only the transport writes, and flushes.
  std::ostream* const tied = in.tie(nullptr);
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
    auto call = commands::parse_call_message(line, "line");
    if (!call) {
      transport->refuse(call.error().id, call.error().text);
      continue;
    }
    commands::handle_command(std::move(*call), transport, runtime, paths);
  }
  transport->close_holds();
  runtime.wait_idle();
  in.tie(tied);
}

}  // namespace tally::host
