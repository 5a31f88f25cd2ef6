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
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/commands.h"

namespace tally::host {

// Writes answers and events as lines of `out`, one lock around every write.
class LineTransport final : public commands::Transport {
 public:
  explicit LineTransport(std::ostream& out) : out_(out) {}
  void answer(commands::CallId id, commands::Answer answer) override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  // A refusal of a line that is no call; `id` none writes null.
  void refuse(std::optional<commands::CallId> id, std::string_view text);

 private:
  void write_line(const std::string& line);

  std::mutex mutex_;
  std::ostream& out_;
};

// The call a line holds, or the text refusing it together with the id when known.
struct LineFault {
  std::optional<commands::CallId> id;
  std::string text;
};
std::expected<commands::CommandCall, LineFault> parse_call_line(std::string_view line);

// Serves the commands on the installed platform until the end of `in`.
void serve(std::istream& in, std::ostream& out);

}  // namespace tally::host
