/*
 * Builds keyboard records for SendInput and passes each group of records to the InputGuard, which
 * checks the foreground window and the keyboard focus before every call. A key press is a down and
 * up pair. Typed text becomes one Unicode down and up pair per UTF-16 unit. Pasting puts the text
 * on the clipboard, then sends Ctrl+A and Ctrl+V, with Timings pauses around the two chords.
 */
#include "automation/windows_driver/input.h"

#include <array>
#include <span>
#include <vector>

#include "automation/timings.h"
#include "automation/windows_driver/clipboard.h"
#include "automation/windows_driver/internal.h"
#include "text/utf.h"

namespace tally::driver {

using automation::Timings;

namespace {

// With kKEYEVENTF_UNICODE the character travels in `scan` and `vk` stays 0; otherwise `vk` names
// the key and `scan` is 0.
platform::Input key_record(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) {
  platform::Input input;
  input.type = platform::kINPUT_KEYBOARD;
  input.keyboard.vk = virtual_key;
  input.keyboard.scan = scan;
  input.keyboard.flags = flags;
  return input;
}

// Ctrl held around one letter key: Ctrl down, letter down, letter up, Ctrl up.
Status send_ctrl_chord(InputGuard& guard, std::uint16_t letter, const KeyTarget& target) {
  // The whole chord is one send_keys call, so focus is confirmed once before Ctrl goes down; any
  // records left unsent, such as Ctrl's key-up, are resent without that check.
  const std::array<platform::Input, 4> records = {
      key_record(platform::kVK_CONTROL, 0, 0),
      key_record(letter, 0, 0),
      key_record(letter, 0, platform::kKEYEVENTF_KEYUP),
      key_record(platform::kVK_CONTROL, 0, platform::kKEYEVENTF_KEYUP),
  };
  return guard.send_keys(records, target);
}

}  // namespace

Status press_key(InputGuard& guard, std::uint16_t virtual_key, const KeyTarget& target) {
  const std::array<platform::Input, 2> records = {
      key_record(virtual_key, 0, 0),
      key_record(virtual_key, 0, platform::kKEYEVENTF_KEYUP),
  };
  return guard.send_keys(records, target);
}

Status type_unicode_text(InputGuard& guard, std::string_view text, const KeyTarget& target) {
  const std::u16string units = text::utf8_to_utf16(text);
  // Empty text succeeds without calling send_keys.
  if (units.empty()) {
    return {};
  }
  std::vector<platform::Input> records;
  records.reserve(units.size() * 2);
  // A character outside the BMP is two surrogate units, so it yields four records, not two.
  for (char16_t unit : units) {
    const auto code = static_cast<std::uint16_t>(unit);
    records.push_back(key_record(0, code, platform::kKEYEVENTF_UNICODE));
    records.push_back(key_record(0, code, platform::kKEYEVENTF_UNICODE | platform::kKEYEVENTF_KEYUP));
  }
  return guard.send_keys(records, target);
}

Status paste_text(InputGuard& guard, std::string_view text, const KeyTarget& target) {
  std::u16string units = text::utf8_to_utf16(text);
  // CF_UNICODETEXT needs a terminating null, counted in the block size: "ab" gives 3 units, 6
  // bytes.
  units.push_back(u'\0');

  auto block = GlobalBlock::allocate_moveable(units.size() * sizeof(char16_t));
  if (!block) {
    return std::unexpected(clipboard_error("GlobalAlloc failed: ", block.error()));
  }
  if (!block->copy_in(std::as_bytes(std::span(units)))) {
    return fail(ErrorCode::ClipboardFailed, "GlobalLock failed");
  }
  {
    auto clipboard = ClipboardSession::open();
    if (!clipboard) {
      return std::unexpected(clipboard_error("OpenClipboard failed: ", clipboard.error()));
    }
    // Clears what the clipboard held before, so only the text is on it for the paste.
    clipboard->empty();
    if (auto set = clipboard->set_data(platform::kCF_UNICODETEXT, *block); !set) {
      // The clipboard closes before the block is freed, as the session goes first.
      return std::unexpected(clipboard_error("SetClipboardData failed: ", set.error()));
    }
  }  // closed here; the block now belongs to the system

  internal::pause(Timings::kBeforeSelectAll);
  if (auto selected = send_ctrl_chord(guard, platform::kVK_A, target); !selected) {  // select everything in the field
    return selected;
  }
  internal::pause(Timings::kAfterSelectAll);
  if (auto pasted = send_ctrl_chord(guard, platform::kVK_V, target); !pasted) {  // paste over the selection
    return pasted;
  }
  internal::pause(Timings::kAfterPaste);
  return {};
}

}  // namespace tally::driver
