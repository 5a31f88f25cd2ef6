// Driving the simulated desktop by hand through the seam, the way the program does:
// the calls below are the Windows calls in their usual order, written out plainly
// so that tests of the simulation do not depend on the driver.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace tally::platform::sim::testing {

inline std::u16string u16(std::string_view s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);  // tests use ASCII names
  return out;
}

inline std::string u8(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

class Hand {
 public:
  explicit Hand(Desktop& desktop, Hwnd window = kProgramHwnd) : d_(desktop) {
    d_.co_initialize_multithreaded();
    uia_ = std::move(*d_.create_uia_automation());
    root_ = std::move(*uia_->element_from_handle(window));
  }

  UiaAutomation& uia() { return *uia_; }
  UiaElement& root() { return *root_; }

  Ref<UiaCondition> type_condition(std::int32_t control_type) {
    return std::move(*uia_->create_property_condition(kUIA_ControlTypePropertyId, Variant{control_type}));
  }

  // Every element of a control type under the window, in tree order.
  std::vector<Ref<UiaElement>> all(std::int32_t control_type) {
    auto cond = type_condition(control_type);
    auto array = root_->find_all(TreeScope::Descendants, *cond);
    std::vector<Ref<UiaElement>> out;
    if (!array) return out;
    std::int32_t n = *(*array)->length();
    for (std::int32_t i = 0; i < n; ++i) out.push_back(std::move(*(*array)->get_element(i)));
    return out;
  }

  // The first element of the type whose name is exactly `name`; null when none.
  Ref<UiaElement> find(std::int32_t control_type, std::string_view name) {
    for (auto& e : all(control_type)) {
      auto n = e->current_name();
      if (n && *n == u16(name)) return std::move(e);
    }
    return nullptr;
  }

  std::vector<std::string> names(std::int32_t control_type) {
    std::vector<std::string> out;
    for (auto& e : all(control_type)) out.push_back(u8(e->current_name().value_or(u"")));
    return out;
  }

  // A left click at a screen pixel, normalised as the program does it.
  std::uint32_t click_at(std::int32_t x, std::int32_t y) {
    std::int32_t w = d_.get_system_metrics(kSM_CXSCREEN);
    std::int32_t h = d_.get_system_metrics(kSM_CYSCREEN);
    auto nx = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * 65535 / w);
    auto ny = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * 65535 / h);
    Input down, up;
    down.mouse = MouseInput{nx, ny, 0, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTDOWN | kMOUSEEVENTF_ABSOLUTE, 0, 0};
    up.mouse = MouseInput{nx, ny, 0, kMOUSEEVENTF_MOVE | kMOUSEEVENTF_LEFTUP | kMOUSEEVENTF_ABSOLUTE, 0, 0};
    Input both[] = {down, up};
    return d_.send_input(both, kInputRecordSize);
  }

  void click(const UiaElement& e) {
    Rect r = *e.current_bounding_rectangle();
    click_at(r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2);
  }

  static Input key_input(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    Input i;
    i.type = kINPUT_KEYBOARD;
    i.keyboard = KeyboardInput{vk, scan, flags, 0, 0};
    return i;
  }

  void press(std::uint16_t vk) {
    Input keys[] = {key_input(vk, 0, 0), key_input(vk, 0, kKEYEVENTF_KEYUP)};
    d_.send_input(keys, kInputRecordSize);
  }

  void chord(std::uint16_t letter) {
    Input keys[] = {key_input(kVK_CONTROL, 0, 0), key_input(letter, 0, 0), key_input(letter, 0, kKEYEVENTF_KEYUP),
                    key_input(kVK_CONTROL, 0, kKEYEVENTF_KEYUP)};
    d_.send_input(keys, kInputRecordSize);
  }

  void type(std::u16string_view text) {
    std::vector<Input> keys;
    for (char16_t u : text) {
      keys.push_back(key_input(0, u, kKEYEVENTF_UNICODE));
      keys.push_back(key_input(0, u, kKEYEVENTF_UNICODE | kKEYEVENTF_KEYUP));
    }
    if (!keys.empty()) d_.send_input(keys, kInputRecordSize);
  }

  // The clipboard sequence of a paste: a movable block with the text and its zero
  // unit, OpenClipboard, EmptyClipboard, SetClipboardData, CloseClipboard.
  void put_on_clipboard(std::u16string_view text) {
    std::u16string units(text);
    units.push_back(0);
    HGlobal block = *d_.global_alloc(kGMEM_MOVEABLE, units.size() * 2);
    void* p = d_.global_lock(block);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, units.data(), units.size() * 2);
    d_.global_unlock(block);
    ASSERT_TRUE(d_.open_clipboard(0).has_value());
    d_.empty_clipboard();
    ASSERT_TRUE(d_.set_clipboard_data(kCF_UNICODETEXT, block).has_value());
    d_.close_clipboard();
  }

  // Click the field, then Ctrl+A, Ctrl+V and Tab.
  void fill(std::string_view label, std::u16string_view text) {
    auto field = find(50004, label);
    ASSERT_NE(field, nullptr) << label;
    click(*field);
    put_on_clipboard(text);
    chord(kVK_A);
    chord(kVK_V);
    press(kVK_TAB);
  }

  void press_button(std::string_view name) {
    auto b = find(50000, name);
    ASSERT_NE(b, nullptr) << name;
    click(*b);
  }

  std::u16string value_of(const UiaElement& e) {
    auto v = e.get_value_pattern();
    if (!v) return {};
    return (*v)->current_value().value_or(u"");
  }

 private:
  Desktop& d_;
  Ref<UiaAutomation> uia_;
  Ref<UiaElement> root_;
};

}  // namespace tally::platform::sim::testing
