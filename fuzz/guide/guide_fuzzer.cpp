// Any text: the guide reader and the document parser must not crash, hang or
// leak; what reads must write and read back to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "guide/guide.h"
#include "json/value.h"
#include "json/writer.h"
#include "text/utf.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_guide(std::string_view text) {
  const auto guide = tally::guide::guide_from_json(text);
  if (!guide) {
    if (guide.error().find(" at line ") == std::string::npos) fail("error without position", guide.error());
    return;
  }
  const std::string written = tally::guide::guide_to_json(*guide);
  const auto again = tally::guide::guide_from_json(written);
  if (!again) fail("written guide does not read back", again.error());
  if (!(*again == *guide)) fail("guide changed in a round trip", written);
  // == cannot tell 0.0 from -0.0.
  if (std::signbit(again->total_value) != std::signbit(guide->total_value)) fail("sign of zero lost", written);
  if (tally::guide::guide_to_json(*again) != written) fail("second writing differs", written);
}

void check_document(std::string_view text) {
  const auto value = tally::json::parse(text);
  if (!value) return;
  const std::string written = tally::json::to_json(*value);
  const auto again = tally::json::parse(written);
  if (!again) fail("written document does not parse", again.error());
  if (!(*again == *value)) fail("document changed in a round trip", written);
  if (tally::json::to_json(*again) != written) fail("second writing differs", written);
  const tally::json::Value copy = *value;
  if (!(copy == *value)) fail("copy differs", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Guide texts reach the reader as text, never as invalid UTF-8.
  if (!tally::text::is_valid_utf8(text)) return 0;
  check_guide(text);
  check_document(text);
  return 0;
}
