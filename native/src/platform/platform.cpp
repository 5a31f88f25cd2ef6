#include "platform/platform.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>

#include "files/passable.h"

namespace tally::platform {

namespace {
std::atomic<Os*> g_os{nullptr};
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
