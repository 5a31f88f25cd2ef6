// The headless command host: the page's commands over standard input and output,
// one JSON object per line each way.
//
//   in:  {"id": N, "cmd": "name", "args": {...}}
//   out: {"id": N, "ok": ANSWER} | {"id": N, "err": "TEXT"}
//        {"event": "automation-progress", "payload": PAYLOAD}
//
// Lines go out in the order things happen, whole, under one lock. A line that is no
// such call is answered with an err naming the fault (id null when it has none) and
// the host reads on. At the end of the input the host answers every call it has
// taken, a run in progress included, before it returns.
//
// A line longer than the longest message is refused without being kept.
//
// Two control lines (objects with no `id` and no `cmd`) let a test hold a run where it chooses (to press Stop while the
// run is known to be between two steps):
//   in:  {"host": "hold", "events": N}   the N-th event written from now on holds its
//                                       run right after the event's line, and the
//                                       host writes {"host":"held"}
//        {"host": "release"}             lets a held run go on (and drops a hold not
//                                       yet reached)
// The end of the input releases every hold.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "json/value.h"
#include "lib/commands/commands.h"
#include "lib/log/program_paths.h"

namespace tally::host {

// Writes answers and events as lines of `out`, one lock around every write.
class LineTransport final : public commands::Transport {
 public:
  explicit LineTransport(std::ostream& out) : out_(out) {}
  void answer(commands::CallId id, commands::Answer answer) override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  // A refusal of a line that is no call; `id` none writes null.
  void refuse(std::optional<commands::CallId> id, std::string_view text);

  // The run hold of the control lines; `close_holds` releases for good.
  void arm_hold(std::uint64_t events);
  void release_hold();
  void close_holds();

 private:
  void write_line(const std::string& line);
  void hold_after_event();

  std::mutex mutex_;
  std::ostream& out_;

  std::mutex hold_mutex_;
  std::condition_variable hold_released_;
  std::uint64_t hold_countdown_ = 0;  // 0: no hold armed
  bool held_ = false;
  bool holds_closed_ = false;
};

// A control line of the host itself (above), or none when the line is not one.
struct HostControl {
  enum class Kind { Hold, Release } kind = Kind::Release;
  std::uint64_t events = 1;
};
// Only an object with no `id` and no `cmd` can be one.
std::optional<std::expected<HostControl, std::string>> parse_control_line(const json::Value& message);
std::optional<std::expected<HostControl, std::string>> parse_control_line(std::string_view line);

// Reads one line of `in` without its line feed into `line`. A line longer than
// `limit` bytes is read to its end without being kept (kTooLong, `line` empty), so
// that its length costs no memory; kEnd at the end of the input.
enum class InputLine { kLine, kTooLong, kEnd };
InputLine read_input_line(std::istream& in, std::string& line, std::size_t limit);

// Serves the commands on the installed platform until the end of `in`, with the
// program's paths that the logging set-up returned. `in` is untied from any output
// stream while it serves (a tied stream is flushed by every read), and tied again
// afterwards.
void serve(std::istream& in, std::ostream& out, const std::optional<ProgramPaths>& paths);

}  // namespace tally::host
