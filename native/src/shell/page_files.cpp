#include "shell/page_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/decompress/brotli.h"
#include "text/utf.h"

namespace tally::shell {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// The kinds of file a page is made of; anything else is served as plain bytes.
constexpr std::array kMediaTypes{
    MediaType{"css", "text/css; charset=utf-8"},
    MediaType{"gif", "image/gif"},
    MediaType{"htm", "text/html; charset=utf-8"},
    MediaType{"html", "text/html; charset=utf-8"},
    MediaType{"ico", "image/vnd.microsoft.icon"},
    MediaType{"jpeg", "image/jpeg"},
    MediaType{"jpg", "image/jpeg"},
    MediaType{"js", "text/javascript; charset=utf-8"},
    MediaType{"json", "application/json"},
    MediaType{"map", "application/json"},
    MediaType{"mjs", "text/javascript; charset=utf-8"},
    MediaType{"png", "image/png"},
    MediaType{"svg", "image/svg+xml"},
    MediaType{"txt", "text/plain; charset=utf-8"},
    MediaType{"wasm", "application/wasm"},
    MediaType{"webp", "image/webp"},
    MediaType{"woff", "font/woff"},
    MediaType{"woff2", "font/woff2"},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return text::utf8_lossy(bytes);
}

std::vector<std::string> candidate_keys(std::string_view url_path) {
  if (!url_path.empty() && url_path.back() == '/') {
    url_path.remove_suffix(1);
  }
  std::string path = percent_decode(url_path);
  if (!path.empty() && path.front() == '/') {
    path.erase(0, 1);
  }
  if (path.empty()) {
    path = "index.html";
  }
  const std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<std::vector<std::uint8_t>> asset_bytes(const AssetTable& table, std::string_view key) {
  const Asset* asset = table.find(key);
  if (asset == nullptr) {
    return std::nullopt;
  }
  return brotli_decompress(asset->brotli);
}

std::optional<ServedAsset> find_page_file(const AssetTable& table, std::string_view url_path) {
  for (std::string& key : candidate_keys(url_path)) {
    if (auto bytes = asset_bytes(table, key)) {
      return ServedAsset{std::move(key), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::string_view media_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return "application/octet-stream";
  }
  const std::string extension = ascii_lower(name.substr(dot + 1));
  const auto found = std::ranges::find_if(kMediaTypes, [&](const MediaType& m) { return m.extension == extension; });
  return found != kMediaTypes.end() ? found->type : std::string_view("application/octet-stream");
}

std::optional<PageFile> serve_page_file(const AssetTable& table, std::string_view url_path) {
  auto served = find_page_file(table, url_path);
  if (!served) {
    return std::nullopt;
  }
  return PageFile{std::string(media_type_for(served->key)), std::move(served->bytes)};
}

const Asset* AssetTable::find(std::string_view key) const {
  const auto found = std::ranges::lower_bound(entries_, key, {}, &Asset::key);
  return found != entries_.end() && found->key == key ? &*found : nullptr;
}

}  // namespace tally::shell
