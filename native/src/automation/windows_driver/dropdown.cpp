#include "automation/windows_driver/dropdown.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "automation/timings.h"
#include "automation/windows_driver/click.h"
#include "automation/windows_driver/input.h"
#include "automation/windows_driver/input_guard.h"
#include "automation/windows_driver/internal.h"
#include "lib/log/log.h"
#include "text/case.h"

namespace tally::driver {

using automation::Timings;

namespace {

bool has_place(const ElementInfo& info) { return info.width > 0 && info.height > 0; }

// Whether the element is a list item with a place on the screen, as far as what was
// read of it tells.
Match placed_list_item(const ElementInfo& info) {
  Match match = type_match(info, ControlType::ListItem);
  if (match != Match::No) {
    if (!info.unread.place_known()) {
      match = Match::Maybe;
    } else if (!has_place(info)) {
      match = Match::No;
    }
  }
  return match;
}

// The first list item whose lower-cased name and the option contain one another.
// Items without a place on the screen are the options of closed lists (another
// drop-down's, kept in the tree): choosing one would set that other box. An item
// not read whole that may match before the first that surely does could be the one
// to choose: that is unread_error.
Result<const ElementInfo*> matching_list_item(const Snapshot& candidates, std::string_view option_lower) {
  const ElementInfo* found = nullptr;
  std::optional<Error> unread;
  visit_in_order(candidates, [&](const ElementInfo& info, std::optional<std::size_t>) {
    Match match = placed_list_item(info);
    if (match != Match::No) {
      if (!info.unread.name_known()) {
        match = Match::Maybe;
      } else {
        const std::string name = text::to_lower(info.name);
        if (!text::contains(name, option_lower) && !text::contains(option_lower, name)) {
          match = Match::No;
        }
      }
    }
    if (match == Match::Maybe) {
      unread = unread_error(candidates, info);
      return false;
    }
    if (match == Match::Yes) {
      found = &info;
      return false;
    }
    return true;
  });
  if (unread) {
    return std::unexpected(std::move(*unread));
  }
  return found;
}

using RuntimeIds = std::vector<std::vector<std::int32_t>>;

// The runtime ids of a snapshot's list items, read now (again for a moment when a
// read fails); none when one stays unreadable, since that item could be any.
std::optional<RuntimeIds> list_item_ids(const Snapshot& snapshot) {
  RuntimeIds ids;
  for (const ElementInfo& info : snapshot) {
    if (info.control_type != ControlType::ListItem || !info.element) {
      continue;
    }
    auto id = read_runtime_id(*info.element);
    if (!id) {
      return std::nullopt;
    }
    ids.push_back(std::move(*id));
  }
  return ids;
}

// The list items of the opened drop-down, in snapshot order: the shown ones inside
// the combo box; without any, the list items of a new snapshot that the snapshot
// before the click did not hold (a popup list), told by the ids of `before`'s items.
// Other lists on the screen are never among them. When `before` could not be read
// whole, or an item's id cannot be read, nothing tells the popup's items from the
// others: none are offered, and the keyboard sets the box.
Result<Snapshot> opened_list_items(const WindowsDriver& driver, const std::optional<RuntimeIds>& before,
                                   const ElementInfo& combo, std::string_view label) {
  if (combo.element) {
    // A box that cannot be searched any more offers nothing of its own.
    auto inside = elements_inside(driver, *combo.element, ControlType::ListItem);
    if (inside) {
      bool shown = false;
      visit_in_order(*inside, [&](const ElementInfo& info, std::optional<std::size_t>) {
        shown = placed_list_item(info) != Match::No;
        return !shown;
      });
      if (shown) {
        return std::move(*inside);
      }
    }
  }
  const auto untold = [&] {
    log::warn(log::kDriverTarget, "Cannot tell the items '{}' opened from those shown before \u2014 trying keyboard",
              label);
    return Snapshot();
  };
  if (!before) {
    return untold();
  }
  auto snapshot = get_whole_elements(driver);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  // The items that appeared, in the snapshot's order, with those not read whole that
  // may be list items that appeared: the choice among them decides on those.
  Snapshot appeared;
  appeared.what = snapshot->what;
  bool untellable = false;
  visit_in_order(*snapshot, [&](ElementInfo& info, std::optional<std::size_t> record) {
    if (type_match(info, ControlType::ListItem) == Match::No) {
      return true;
    }
    if (info.element) {
      auto id = read_runtime_id(*info.element);
      if (!id) {
        untellable = true;
        return false;
      }
      if (std::find(before->begin(), before->end(), *id) != before->end()) {
        return true;  // shown before the click
      }
    }
    if (record) {
      appeared.push_back(std::move(info));
    } else {
      appeared.unrecorded.push_back(Unrecorded{appeared.size(), std::move(info)});
    }
    return true;
  });
  if (untellable) {
    return untold();
  }
  return appeared;
}

Status keyboard_fallback(const WindowsDriver& driver, std::string_view option, std::string_view label) {
  if (auto activated = activate(driver); !activated) {
    return activated;
  }
  auto snapshot = get_whole_elements(driver);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  auto combo = find_element(*snapshot, ControlType::ComboBox, label);
  if (!combo) {
    return std::unexpected(std::move(combo.error()));
  }
  InputGuard guard(driver);
  if (auto clicked = guard.click((*snapshot)[*combo], label); !clicked) {
    return clicked;
  }
  const KeyTarget box{guard.clicked((*snapshot)[*combo]), label};
  internal::pause(Timings::kAfterComboFocus);
  if (auto in_front = guard.ensure_foreground(); !in_front) {
    return in_front;
  }
  if (auto closed = press_key(guard, platform::kVK_ESCAPE, box); !closed) {
    return closed;
  }
  internal::pause(Timings::kAfterComboEscape);
  if (auto typed = type_unicode_text(guard, option, box); !typed) {
    return typed;
  }
  internal::pause(Timings::kAfterComboTyped);
  if (auto committed = press_key(guard, platform::kVK_TAB, box); !committed) {
    return committed;
  }
  internal::pause(Timings::kAfterComboCommit);
  log::info(log::kDriverTarget, "Selected '{}' in '{}' (keyboard)", option, label);
  return {};
}

}  // namespace

bool shows_option(std::string_view shown, std::string_view expected) {
  const std::string lowered = text::to_lower(shown);
  return !text::contains(lowered, "select") && !shown.empty() &&
         (text::contains(lowered, expected) || text::contains(expected, lowered));
}

Result<bool> dropdown_shows(const WindowsDriver& driver, std::string_view label, std::string_view expected) {
  auto snapshot = get_whole_elements(driver);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  auto combo = find_element(*snapshot, ControlType::ComboBox, label);
  if (!combo) {
    if (combo.error().code != ErrorCode::LabelNotFound) {
      return std::unexpected(std::move(combo.error()));  // an element not read could be the box
    }
    return false;
  }
  const ElementInfo& info = (*snapshot)[*combo];
  return shows_option(info.element ? element_value(*info.element) : std::string(), expected);
}

Status select_dropdown_option(const WindowsDriver& driver, const ElementInfo& combo, std::string_view option,
                              std::string_view label) {
  const std::string option_lower = text::to_lower(option);
  if (auto activated = activate(driver); !activated) {
    return activated;
  }
  // The list items on the screen right before the box is clicked, their ids read
  // before the click too. The caller's snapshot may be older than what is shown
  // now: lists revealed since (by a committed field, say) would be taken for the
  // items the click opened.
  std::optional<RuntimeIds> before;
  {
    auto whole = read_whole(driver);
    if (!whole) {
      return std::unexpected(std::move(whole.error()));
    }
    if (whole->whole()) {
      before = list_item_ids(*whole);
    }
  }
  InputGuard guard(driver);
  if (auto clicked = guard.click(combo, label); !clicked) {
    return clicked;
  }
  internal::pause(Timings::kListOpen);

  {
    auto items = opened_list_items(driver, before, combo, label);
    if (!items) {
      return std::unexpected(std::move(items.error()));
    }
    auto matched = matching_list_item(*items, option_lower);
    if (!matched) {
      return std::unexpected(std::move(matched.error()));
    }
    const ElementInfo* item = *matched;
    if (item != nullptr) {
      if (!item->element || !invoke_element(*item->element)) {
        (void)guard.click_in_place(*item);
      }
      internal::pause(Timings::kAfterListItem);
      auto shows = dropdown_shows(driver, label, option_lower);
      if (!shows) {
        return std::unexpected(std::move(shows.error()));
      }
      if (*shows) {
        log::info(log::kDriverTarget, "Selected '{}' in '{}' (list item)", option, label);
        return {};
      }
      log::warn(log::kDriverTarget, "List item click didn't register for '{}' \u2014 trying keyboard", label);
    } else {
      if (auto in_front = guard.ensure_foreground(); !in_front) {
        return in_front;
      }
      if (auto closed = press_key(guard, platform::kVK_ESCAPE, KeyTarget{guard.clicked(combo), label}); !closed) {
        return closed;
      }
      internal::pause(Timings::kAfterListClosed);
    }
  }
  return keyboard_fallback(driver, option, label);
}

}  // namespace tally::driver
