// The application configuration the shell is built from: identity and version, the
// one window, the security settings, what the page may use of the shell's services,
// the embedded page files, the default window icon and the bridge scripts. It is
// built once at start-up and only read afterwards, from any thread, without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tally::shell {

// One window of the application, in logical pixels (the backend multiplies by the
// display's scale factor).
struct WindowSettings {
  std::string label;  // the grants name the window by it
  std::string page;   // the page the web view loads, a path of the AssetTable without "/"
  std::string title;
  double width = 800;
  double height = 600;
  bool centered = false;
  bool always_on_top = false;
  bool create_at_start = true;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_bottom = false;
  bool content_protected = false;
  bool file_drop = true;       // native handling of files dropped on the window
  bool zoom_hotkeys = true;    // keyboard zoom shortcuts of the web view
  bool browser_extensions = false;
  bool incognito = false;
  bool javascript = true;
};

// A window icon as 8-bit RGBA pixels, rows from the top.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

// One embedded page file: its key ("/" + path relative to the page folder) and the
// file compressed as one brotli stream.
struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// The embedded page files, looked up by exact key, with the content-security hash
// sources the build computed ('sha256-...' of the page script).
class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key and free of repeated keys.
  AssetTable(std::span<const Asset> entries, std::span<const std::string_view> script_hashes,
             std::span<const std::string_view> style_hashes = {})
      : entries_(entries), script_hashes_(script_hashes), style_hashes_(style_hashes) {}

  const Asset* find(std::string_view key) const;
  std::span<const Asset> entries() const { return entries_; }
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  std::span<const std::string_view> style_hashes() const { return style_hashes_; }

 private:
  std::span<const Asset> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const std::string_view> style_hashes_;
};

// What the page may use of the shell's services: for the windows named, the allowed
// operations ("service.operation"), and the URL opener's scope ("*" stands for any
// run of characters). Everything not allowed is refused.
struct PageGrants {
  std::vector<std::string_view> windows;          // window labels
  std::vector<std::string_view> allowed;          // sorted, unique
  std::vector<std::string_view> opener_url_scope;  // "mailto:*", ...
};

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package's own short name
};

// One permission set of the shell's catalogue: a service (or the shell's core) and
// every operation it offers, granted or not.
struct PermissionSet {
  std::string_view name;
  std::span<const std::string_view> operations;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: no policy is added
  bool bridge_as_global = true;                         // window.HostBridge
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  PageGrants grants;
  AssetTable assets;
  PackageInfo package;
  WindowIcon default_window_icon;
  // The bridge scripts, injected at document start in this order: the core bridge,
  // then the clipboard, dialog and opener additions.
  std::vector<std::string_view> bridge_scripts;
  std::span<const PermissionSet> permission_catalogue;
  std::string page_source_folder;
  std::vector<std::string> icon_files;
};

}  // namespace tally::shell
