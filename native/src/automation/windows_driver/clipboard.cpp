/*
 * Wraps a moveable global memory block and an open clipboard so that each is released exactly
 * once. A block is allocated, filled with copy_in, then given to set_data inside an open session.
 * On success the block is handed over to the clipboard, so its destructor frees nothing. Moves
 * pass the handle or the open flag on and clear the source.
 */
#include "automation/windows_driver/clipboard.h"

#include <cstring>
#include <utility>

namespace tally::driver {

std::expected<GlobalBlock, platform::ComError> GlobalBlock::allocate_moveable(std::size_t bytes) {
  auto allocated = platform::os().global_alloc(platform::kGMEM_MOVEABLE, bytes);
  if (!allocated) {
    return std::unexpected(allocated.error());
  }
  // A zero handle with no error is still a failure, reported with S_OK and no message, so an
  // allocated GlobalBlock never holds 0.
  if (*allocated == 0) {
    return std::unexpected(platform::ComError{platform::kS_OK, std::nullopt});
  }
  return GlobalBlock(*allocated);
}

// The moved-from block holds 0, so its destructor frees nothing.
GlobalBlock::GlobalBlock(GlobalBlock&& other) noexcept : block_(std::exchange(other.block_, 0)) {}

GlobalBlock& GlobalBlock::operator=(GlobalBlock&& other) noexcept {
  if (this != &other) {
    free();
    block_ = std::exchange(other.block_, 0);
  }
  return *this;
}

GlobalBlock::~GlobalBlock() { free(); }

void GlobalBlock::free() {
  if (block_ != 0) {
    platform::os().global_free(std::exchange(block_, 0));
  }
}

// The size is not checked, so the block must hold at least bytes.size() bytes. A failed lock
// returns false with the block untouched.
bool GlobalBlock::copy_in(std::span<const std::byte> bytes) {
  platform::Os& os = platform::os();
  void* memory = os.global_lock(block_);
  if (memory == nullptr) {
    return false;
  }
  if (!bytes.empty()) {
    std::memcpy(memory, bytes.data(), bytes.size());
  }
  os.global_unlock(block_);
  return true;
}

std::expected<ClipboardSession, platform::ComError> ClipboardSession::open() {
  if (auto opened = platform::os().open_clipboard(0); !opened) {
    return std::unexpected(opened.error());
  }
  ClipboardSession session;
  session.open_ = true;
  return session;
}

ClipboardSession::ClipboardSession(ClipboardSession&& other) noexcept : open_(std::exchange(other.open_, false)) {}

ClipboardSession& ClipboardSession::operator=(ClipboardSession&& other) noexcept {
  if (this != &other) {
    close();
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

ClipboardSession::~ClipboardSession() { close(); }

void ClipboardSession::close() {
  if (open_) {
    // The flag is cleared first, so later close calls and the destructor do nothing.
    open_ = false;
    platform::os().close_clipboard();
  }
}

void ClipboardSession::empty() { platform::os().empty_clipboard(); }

platform::ComResult<void> ClipboardSession::set_data(std::uint32_t format, GlobalBlock& block) {
  auto set = platform::os().set_clipboard_data(format, block.handle());
  if (set) {
    // Only a successful set hands the block over; after a failure the block is still owned and its
    // destructor frees it.
    block.hand_over();
  }
  return set;
}

}  // namespace tally::driver
