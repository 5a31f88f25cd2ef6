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

std::optional<std::expected<HostControl, std::string>> parse_control_line(const json::Value& message) {
  // Only an object that names no call is one: a call keeps its id and its answer
  // whatever other members it has.
  if (!message.is_object() || message.find("id") != nullptr || message.find("cmd") != nullptr) {
    return std::nullopt;
  }
  const json::Value* kind = message.find("host");
  if (kind == nullptr) {
    return std::nullopt;
  }
  auto name = json::to_string_view(*kind);
  if (name && *name == "release") {
    return HostControl{.kind = HostControl::Kind::Release};
  }
  if (name && *name == "hold") {
    HostControl hold{.kind = HostControl::Kind::Hold};
    if (const json::Value* events = message.find("events"); events != nullptr) {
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

std::optional<std::expected<HostControl, std::string>> parse_control_line(std::string_view line) {
  auto message = commands::read_message(line, "line");
  if (!message) {
    return std::nullopt;
  }
  return parse_control_line(*message);
}

InputLine read_input_line(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  bool too_long = false;
  bool read_any = false;
  char chunk[64 * 1024];
  for (;;) {
    in.getline(chunk, sizeof chunk);
    if (in.bad()) {
      return InputLine::kEnd;  // the input cannot be read on
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    const bool feed = !in.fail() && !in.eof();  // the line feed was taken (and counted)
    const bool full = in.fail() && !in.eof();   // the chunk is full and the line goes on
    const std::size_t kept = feed ? got - 1 : got;
    if (!too_long && line.size() + kept <= limit) {
      line.append(chunk, kept);
    } else if (!too_long) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
    }
    read_any = read_any || got > 0;
    if (full) {
      in.clear();
      continue;
    }
    if (!feed && !read_any) {
      return InputLine::kEnd;
    }
    return too_long ? InputLine::kTooLong : InputLine::kLine;
  }
}

void serve(std::istream& in, std::ostream& out, const std::optional<ProgramPaths>& paths) {
  // A stream tied to `in` would be flushed by every read of a line, outside the
  // transport's lock and while a run's thread may be writing: the same bytes could
  // go out twice, or two lines run into one. Only the transport writes, and flushes.
  std::ostream* const tied = in.tie(nullptr);
  auto transport = std::make_shared<LineTransport>(out);
  commands::TaskRuntime runtime;
  std::string line;
  for (;;) {
    const InputLine read = read_input_line(in, line, commands::kMaxMessageBytes + 1);
    if (read == InputLine::kEnd) {
      break;
    }
    if (read == InputLine::kTooLong) {
      transport->refuse(std::nullopt, commands::message_too_long_text("line"));
      continue;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    auto message = commands::read_message(line, "line");
    if (!message) {
      transport->refuse(message.error().id, message.error().text);
      continue;
    }
    if (auto control = parse_control_line(*message)) {
      if (!*control) {
        transport->refuse(std::nullopt, control->error());
      } else if ((*control)->kind == HostControl::Kind::Hold) {
        transport->arm_hold((*control)->events);
      } else {
        transport->release_hold();
      }
      continue;
    }
    auto call = commands::call_from_message(std::move(*message));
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
