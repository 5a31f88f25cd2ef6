// The page-file service: what the web view receives for a request of the page.
// A request path is mapped to a key of the AssetTable, with fallbacks so that "/",
// a folder and a page without ".html" find their page, and the entry is served
// decompressed with its media type. Nothing is cached; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/config.h"

namespace tally::shell {

// Percent-decodes `text` ("%2e" -> "."); a "%" not followed by two hexadecimal
// digits stays as it is. Decoded bytes that are no valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The keys tried for a request path, in order: the path itself, then with ".html",
// then with "/index.html", then "/index.html".
std::vector<std::string> candidate_keys(std::string_view url_path);

// The decompressed bytes of the entry with `key`; none when there is no such entry
// or its data does not decompress.
std::optional<std::vector<std::uint8_t>> asset_bytes(const AssetTable& table, std::string_view key);

// The key served for a request path, with its bytes; none when no candidate is found.
struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};
std::optional<ServedAsset> find_page_file(const AssetTable& table, std::string_view url_path);

// The media type given to a served file, by its key's extension.
std::string_view media_type_for(std::string_view key);

// find_page_file with the media type, as the backends hand it to the web view.
std::optional<PageFile> serve_page_file(const AssetTable& table, std::string_view url_path);

}  // namespace tally::shell
