// The bridge protocol between the page and the shell. The page sends one JSON text
// per call, {"id":N,"cmd":NAME,"args":{...}}; the shell answers {"id":N,"ok":VALUE}
// or {"id":N,"err":"TEXT"} and sends events as {"event":NAME,"payload":VALUE}, all
// through the one host-to-page function.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tally::shell {

struct PageCall {
  std::uint64_t id = 0;
  std::string cmd;
  json::Value args;  // an object; {} when the message has none
};

// Why a message is no call, with its id when it has a usable one.
struct MessageFault {
  std::optional<std::uint64_t> id;
  std::string text;
};

std::expected<PageCall, MessageFault> parse_page_message(std::string_view message);

// `value_json` is a JSON text.
std::string answer_message(std::uint64_t id, std::string_view value_json);
std::string error_message(std::uint64_t id, std::string_view text);
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace tally::shell
