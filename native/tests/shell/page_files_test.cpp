// The page-file service: request paths to keys with their fallbacks, media types,
// and entries that do not decompress.
#include "shell/page_files.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tally::shell {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// A small table: each entry's content is its own key, so a test sees what was served.
struct SmallTable {
  std::vector<std::string> keys{"/about.html", "/assets/app-icon.png", "/docs/index.html", "/index.html",
                                "/main.js",    "/\xEF\xBF\xBD.txt"};
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<Asset> entries;
  AssetTable table;

  SmallTable() {
    for (const std::string& key : keys) {
      data.push_back(compress(key));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      entries.push_back(Asset{keys[i], data[i]});
    }
    table = AssetTable(entries, {});
  }
  std::optional<std::string> served(std::string_view path) const {
    auto file = find_page_file(table, path);
    if (!file) {
      return std::nullopt;
    }
    EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), file->key);
    return file->key;
  }
};

TEST(PagePathMapping, RequestPathsAndTheirFallbacks) {
  const SmallTable t;
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},                   // one "/" dropped each end: empty
      {"/index.html", "/index.html"},
      {"/main.js", "/main.js"},
      {"/main.js/", "/main.js"},               // one trailing "/" dropped
      {"/main%2ejs", "/main.js"},              // a percent-encoded dot
      {"/main%2Ejs", "/main.js"},
      {"/%6d%61%69%6e.js", "/main.js"},
      {"main.js", "/main.js"},                 // no leading "/"
      {"/about", "/about.html"},               // + ".html"
      {"/docs", "/docs/index.html"},           // + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/assets/app-icon.png", "/assets/app-icon.png"},
      {"/assets%2Fapp-icon.png", "/assets/app-icon.png"},
      {"/%ff.txt", "/\xEF\xBF\xBD.txt"},       // invalid UTF-8 after decoding: U+FFFD
      {"/%c3.txt", "/\xEF\xBF\xBD.txt"},
      {"/nothing", "/index.html"},             // no key, no .html, no /index.html form
      {"/main.js//", "/index.html"},           // only one trailing "/" is dropped
      {"/MAIN.JS", "/index.html"},             // keys are exact
      {"/main%2", "/index.html"},              // a cut-off escape stays as written
      {"/../main.js", "/index.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.served(c.path), std::optional<std::string>(c.key)) << "path " << c.path;
  }
}

TEST(PagePathMapping, CandidatesInOrder) {
  EXPECT_THAT(candidate_keys("/guide/"),
              ::testing::ElementsAre("/guide", "/guide.html", "/guide/index.html", "/index.html"));
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("a%20b%2F"), "a b/");
}

TEST(PagePathMapping, NothingServedWithoutAnIndexPage) {
  const std::string key = "/main.js";
  const auto data = compress("x");
  const Asset entries[] = {{key, data}};
  const AssetTable table(entries, {});
  EXPECT_FALSE(find_page_file(table, "/other"));
  EXPECT_FALSE(serve_page_file(table, "/"));
  EXPECT_TRUE(serve_page_file(table, "/main.js"));
}

TEST(PageFiles, AnEntryThatDoesNotDecompressIsNotServed) {
  const auto good = compress("<p>index</p>");
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::array<std::uint8_t, 4> garbage{0xff, 0xff, 0xff, 0xff};
  for (std::span<const std::uint8_t> bad : {std::span<const std::uint8_t>(cut), std::span<const std::uint8_t>(trailing),
                                             std::span<const std::uint8_t>(garbage)}) {
    const Asset entries[] = {{"/index.html", bad}};
    const AssetTable table(entries, {});
    EXPECT_FALSE(asset_bytes(table, "/index.html"));
    EXPECT_FALSE(serve_page_file(table, "/"));
  }
}

TEST(PageFiles, MediaTypes) {
  EXPECT_EQ(media_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type_for("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type_for("/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(media_type_for("/assets/app-icon.png"), "image/png");
  EXPECT_EQ(media_type_for("/LOGO.SVG"), "image/svg+xml");
  EXPECT_EQ(media_type_for("/data.json"), "application/json");
  EXPECT_EQ(media_type_for("/README"), "application/octet-stream");
  EXPECT_EQ(media_type_for("/v1.0/file"), "application/octet-stream");
  EXPECT_EQ(media_type_for("/archive.xyz"), "application/octet-stream");
}

}  // namespace
}  // namespace tally::shell
