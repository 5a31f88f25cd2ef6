// The message forms that carry the page's calls, their answers and the events: the
// page sends {"id":N,"cmd":NAME,"args":{...}} for every call; the native side answers
// {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"} and sends events as
// {"event":NAME,"payload":VALUE}. The window's bridge and the headless host speak
// the same texts, so both read and write them here.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "lib/commands/commands.h"

namespace tally::commands {

// Why a message is no call, with its id when it has a usable one.
struct CallFault {
  std::optional<CallId> id;
  std::string text;
};

// What a message may weigh. A call is a few short texts and numbers, a guide's
// text or a log at most, so these bounds leave room for any call the page makes
// while keeping a hostile message from costing more than a few times its length
// (a line of ten million "[" would otherwise take gigabytes). A message longer than
// kMaxMessageBytes is refused before it is read; deeper nesting or more values are
// refused where they begin.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 128;
inline constexpr std::size_t kMaxMessageValues = 100'000;

// "invalid request: the {unit} is longer than {kMaxMessageBytes} bytes".
std::string message_too_long_text(std::string_view unit);

// The JSON document of a message, within the bounds above. `unit` names what the
// caller reads in the texts of a message that is too long or not UTF-8 ("message",
// "line"). Running out of memory while reading it is a fault like any other.
std::expected<json::Value, CallFault> read_message(std::string_view message, std::string_view unit = "message");

// The call that a message's document holds. `args` must be an object when present;
// without it the arguments are {}.
std::expected<CommandCall, CallFault> call_from_message(json::Value message);

// read_message, then call_from_message.
std::expected<CommandCall, CallFault> parse_call_message(std::string_view message,
                                                         std::string_view unit = "message");

// `value_json` and `payload_json` are JSON texts. An error without an id (a message
// that named none) carries "id":null.
std::string answer_message(CallId id, std::string_view value_json);
std::string error_message(std::optional<CallId> id, std::string_view text);
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace tally::commands
