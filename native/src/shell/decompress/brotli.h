// Decompression of one brotli stream (RFC 7932), the form in which the page files
// are embedded. Its own module so that each build can bring the decoder library it
// has (Debian's libbrotlidec, or a cross-compiled copy for Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tally::shell {

// The whole stream decompressed; none when it is not one complete, valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace tally::shell
