// The message forms that carry the page's calls, their answers and the events: the
// page sends {"id":N,"cmd":NAME,"args":{...}} for every call; the native side answers
// {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"} and sends events as
// {"event":NAME,"payload":VALUE}. The window's bridge and the headless host speak
// the same texts, so both read and write them here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands/commands.h"

namespace tally::commands {

// Why a message is no call, with its id when it has a usable one.
struct CallFault {
  std::optional<CallId> id;
  std::string text;
};

// The call that a message holds. `args` must be an object when present; without it
// the arguments are {}. `unit` names what the caller reads in the text for a message
// that is not UTF-8 ("message", "line").
std::expected<CommandCall, CallFault> parse_call_message(std::string_view message,
                                                         std::string_view unit = "message");

// `value_json` and `payload_json` are JSON texts. An error without an id (a message
// that named none) carries "id":null.
std::string answer_message(CallId id, std::string_view value_json);
std::string error_message(std::optional<CallId> id, std::string_view text);
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace tally::commands
