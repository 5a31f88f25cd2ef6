// The generated application configuration: its fixed values, the default window
// icon against the icon file, and the embedded page files against src/.
#include "shell/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/decompress/brotli.h"
#include "shell/generated.h"
#include "shell/page_files.h"
#include "support/temp_dir.h"

namespace tally::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using test_support::read_file_text;

TEST(AppContext, IdentityWindowAndSecurity) {
  const AppConfig config = build_app_context(AssetTable());
  EXPECT_EQ(config.product_name, "Plenmark Tally Desk");
  EXPECT_EQ(config.product_name.size(), 19U);
  EXPECT_EQ(config.version, "1.3.28");
  EXPECT_EQ(config.identifier, "io.plenmark.tally-desk");
  ASSERT_EQ(config.windows.size(), 1U);
  const WindowSettings& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Plenmark Tally Desk");
  EXPECT_EQ(w.width, 480.0);
  EXPECT_EQ(w.height, 720.0);
  EXPECT_TRUE(w.centered && w.always_on_top && w.create_at_start && w.visible && w.focused);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.shadow);
  EXPECT_FALSE(w.skip_taskbar || w.fullscreen || w.maximized || w.transparent || w.always_on_bottom);
  EXPECT_FALSE(w.content_protected || w.zoom_hotkeys || w.browser_extensions || w.incognito);
  EXPECT_TRUE(w.file_drop && w.javascript);
  EXPECT_FALSE(config.security.content_security_policy);
  EXPECT_TRUE(config.security.bridge_as_global);
  EXPECT_EQ(config.grants.allowed.size(), 96U);
  EXPECT_THAT(config.grants.opener_url_scope, ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  EXPECT_THAT(config.grants.windows, ElementsAre("main"));
}

TEST(AppContext, PackageInformationAndBuildInputs) {
  const AppConfig config = build_app_context(AssetTable());
  EXPECT_EQ(config.package.name, "Plenmark Tally Desk");
  EXPECT_EQ(config.package.version_text, "1.3.28");
  EXPECT_EQ(config.package.version.major, 1U);
  EXPECT_EQ(config.package.version.minor, 3U);
  EXPECT_EQ(config.package.version.patch, 28U);
  EXPECT_TRUE(config.package.version.pre_release.empty() && config.package.version.build_metadata.empty());
  EXPECT_EQ(config.package.authors, "Quellfield");
  EXPECT_EQ(config.package.description, "Plenmark Tally Desk \xE2\x80\x94 automates donation entry in TurboTax Desktop");
  EXPECT_EQ(config.package.crate_name, "tally-desk");
  EXPECT_EQ(config.page_source_folder, "../src");
  EXPECT_THAT(config.icon_files, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"));
}

TEST(AppContext, BridgeScriptsAreTheFourFilesInOrder) {
  const AppConfig config = build_app_context(AssetTable());
  const fs::path dir = fs::path(TALLY_SOURCE_DIR) / "native/src/shell/bridge";
  ASSERT_EQ(config.bridge_scripts.size(), 4U);
  const char* files[] = {"core.js", "clipboard.js", "dialog.js", "opener.js"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(config.bridge_scripts[i], read_file_text(dir / files[i])) << files[i];
  }
}

TEST(AppContext, TheAssetTableIsTheOneGiven) {
  const AssetTable assets = generated::asset_table();
  const AppConfig config = build_app_context(assets);
  // Equal data pointers show the configuration refers to the given table's entries rather than
  // holding its own copy.
  EXPECT_EQ(config.assets.entries().data(), assets.entries().data());
  // Only the entry count is compared for the thread variant.
  EXPECT_EQ(build_app_context_thread(assets).assets.entries().size(), assets.entries().size());
}

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads a PNG file as 8-bit RGBA. On any libpng failure it records a test failure and returns what
// it has, so callers' size checks also fail instead of reading garbage.
Png decode_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Png png;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    // Returned with width, height and pixels all empty.
    return png;
  }
  // Set after the header is read, so that libpng converts whatever the file holds to 4 bytes per
  // pixel.
  image.format = PNG_FORMAT_RGBA;
  png.width = image.width;
  png.height = image.height;
  // PNG_IMAGE_SIZE follows the requested format: for 32 by 32 RGBA that is 32 * 32 * 4 = 4096
  // bytes.
  png.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
  }
  return png;
}

TEST(DefaultWindowIcon, HoldsThePixelsOfTheThirtyTwoPixelIcon) {
  const WindowIcon icon = build_app_context(AssetTable()).default_window_icon;
  EXPECT_EQ(icon.width, 32U);
  EXPECT_EQ(icon.height, 32U);
  // 32 * 32 pixels at 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096U);
  const Png png = decode_png(fs::path(TALLY_SOURCE_DIR) / "native/icons/32x32.png");
  ASSERT_EQ(png.width, 32U);
  ASSERT_EQ(png.rgba.size(), 4096U);
  EXPECT_TRUE(std::ranges::equal(icon.rgba, png.rgba));
  // The logo stands on an opaque white ground.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    // Starting at 3 and stepping by 4 visits each pixel's alpha byte; byte 7, for example, is
    // pixel 1.
    ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  }
  // The first pixel, top-left, is opaque white.
  EXPECT_THAT(std::vector<int>(icon.rgba.begin(), icon.rgba.begin() + 4), ElementsAre(255, 255, 255, 255));
}

// The Windows icon group: its entries' sizes in order, each a PNG; the first is the
// 32-pixel image, whose pixels the default window icon holds.
TEST(IconFiles, TheWindowsIconHoldsSixPngImagesAndTheWindowIconsPixels) {
  const std::string ico = read_file_text(fs::path(TALLY_SOURCE_DIR) / "native/icons/icon.ico");
  // Six bytes are the ICO header: reserved word, type word, image count word, all little-endian.
  ASSERT_GE(ico.size(), 6U);
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(ico.at(at)); };
  // Little-endian reads, as the ICO format stores its fields.
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(byte(at) | byte(at + 1) << 8); };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(u16(0), 0U);
  EXPECT_EQ(u16(2), 1U);  // an icon, not a cursor
  // Six directory entries follow the header.
  ASSERT_EQ(u16(4), 6U);
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < 6; ++i) {
    // Directory entries are 16 bytes each after the 6-byte header: entry 5 starts at 6 + 16 * 5 =
    // 86.
    const std::size_t entry = 6 + 16 * i;
    // A width byte of 0 means 256 in the ICO format.
    sizes.push_back(byte(entry) == 0 ? 256U : byte(entry));
    // Width and height bytes match: each image is square.
    EXPECT_EQ(byte(entry), byte(entry + 1));
    EXPECT_EQ(u16(entry + 6), 32U) << "bits per pixel of entry " << i;
    // The entry's image lies at the offset in bytes 12..15, with the length in bytes 8..11.
    const std::string image = ico.substr(u32(entry + 12), u32(entry + 8));
    // Each image must start with the PNG signature rather than a bitmap header.
    ASSERT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << "entry " << i;
    if (i == 0) {
      png_image decoded{};
      decoded.version = PNG_IMAGE_VERSION;
      // Decoded from memory, since this image sits inside the icon file rather than in a file of
      // its own.
      ASSERT_NE(png_image_begin_read_from_memory(&decoded, image.data(), image.size()), 0);
      decoded.format = PNG_FORMAT_RGBA;
      std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(decoded));
      ASSERT_NE(png_image_finish_read(&decoded, nullptr, rgba.data(), 0, nullptr), 0);
      const WindowIcon icon = build_app_context(AssetTable()).default_window_icon;
      EXPECT_TRUE(std::ranges::equal(icon.rgba, rgba));
    }
  }
  EXPECT_THAT(sizes, ElementsAre(32, 16, 24, 48, 64, 256));
}

TEST(IconFiles, TheirSizes) {
  const fs::path root = fs::path(TALLY_SOURCE_DIR);
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  for (const Case& c : {Case{"native/icons/32x32.png", 32}, Case{"native/icons/128x128.png", 128},
                        Case{"native/icons/128x128@2x.png", 256}, Case{"src/assets/app-icon.png", 128}}) {
    const Png png = decode_png(root / c.file);
    EXPECT_EQ(png.width, c.size) << c.file;
    EXPECT_EQ(png.height, c.size) << c.file;
  }
}

// Builds a content-security-policy hash source for a script: line endings are made LF only, the
// SHA-256 digest is base64-encoded and wrapped as 'sha256-…'. The result's length is 8 for the
// prefix, 44 for the base64 of 32 bytes and 1 for the closing quote, 53 in all.
std::string script_hash_source(std::string text) {
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
    // Erases only the carriage return; `at` then points at the newline, so the next search moves
    // past it without matching again.
    text.erase(at, 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr), 1);
  // 64 bytes holds the 44 base64 characters of a 32-byte digest plus the terminating zero
  // EVP_EncodeBlock writes.
  unsigned char base64[64] = {};
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)) + "'";
}

TEST(EmbeddedPageFiles, EveryFileOfThePageFolderRoundTrips) {
  const AssetTable table = generated::asset_table();
  const fs::path dir = TALLY_PAGE_DIR;
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    // Appended to a "/" of its own rather than `"/" + ...`: for that form GCC 12 at
    // -O3 reports an overlap inside std::string (-Wrestrict) that cannot happen.
    std::string key(1, '/');
    // Keys use forward slashes whatever the platform's separator, so they match the table's keys.
    key += fs::relative(entry.path(), dir).generic_string();
    keys.push_back(key);
    const Asset* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    // Entries hold brotli-compressed bytes; each must decompress to exactly the file's content.
    auto bytes = brotli_decompress(asset->brotli);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file_text(entry.path())) << key;
  }
  // Every file having an entry, and the counts being equal, leaves no extra entries in the table.
  EXPECT_EQ(keys.size(), table.entries().size());
  // Entries are kept in order of their key.
  EXPECT_TRUE(std::ranges::is_sorted(table.entries(), {}, &Asset::key));
  ASSERT_TRUE(table.find("/index.html"));
  // A request for the bare root path is served as well.
  EXPECT_TRUE(serve_page_file(table, "/"));
}

TEST(EmbeddedPageFiles, ScriptHashOfThePageScript) {
  const AssetTable table = generated::asset_table();
  const fs::path script = fs::path(TALLY_PAGE_DIR) / "main.js";
  ASSERT_TRUE(fs::exists(script));
  ASSERT_EQ(table.script_hashes().size(), 1U);
  // The length of one 'sha256-…' source: 8 + 44 + 1.
  EXPECT_EQ(table.script_hashes()[0].size(), 53U);
  EXPECT_EQ(table.script_hashes()[0], script_hash_source(read_file_text(script)));
  // No style hashes are generated.
  EXPECT_TRUE(table.style_hashes().empty());
}

}  // namespace
}  // namespace tally::shell
