// Reading an executable's resources in the tests: the version block and its tree,
// resources by type and name in US English, the list of every resource, and the
// header of a PNG image.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tally::shell::webview2::testing {

// The built tally-desk.exe (its path comes from the build, as a Linux path; Wine
// shows the Linux root as drive Z:).
inline std::wstring program_path() {
  std::wstring path = L"Z:" TALLY_DESK_EXE_W;
  for (wchar_t& c : path) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return path;
}

inline std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out += c < 128 ? static_cast<char>(c) : '?';
  }
  return out;
}

inline std::vector<std::uint8_t> version_block(const std::wstring& file) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) {
    return {};
  }
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    return {};
  }
  return block;
}

// One node of a version block: wLength, wValueLength, wType, the key, its value,
// then its children, each aligned to four bytes.
struct VersionNode {
  std::wstring key;
  std::vector<VersionNode> children;
};

inline std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

inline VersionNode parse_version_node(const std::uint8_t* base, std::size_t at, std::size_t end) {
  VersionNode node;
  std::uint16_t length = 0;
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  std::memcpy(&length, base + at, 2);
  std::memcpy(&value_length, base + at + 2, 2);
  std::memcpy(&type, base + at + 4, 2);
  const std::size_t node_end = std::min(end, at + length);
  std::size_t p = at + 6;
  for (;;) {
    std::uint16_t c = 0;
    std::memcpy(&c, base + p, 2);
    p += 2;
    if (c == 0 || p >= node_end) {
      break;
    }
    node.key += static_cast<wchar_t>(c);
  }
  p = align4(p);
  // Text values count their length in characters, binary ones in bytes.
  p += type == 1 ? value_length * 2u : value_length;
  p = align4(p);
  while (p + 6 <= node_end) {
    std::uint16_t child_length = 0;
    std::memcpy(&child_length, base + p, 2);
    if (child_length == 0) {
      break;
    }
    node.children.push_back(parse_version_node(base, p, node_end));
    p = align4(p + child_length);
  }
  return node;
}

// The block as the file holds it: GetFileVersionInfoW's copy starts with it (the
// API may append a converted copy after its end).
inline VersionNode parse_version_block(const std::vector<std::uint8_t>& block) {
  std::uint16_t length = 0;
  std::memcpy(&length, block.data(), 2);
  return parse_version_node(block.data(), 0, std::min<std::size_t>(length, block.size()));
}

struct ResourceEntry {
  std::wstring type;  // "#3", or a name
  std::wstring name;
  int language = 0;
};

inline std::wstring resource_id_text(LPCWSTR id) {
  if (IS_INTRESOURCE(id)) {
    return L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(id));
  }
  return id;
}

// An executable loaded as data only.
class ResourceModule {
 public:
  explicit ResourceModule(const std::wstring& file)
      : module_(LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceModule() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  HMODULE get() const { return module_; }

  // The resource's bytes in US English; empty when there is none.
  std::vector<std::uint8_t> resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) {
      return {};
    }
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    if (data == nullptr) {
      return {};
    }
    return std::vector<std::uint8_t>(data, data + SizeofResource(module_, found));
  }

  // Every resource, in the order the module lists them.
  std::vector<ResourceEntry> all_entries() const {
    struct Walk {
      HMODULE module;
      std::vector<ResourceEntry> entries;
      std::wstring type;
      std::wstring name;
    } walk{module_, {}, {}, {}};
    EnumResourceTypesW(
        module_,
        [](HMODULE module, LPWSTR type, LONG_PTR param) -> BOOL {
          auto& w = *reinterpret_cast<Walk*>(param);
          w.type = resource_id_text(type);
          EnumResourceNamesW(
              module, type,
              [](HMODULE m, LPCWSTR t, LPWSTR name, LONG_PTR p) -> BOOL {
                auto& inner = *reinterpret_cast<Walk*>(p);
                inner.name = resource_id_text(name);
                EnumResourceLanguagesW(
                    m, t, name,
                    [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR q) -> BOOL {
                      auto& innermost = *reinterpret_cast<Walk*>(q);
                      innermost.entries.push_back({innermost.type, innermost.name, language});
                      return TRUE;
                    },
                    p);
                return TRUE;
              },
              param);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&walk));
    return walk.entries;
  }

 private:
  HMODULE module_;
};

struct PngHeader {
  bool valid = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

inline PngHeader png_header(const std::vector<std::uint8_t>& bytes) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngHeader header;
  if (bytes.size() < 33 || std::memcmp(bytes.data(), signature, 8) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return header;
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  header.valid = true;
  header.width = be32(16);
  header.height = be32(20);
  header.bit_depth = bytes[24];
  header.colour_type = bytes[25];
  return header;
}

// A PNG decoded by the system's imaging component (WIC) to 8-bit RGBA, rows from
// the top (non-premultiplied); empty when it does not decode.
inline std::vector<std::uint8_t> decode_png_rgba(const std::vector<std::uint8_t>& png, std::uint32_t& width,
                                                 std::uint32_t& height) {
  std::vector<std::uint8_t> pixels;
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory)))) {
    return pixels;
  }
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  if (SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height))) {
    pixels.resize(std::size_t{width} * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
      pixels.clear();
    }
  }
  for (IUnknown* object : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                           static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(stream),
                           static_cast<IUnknown*>(factory)}) {
    if (object != nullptr) {
      object->Release();
    }
  }
  return pixels;
}

}  // namespace tally::shell::webview2::testing
