// Reads the resources of the built tally-desk.exe back the way Windows does (the
// version API, FindResource on the icon group, its images and the manifest) and
// holds every field against what the program must carry.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resource_reading.h"
#include "shell/generated.h"

namespace tally::shell::webview2::testing {
namespace {

TEST(ProgramResources, VersionBlockFixedPart) {
  const std::vector<std::uint8_t> block = version_block(program_path());
  ASSERT_FALSE(block.empty());
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &size));
  ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010003u);  // 1.3
  EXPECT_EQ(fixed.dwFileVersionLS, 0x001C0000u);  // 28.0
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010003u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x001C0000u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(ProgramResources, VersionBlockStringsAndTranslation) {
  const std::vector<std::uint8_t> block = version_block(program_path());
  ASSERT_FALSE(block.empty());

  // Through the API, as a file's properties read them.
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {
      {L"CompanyName", L"plenmark"},
      {L"FileDescription", L"Plenmark Tally Desk"},
      {L"FileVersion", L"1.3.28"},
      {L"ProductName", L"Plenmark Tally Desk"},
      {L"ProductVersion", L"1.3.28"},
  };
  for (const auto& entry : strings) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + entry.name;
    void* value = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &size)) << narrow(entry.name);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), entry.value) << narrow(entry.name);
  }
  void* translation = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &size));
  ASSERT_EQ(size, 4u);
  std::uint16_t pair[2];
  std::memcpy(pair, translation, sizeof pair);
  EXPECT_EQ(pair[0], 0x0000u);
  EXPECT_EQ(pair[1], 1200u);

  // Through the block's own tree: nothing beyond those entries.
  const VersionNode root = parse_version_block(block);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& string_info = root.children[0];
  EXPECT_EQ(string_info.key, L"StringFileInfo");
  ASSERT_EQ(string_info.children.size(), 1u);
  EXPECT_EQ(string_info.children[0].key, L"000004b0");
  std::vector<std::wstring> keys;
  for (const VersionNode& child : string_info.children[0].children) {
    keys.push_back(child.key);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName",
                                              L"ProductVersion"}));
  EXPECT_EQ(root.children[1].key, L"VarFileInfo");
  ASSERT_EQ(root.children[1].children.size(), 1u);
  EXPECT_EQ(root.children[1].children[0].key, L"Translation");
}

TEST(ProgramResources, IconGroupHoldsSixPngImagesInOrder) {
  const ResourceModule module(program_path());
  ASSERT_TRUE(module.get());
  const std::vector<std::uint8_t> group = module.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  std::uint16_t header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 1u);  // icons
  ASSERT_EQ(header[2], 6u);
  ASSERT_EQ(group.size(), 6u + 6u * 14u);

  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const std::uint8_t* entry = group.data() + 6 + 14 * i;
    // GRPICONDIRENTRY: width, height (0 is 256), colours, reserved, planes, bits,
    // bytes, identifier.
    EXPECT_EQ(entry[0], sizes[i] & 0xFF);
    EXPECT_EQ(entry[1], sizes[i] & 0xFF);
    std::uint32_t bytes = 0;
    std::uint16_t id = 0;
    std::memcpy(&bytes, entry + 8, 4);
    std::memcpy(&id, entry + 12, 2);
    const std::vector<std::uint8_t> image = module.resource(RT_ICON, MAKEINTRESOURCEW(id));
    ASSERT_EQ(image.size(), bytes);
    const PngHeader png = png_header(image);
    ASSERT_TRUE(png.valid) << "not a PNG";
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(png.height, static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, 6);  // RGBA
  }
}

TEST(ProgramResources, The32PixelImageHoldsTheDefaultWindowIconsPixels) {
  const ResourceModule module(program_path());
  ASSERT_TRUE(module.get());
  const std::vector<std::uint8_t> group = module.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u + 14u);
  std::uint16_t id = 0;
  std::memcpy(&id, group.data() + 6 + 12, 2);
  const std::vector<std::uint8_t> image = module.resource(RT_ICON, MAKEINTRESOURCEW(id));

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::vector<std::uint8_t> pixels = decode_png_rgba(image, width, height);
  CoUninitialize();
  ASSERT_EQ(width, 32u);
  ASSERT_EQ(height, 32u);

  const WindowIcon icon = generated::default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  ASSERT_EQ(pixels.size(), 4096u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    differing += pixels[i] != icon.rgba[i] ? 1 : 0;
  }
  EXPECT_EQ(differing, 0u) << "bytes that differ out of 4096";
}

TEST(ProgramResources, ManifestHoldsOnlyTheCommonControlsDependency) {
  const ResourceModule module(program_path());
  ASSERT_TRUE(module.get());
  const std::vector<std::uint8_t> bytes = module.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string manifest(bytes.begin(), bytes.end());
  ASSERT_FALSE(manifest.empty());
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = manifest.find(what); at != std::string::npos; at = manifest.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
  for (const char* attribute :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_EQ(count(attribute), 1u) << attribute;
  }
  for (const char* absent : {"trustInfo", "requestedExecutionLevel", "compatibility", "dpiAware", "dpiAwareness",
                             "windowsSettings"}) {
    EXPECT_EQ(count(absent), 0u) << absent;
  }
}

TEST(ProgramResources, EveryResourceIsUsEnglishAndNothingElseIsThere) {
  const ResourceModule module(program_path());
  ASSERT_TRUE(module.get());
  const std::vector<ResourceEntry> entries = module.all_entries();
  std::vector<std::wstring> names;
  for (const ResourceEntry& entry : entries) {
    EXPECT_EQ(entry.language, 1033) << narrow(entry.type) << "/" << narrow(entry.name);
    if (entry.type != L"#3") {  // the icon images, checked through their group
      names.push_back(entry.type + L"/" + entry.name);
    }
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"#14/#32512", L"#16/#1", L"#24/#1"}));
}

// The sections of a PE file by name (long names resolved through the COFF string
// table), with their raw bytes; empty when the file is no PE image.
std::vector<std::pair<std::string, std::string>> pe_sections(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string file = whole.str();
  // Little-endian fields; 0 past the end.
  const auto field = [&](std::size_t at, std::size_t bytes) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < bytes && at + bytes <= file.size(); ++i) {
      value |= std::size_t{static_cast<std::uint8_t>(file[at + i])} << (8 * i);
    }
    return value;
  };
  const auto u16 = [&](std::size_t at) { return field(at, 2); };
  const auto u32 = [&](std::size_t at) { return field(at, 4); };
  std::vector<std::pair<std::string, std::string>> sections;
  const std::size_t pe = u32(0x3C);
  if (file.compare(0, 2, "MZ") != 0 || pe + 24 > file.size() || file.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return sections;
  }
  const std::size_t count = u16(pe + 6);
  const std::size_t strings = u32(pe + 12) + u32(pe + 16) * 18;  // after the symbol table
  const std::size_t table = pe + 24 + u16(pe + 20);
  for (std::size_t i = 0; i < count && table + (i + 1) * 40 <= file.size(); ++i) {
    const std::size_t header = table + i * 40;
    std::string name = file.substr(header, 8);
    name = name.substr(0, name.find('\0'));
    if (name.starts_with("/")) {
      const std::size_t at = strings + std::stoul(name.substr(1));
      name = at < file.size() ? std::string(file.c_str() + at) : std::string();
    }
    const std::size_t raw_size = u32(header + 16);
    const std::size_t raw_at = u32(header + 20);
    sections.emplace_back(name, raw_at + raw_size <= file.size() ? file.substr(raw_at, raw_size) : std::string());
  }
  return sections;
}

// The program is shipped without its debug information; the build keeps it in
// tally-desk.exe.debug beside the program, which the program's debug link names.
TEST(ProgramFile, IsStrippedAndLinksToItsDebugFileBesideIt) {
  const auto program = pe_sections(program_path());
  ASSERT_FALSE(program.empty());
  std::string link;
  for (const auto& [name, bytes] : program) {
    EXPECT_FALSE(name.starts_with(".debug")) << name;
    if (name == ".gnu_debuglink") {
      link = bytes.substr(0, bytes.find('\0'));
    }
  }
  EXPECT_EQ(link, "tally-desk.exe.debug");

  const std::wstring debug_file = program_path() + L".debug";
  bool has_debug_info = false;
  for (const auto& section : pe_sections(debug_file)) {
    has_debug_info = has_debug_info || section.first == ".debug_info";
  }
  EXPECT_TRUE(has_debug_info) << narrow(debug_file);
}

}  // namespace
}  // namespace tally::shell::webview2::testing
