#include "shell/app_context.h"

#include "shell/generated.h"

namespace tally::shell {

namespace {

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 480;
  w.height = 720;
  w.centered = true;
  w.always_on_top = true;
  w.create_at_start = true;
  w.visible = true;
  w.focused = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = true;
  w.shadow = true;
  w.skip_taskbar = false;
  w.fullscreen = false;
  w.maximized = false;
  w.transparent = false;
  w.always_on_bottom = false;
  w.content_protected = false;
  w.file_drop = true;
  w.zoom_hotkeys = false;
  w.browser_extensions = false;
  w.incognito = false;
  w.javascript = true;
  return w;
}

}  // namespace

AppConfig build_app_context(const AssetTable& assets) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.security = SecuritySettings{.content_security_policy = std::nullopt, .bridge_as_global = true};
  config.grants = generated::page_grants();
  config.assets = assets;
  config.package = PackageInfo{
      .name = std::string(kProductName),
      .version = SemanticVersion{.major = 1, .minor = 3, .patch = 28, .pre_release = {}, .build_metadata = {}},
      .version_text = std::string(kVersion),
      .authors = "Quellfield",
      .description = "Plenmark Tally Desk \u2014 automates donation entry in TurboTax Desktop",
      .crate_name = "tally-desk",
  };
  config.default_window_icon = generated::default_window_icon();
  config.bridge_scripts = {generated::bridge_core_script(), generated::bridge_clipboard_script(),
                           generated::bridge_dialog_script(), generated::bridge_opener_script()};
  config.permission_catalogue = generated::permission_catalogue();
  config.page_source_folder = "../src";
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  return config;
}

AppConfig build_app_context_thread(const AssetTable& assets) { return build_app_context(assets); }

}  // namespace tally::shell
