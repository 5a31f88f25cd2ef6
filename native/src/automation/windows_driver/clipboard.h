// The clipboard's pieces held by objects: a movable global memory block, freed when
// it goes unless the clipboard took it, and the clipboard held open by the calling
// thread, closed when the session goes, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/platform.h"

namespace tally::driver {

class GlobalBlock {
 public:
  // GlobalAlloc with GMEM_MOVEABLE. A call that succeeds without a block counts as
  // a failure with HRESULT 0.
  static std::expected<GlobalBlock, platform::ComError> allocate_moveable(std::size_t bytes);

  GlobalBlock(GlobalBlock&& other) noexcept;
  GlobalBlock& operator=(GlobalBlock&& other) noexcept;
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  // GlobalFree, unless the block was handed on.
  ~GlobalBlock();

  // Copies the bytes to the start of the block: GlobalLock, copy, GlobalUnlock.
  // False when the block cannot be locked (nothing is copied).
  bool copy_in(std::span<const std::byte> bytes);

  platform::HGlobal handle() const { return block_; }
  // The block now belongs to someone else (the clipboard): it is not freed here.
  void hand_over() { block_ = 0; }

 private:
  explicit GlobalBlock(platform::HGlobal block) : block_(block) {}
  void free();

  platform::HGlobal block_ = 0;
};

class ClipboardSession {
 public:
  // OpenClipboard without an owner window.
  static std::expected<ClipboardSession, platform::ComError> open();

  ClipboardSession(ClipboardSession&& other) noexcept;
  ClipboardSession& operator=(ClipboardSession&& other) noexcept;
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;
  // CloseClipboard; its result is of no use to anyone.
  ~ClipboardSession();

  // EmptyClipboard; its result is ignored, as SetClipboardData reports what matters.
  void empty();
  // SetClipboardData; on success the clipboard owns the block and the block lets go of it.
  platform::ComResult<void> set_data(std::uint32_t format, GlobalBlock& block);

 private:
  ClipboardSession() = default;
  void close();

  bool open_ = false;
};

}  // namespace tally::driver
