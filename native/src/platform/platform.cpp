#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>

#include "files/passable.h"

namespace tally::platform {

namespace {
std::atomic<Os*> g_os{nullptr};

constexpr std::array<std::string_view, 41> kControlTypeNames = {
    "Button",     "Calendar",    "CheckBox",  "ComboBox",  "Edit",         "Hyperlink",  "Image",
    "ListItem",   "List",        "Menu",      "MenuBar",   "MenuItem",     "ProgressBar", "RadioButton",
    "ScrollBar",  "Slider",      "Spinner",   "StatusBar", "Tab",          "TabItem",    "Text",
    "ToolBar",    "ToolTip",     "Tree",      "TreeItem",  "Custom",       "Group",      "Thumb",
    "DataGrid",   "DataItem",    "Document",  "SplitButton", "Window",     "Pane",       "Header",
    "HeaderItem", "Table",       "TitleBar",  "Separator", "SemanticZoom", "AppBar",
};
static_assert(kControlTypeNames.size() ==
              std::to_underlying(kLastControlType) - std::to_underlying(kFirstControlType) + 1);
}  // namespace

std::string_view control_type_name(ControlType type) {
  const std::int64_t index = std::int64_t{std::to_underlying(type)} - std::to_underlying(kFirstControlType);
  if (index < 0 || index >= static_cast<std::int64_t>(kControlTypeNames.size())) {
    return {};
  }
  return kControlTypeNames[static_cast<std::size_t>(index)];
}

void install_os(Os* os) { g_os.store(os, std::memory_order_release); }

std::optional<std::error_code> unpassable_child(const ChildProcess& child) {
  if (auto refused = files::unpassable_process_text(child.program)) {
    return refused;
  }
  if (child.raw_arguments) {
    if (auto refused = files::unpassable_process_text(*child.raw_arguments)) {
      return refused;
    }
  }
  for (const std::string& argument : child.arguments) {
    if (auto refused = files::unpassable_process_text(argument)) {
      return refused;
    }
  }
  for (const auto& [name, value] : child.added_environment) {
    if (auto refused = files::unpassable_process_text(name)) {
      return refused;
    }
    if (auto refused = files::unpassable_process_text(value)) {
      return refused;
    }
  }
  return std::nullopt;
}

Os& os() {
  Os* current = g_os.load(std::memory_order_acquire);
  if (current == nullptr) {
    // A programming error: every entry point installs an implementation first.
    std::fputs("tally: no platform installed\n", stderr);
    std::abort();
  }
  return *current;
}

}  // namespace tally::platform
