#include "platform/platform.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>

namespace tally::platform {

namespace {
std::atomic<Os*> g_os{nullptr};
}

void install_os(Os* os) { g_os.store(os, std::memory_order_release); }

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
