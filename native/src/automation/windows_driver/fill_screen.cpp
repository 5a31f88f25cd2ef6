#include "automation/windows_driver/fill_screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "automation/timings.h"
#include "automation/windows_driver/click.h"
#include "automation/windows_driver/dropdown.h"
#include "automation/windows_driver/input.h"
#include "automation/windows_driver/input_guard.h"
#include "automation/windows_driver/internal.h"
#include "automation/windows_driver/snapshot.h"
#include "automation/windows_driver/values.h"
#include "lib/log/log.h"
#include "text/case.h"
#include "text/escape.h"

namespace tally::driver {

using automation::Timings;

namespace {

using guide::Action;
using guide::ActionType;

constexpr std::string_view kTarget = log::kDriverTarget;

std::string label_of(const std::optional<std::string>& label) { return label.value_or(""); }


// Closes the digital assistant's panel when it is open. Nothing here fails the call.
void dismiss_assistant(const WindowsDriver& driver) {
  if (driver.uia() == nullptr) {
    return;
  }
  auto root = root_element(driver);
  if (!root) {
    return;
  }
  auto condition = internal::take(
      driver.uia()->create_property_condition(platform::kUIA_AutomationIdPropertyId, platform::Variant{u"closePanel"}));
  if (!condition) {
    return;
  }
  auto button = internal::take((*root)->find_first(platform::TreeScope::Descendants, **condition));
  if (!button) {
    return;
  }
  log::warn(kTarget, "TurboTax digital assistant is open \u2014 dismissing via closePanel button");
  bool invoked = false;
  if (auto pattern = internal::take((*button)->get_invoke_pattern())) {
    invoked = invoke_pattern(std::move(*pattern)).has_value();
  }
  if (!invoked) {
    if (auto rect = (*button)->current_bounding_rectangle(); rect && rect->right > rect->left && rect->bottom > rect->top) {
      const auto x = static_cast<std::int32_t>(rect->left + (static_cast<std::int64_t>(rect->right) - rect->left) / 2);
      const auto y = static_cast<std::int32_t>(rect->top + (static_cast<std::int64_t>(rect->bottom) - rect->top) / 2);
      InputGuard guard(driver);
      (void)guard.click(x, y);
    }
  }
  internal::pause(Timings::kAfterAssistantClosed);
}

std::size_t count_of_type(const Snapshot& snapshot, ControlType control_type) {
  return static_cast<std::size_t>(std::count_if(snapshot.begin(), snapshot.end(),
                                                [&](const ElementInfo& info) { return info.control_type == control_type; }));
}

// Whether a check box is ticked, read from it now (the snapshot's value may be the
// fallback of a read that failed). A read that fails is taken again for a moment;
// then it fails the action. A box that is gone (the form was shown anew) is looked
// for again, and `info` becomes the box found.
Result<bool> read_ticked(const WindowsDriver& driver, ElementInfo& info, std::string_view label) {
  auto value = read_value_or_find_again(driver, info, label, fmt::format("Cannot read whether '{}' is ticked", label));
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return *value == "1" || text::to_lower(*value) == "true";
}

// Whether a radio button is selected, read from it now; a read that fails is taken
// again for a moment, then it is the error.
Result<bool> read_selected(const ElementInfo& info, std::string_view label) {
  const std::string prefix = fmt::format("Cannot read whether '{}' is selected: ", label);
  if (!info.element) {
    return fail(ErrorCode::AutomationFailed, prefix + "the element could not be fetched");
  }
  auto selected = internal::read_again(
      [&] { return info.element->get_current_property_value(platform::kUIA_SelectionItemIsSelectedPropertyId); });
  if (!selected) {
    return std::unexpected(automation_error(prefix, selected.error()));
  }
  const bool* answer = std::get_if<bool>(&*selected);
  if (answer == nullptr) {
    return fail(ErrorCode::AutomationFailed, prefix + "the answer is not a yes or no");
  }
  return *answer;
}

// What a field or drop-down shows, read back from it now, as read_ticked reads a box.
Result<std::string> read_shown(const WindowsDriver& driver, ElementInfo& info, std::string_view label) {
  return read_value_or_find_again(driver, info, label, fmt::format("Cannot read what '{}' shows", label));
}

std::string_view ticked_word(bool ticked) { return ticked ? "ticked" : "unticked"; }

class ScreenFiller {
 public:
  ScreenFiller(const WindowsDriver& driver, Snapshot working, std::size_t actions)
      : driver_(driver), boxes_(actions, nullptr) {
    snapshots_.push_back(std::move(working));
  }

  // Whether every action of the work list already holds on the screen of the first
  // working snapshot, read only: each typed field shows its value, each drop-down
  // its option, each check box its state, each radio button is selected. A control
  // that is not there does not hold; a read that fails is the error.
  Result<bool> holds(std::span<const Action> work) {
    for (const Action& action : work) {
      auto held = holds(action);
      if (!held || !*held) {
        return held;
      }
    }
    return true;
  }

  const Snapshot& working() const { return snapshots_.back(); }

  Status action_pass(std::span<const Action> work) {
    bool previous_was_radio = false;
    for (std::size_t i = 0; i < work.size(); ++i) {
      const Action& action = work[i];
      const bool more_follow = i + 1 < work.size();
      Status done;
      switch (action.type) {
        case ActionType::Type:
          done = type_value(action, previous_was_radio);
          break;
        case ActionType::Select:
          done = select_option(action);
          break;
        case ActionType::Check:
        case ActionType::Uncheck:
        case ActionType::Radio:
          done = toggle(action, i, more_follow);
          break;
        case ActionType::Click:
          break;
      }
      if (!done) {
        return done;
      }
      previous_was_radio = action.type == ActionType::Radio;
    }
    return {};
  }

  Status verification_pass(std::span<const Action> work) {
    auto snapshot = get_whole_elements(driver_);
    if (!snapshot) {
      return std::unexpected(std::move(snapshot.error()));
    }
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < work.size(); ++i) {
      const Action& action = work[i];
      Status checked;
      if (action.type == ActionType::Select) {
        checked = verify_select(*snapshot, action, failures);
      } else if (action.type == ActionType::Type) {
        checked = verify_type(*snapshot, action, failures);
      } else if (boxes_[i] != nullptr) {
        checked = verify_box(*boxes_[i], action, failures);
      }
      if (!checked) {
        return checked;
      }
    }
    if (!failures.empty()) {
      std::string joined;
      for (const std::string& failure : failures) {
        if (!joined.empty()) {
          joined += "; ";
        }
        joined += failure;
      }
      return fail(ErrorCode::VerificationFailed,
                  fmt::format("Data entry verification failed \u2014 {} field(s) not set correctly: {}",
                              failures.size(), joined));
    }
    return {};
  }

 private:
  Status refresh() {
    auto snapshot = get_whole_elements(driver_);
    if (!snapshot) {
      return std::unexpected(std::move(snapshot.error()));
    }
    // The earlier working snapshots stay: the first tells the controls the fill
    // found from those that appeared since, and a box found in any is verified.
    snapshots_.push_back(std::move(*snapshot));
    return {};
  }

  // The element a label names in a snapshot of this fill. Where it names several in
  // a later snapshot, one that the first working snapshot held goes before one that
  // appeared since (a follow-up question's namesake, revealed above by a commit),
  // so that the control a label names does not depend on when the snapshot was
  // taken. Runtime ids are read only then. An element not read whole that may be
  // the one chosen fails the choice (unread_error).
  Result<std::size_t> locate(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
    const std::vector<Namesake> named = namesakes(snapshot, control_type, label);
    if (named.size() <= 1 || &snapshot == &snapshots_.front()) {
      return find_element(snapshot, control_type, label);  // the first, or its refusal
    }
    for (const Namesake& candidate : named) {
      if (!candidate.sure) {
        return std::unexpected(unread_error(snapshot, *candidate.info));
      }
      auto held = held_at_first(*candidate.info, control_type, label);
      if (!held) {
        return std::unexpected(std::move(held.error()));
      }
      if (*held) {
        return *candidate.record;
      }
    }
    return *named.front().record;
  }

  // Whether the first working snapshot held this element among those the label
  // named there. When an element of it not read whole may have been one of them,
  // only a match tells: a candidate that matches none of the others may be that one.
  Result<bool> held_at_first(const ElementInfo& candidate, ControlType control_type, std::string_view label) {
    if (!candidate.element) {
      return false;
    }
    auto id = read_runtime_id(*candidate.element);
    if (!id) {
      return std::unexpected(
          automation_error(fmt::format("Cannot tell which of the elements '{}' names is meant: ", label), id.error()));
    }
    const Snapshot& first = snapshots_.front();
    const ElementInfo* unsure = nullptr;
    for (const Namesake& named : namesakes(first, control_type, label)) {
      if (!named.sure) {
        unsure = unsure != nullptr ? unsure : named.info;
        continue;
      }
      const std::size_t i = *named.record;
      auto [known, added] = first_ids_.try_emplace(i);
      if (added && first[i].element) {
        // An element whose id stays unreadable is gone: none of the named is it.
        if (auto read = read_runtime_id(*first[i].element)) {
          known->second = std::move(*read);
        }
      }
      if (known->second && *known->second == *id) {
        return true;
      }
    }
    if (unsure != nullptr) {
      return std::unexpected(unread_error(first, *unsure));
    }
    return false;
  }

  Result<bool> holds(const Action& action) {
    if (action.type == ActionType::Click) {
      return true;
    }
    const bool by_field = action.type == ActionType::Type || action.type == ActionType::Select;
    const std::string label = label_of(by_field ? action.field_label : action.target);
    ControlType type = ControlType::CheckBox;
    if (action.type == ActionType::Type) {
      type = ControlType::Edit;
    } else if (action.type == ActionType::Select) {
      type = ControlType::ComboBox;
    } else if (action.type == ActionType::Radio) {
      type = ControlType::RadioButton;
    }
    auto found = locate(working(), type, label);
    if (!found) {
      if (found.error().code == ErrorCode::LabelNotFound) {
        return false;
      }
      return std::unexpected(std::move(found.error()));
    }
    ElementInfo& info = snapshots_.back()[*found];
    switch (action.type) {
      case ActionType::Type:
      case ActionType::Select: {
        auto shown = read_shown(driver_, info, label);
        if (!shown) {
          return std::unexpected(std::move(shown.error()));
        }
        return action.type == ActionType::Type ? values_match(prepare_value(action), *shown)
                                               : shows_option(*shown, text::to_lower(resolve_select_value(action)));
      }
      case ActionType::Check:
      case ActionType::Uncheck: {
        auto ticked = read_ticked(driver_, info, label);
        if (!ticked) {
          return ticked;
        }
        return *ticked == (action.type == ActionType::Check);
      }
      case ActionType::Radio:
        return read_selected(info, label);
      case ActionType::Click:
        break;
    }
    return true;
  }

  Status type_value(const Action& action, bool previous_was_radio) {
    const std::string value = prepare_value(action);
    const std::string label = label_of(action.field_label);

    auto field = locate(working(), ControlType::Edit, label);
    if (!field) {
      if (!previous_was_radio || field.error().code != ErrorCode::LabelNotFound) {
        return std::unexpected(std::move(field.error()));
      }
      log::warn(kTarget, "find_element failed after radio click: {} \u2014 waiting 1.5s and retrying",
                field.error().text);
      internal::pause(Timings::kRadioRevealsFields);
      if (auto refreshed = refresh(); !refreshed) {
        return refreshed;
      }
      log::info(kTarget, "After radio retry refresh: {} edit fields: {}", count_of_type(working(), ControlType::Edit),
                text::quoted_list(edit_field_names(working())));
      field = locate(working(), ControlType::Edit, label);
      if (!field) {
        return std::unexpected(std::move(field.error()));
      }
    }
    InputGuard guard(driver_);
    // The field last clicked: the keys go to it only while it has the keyboard focus.
    // The working snapshots stay while the fill lasts, and with them the element.
    const ElementInfo* clicked_field = &working()[*field];
    if (auto clicked = guard.click(*clicked_field, label); !clicked) {
      return clicked;
    }
    clicked_field = &guard.clicked(*clicked_field);
    internal::pause(Timings::kAfterFieldClick);

    for (int attempt = 1; attempt <= 2; ++attempt) {
      if (auto in_front = guard.ensure_foreground(); !in_front) {
        return in_front;
      }
      const KeyTarget target{*clicked_field, label};
      if (auto pasted = paste_text(guard, value, target); !pasted) {
        return pasted;
      }
      if (auto committed = press_key(guard, platform::kVK_TAB, target); !committed) {
        return committed;
      }
      internal::pause(Timings::kAfterFieldCommit);

      std::string shown;
      {
        auto check = get_whole_elements(driver_);
        if (!check) {
          return std::unexpected(std::move(check.error()));
        }
        auto found = locate(*check, ControlType::Edit, label);
        if (found) {
          auto read = read_shown(driver_, (*check)[*found], label);
          if (!read) {
            return std::unexpected(std::move(read.error()));
          }
          shown = std::move(*read);
        } else if (found.error().code != ErrorCode::LabelNotFound) {
          return std::unexpected(std::move(found.error()));
        }
      }
      if (values_match(value, shown)) {
        break;
      }
      if (attempt == 1) {
        log::warn(kTarget, "Retry typing '{}' into '{}' (shows '{}')", value, label, shown);
        if (auto refreshed = refresh(); !refreshed) {
          return refreshed;
        }
        auto again = locate(working(), ControlType::Edit, label);
        if (again) {
          clicked_field = &working()[*again];
          if (auto clicked = guard.click(*clicked_field, label); !clicked) {
            return clicked;
          }
          clicked_field = &guard.clicked(*clicked_field);
          internal::pause(Timings::kAfterFieldClick);
        } else if (again.error().code == ErrorCode::LabelNotFound) {
          log::warn(kTarget, "Cannot re-find '{}' for retry: {}", label, again.error().text);
        } else {
          return std::unexpected(std::move(again.error()));
        }
      }
    }
    log::info(kTarget, "Typed '{}' into '{}'", value, label);
    return {};
  }

  Status select_option(const Action& action) {
    const std::string option = resolve_select_value(action);
    const std::string label = label_of(action.field_label);
    auto combo = locate(working(), ControlType::ComboBox, label);
    if (!combo) {
      return std::unexpected(std::move(combo.error()));
    }
    if (auto selected = select_dropdown_option(driver_, working()[*combo], option, label); !selected) {
      return selected;
    }
    return refresh();
  }

  Status toggle(const Action& action, std::size_t index, bool more_follow) {
    const std::string label = label_of(action.target);
    const std::string_view kind = guide::action_type_debug_name(action.type);
    const ControlType type = action.type == ActionType::Radio ? ControlType::RadioButton : ControlType::CheckBox;
    auto found = locate(working(), type, label);
    if (!found) {
      if (found.error().code != ErrorCode::LabelNotFound) {
        return std::unexpected(std::move(found.error()));
      }
      log::warn(kTarget, "Soft-skip {} '{}': {}", kind, label, found.error().text);
      return {};
    }
    // The working snapshot stays while the fill lasts, and with it the element; a
    // box found again when it was gone takes its place there.
    ElementInfo& info = snapshots_.back()[*found];
    bool click = true;
    if (action.type != ActionType::Radio) {
      auto ticked = read_ticked(driver_, info, label);
      if (!ticked) {
        return std::unexpected(std::move(ticked.error()));
      }
      click = action.type == ActionType::Check ? !*ticked : *ticked;
      boxes_[index] = &info;
    }
    if (click) {
      InputGuard guard(driver_);
      if (auto clicked = guard.click(info, label); !clicked) {
        return clicked;
      }
      internal::pause(Timings::kAfterToggle);
      if (more_follow) {
        if (auto refreshed = refresh(); !refreshed) {
          return refreshed;
        }
        if (action.type == ActionType::Radio) {
          const std::vector<std::string_view> edits = edit_field_names(working());
          log::info(kTarget, "After radio '{}': {} edit fields: {}", label, edits.size(), text::quoted_list(edits));
        }
      }
    }
    log::info(kTarget, "{} '{}'", kind, label);
    return {};
  }

  Status verify_select(Snapshot& snapshot, const Action& action, std::vector<std::string>& failures) {
    const std::string label = label_of(action.field_label);
    const std::string option = resolve_select_value(action);
    auto combo = locate(snapshot, ControlType::ComboBox, label);
    if (!combo) {
      if (combo.error().code != ErrorCode::LabelNotFound) {
        return std::unexpected(std::move(combo.error()));
      }
      std::string failure = fmt::format("Dropdown '{}' not found during verification (expected '{}')", label, option);
      log::error(kTarget, "VERIFY FAIL: {}", failure);
      failures.push_back(std::move(failure));
      return {};
    }
    auto read = read_shown(driver_, snapshot[*combo], label);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    const std::string shown = std::move(*read);
    const std::string option_lower = text::to_lower(option);
    if (shows_option(shown, option_lower)) {
      return {};
    }
    log::warn(kTarget, "VERIFY FAIL: dropdown '{}' shows '{}', expected '{}' \u2014 retrying", label, shown, option);
    if (auto selected = select_dropdown_option(driver_, snapshot[*combo], option, label); !selected) {
      return selected;
    }
    auto shows = dropdown_shows(driver_, label, option_lower);
    if (!shows) {
      return std::unexpected(std::move(shows.error()));
    }
    if (!*shows) {
      std::string failure = fmt::format("Dropdown '{}': expected '{}', still shows '{}'", label, option, shown);
      log::error(kTarget, "VERIFY FAILED after retry: {}", failure);
      failures.push_back(std::move(failure));
    }
    return {};
  }

  Status verify_type(Snapshot& snapshot, const Action& action, std::vector<std::string>& failures) {
    const std::string label = label_of(action.field_label);
    const std::string expected = prepare_value(action);
    auto field = locate(snapshot, ControlType::Edit, label);
    if (!field) {
      if (field.error().code != ErrorCode::LabelNotFound) {
        return std::unexpected(std::move(field.error()));
      }
      std::string failure = fmt::format("Field '{}' not found during verification (expected '{}')", label, expected);
      log::error(kTarget, "VERIFY FAIL: {}", failure);
      failures.push_back(std::move(failure));
      return {};
    }
    ElementInfo& info = snapshot[*field];
    auto read = read_shown(driver_, info, label);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    const std::string shown = std::move(*read);
    if (values_match(expected, shown)) {
      return {};
    }
    log::warn(kTarget, "VERIFY FAIL: '{}' expected '{}', got '{}' \u2014 retrying", label, expected, shown);
    InputGuard guard(driver_);
    if (auto clicked = guard.click(info, label); !clicked) {
      return clicked;
    }
    internal::pause(Timings::kAfterFieldClick);
    if (auto in_front = guard.ensure_foreground(); !in_front) {
      return in_front;
    }
    if (auto pasted = paste_text(guard, expected, KeyTarget{guard.clicked(info), label}); !pasted) {
      return pasted;
    }
    internal::pause(Timings::kAfterVerifyPaste);
    auto read_again = read_shown(driver_, info, label);
    if (!read_again) {
      return std::unexpected(std::move(read_again.error()));
    }
    const std::string shown_again = std::move(*read_again);
    if (!values_match(expected, shown_again)) {
      std::string failure = fmt::format("Field '{}': expected '{}', got '{}'", label, expected, shown_again);
      log::error(kTarget, "VERIFY FAILED after retry: {}", failure);
      failures.push_back(std::move(failure));
    }
    return {};
  }

  // A box that a Check or Uncheck found, read back as the typed fields are: one
  // click more when it shows the other state.
  Status verify_box(ElementInfo& box, const Action& action, std::vector<std::string>& failures) {
    const std::string label = label_of(action.target);
    const bool wanted = action.type == ActionType::Check;
    auto ticked = read_ticked(driver_, box, label);
    if (!ticked) {
      return std::unexpected(std::move(ticked.error()));
    }
    if (*ticked == wanted) {
      return {};
    }
    log::warn(kTarget, "VERIFY FAIL: check box '{}' is {}, expected {} \u2014 retrying", label, ticked_word(*ticked),
              ticked_word(wanted));
    InputGuard guard(driver_);
    if (auto clicked = guard.click(box, label); !clicked) {
      return clicked;
    }
    internal::pause(Timings::kAfterToggle);
    auto again = read_ticked(driver_, box, label);
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
    if (*again != wanted) {
      std::string failure =
          fmt::format("Check box '{}': expected {}, still {}", label, ticked_word(wanted), ticked_word(*again));
      log::error(kTarget, "VERIFY FAILED after retry: {}", failure);
      failures.push_back(std::move(failure));
    }
    return {};
  }

  const WindowsDriver& driver_;
  // The working snapshots in the order they were taken; the last is the one the
  // actions find their elements in.
  std::deque<Snapshot> snapshots_;
  // The runtime ids of elements of the first working snapshot, by position, once
  // read; none for one that is gone.
  std::map<std::size_t, std::optional<std::vector<std::int32_t>>> first_ids_;
  // The box that each Check or Uncheck of the work list found, by its place there.
  std::vector<ElementInfo*> boxes_;
};

// The screen holds every action of the guide; only its last click failed. The
// text stays that of the failure.
std::unexpected<Error> final_click_failed(Error error) {
  error.code = ErrorCode::FinalClickFailed;
  return std::unexpected(std::move(error));
}

// The actions before the last Click.
std::span<const Action> work_list(std::span<const Action> actions) {
  const auto last_click = std::find_if(actions.rbegin(), actions.rend(),
                                       [](const Action& action) { return action.type == ActionType::Click; });
  return last_click == actions.rend() ? actions
                                      : actions.first(static_cast<std::size_t>(actions.rend() - last_click - 1));
}

}  // namespace

Result<bool> screen_holds(const WindowsDriver& driver, std::span<const Action> actions) {
  auto snapshot = get_whole_elements(driver);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  const std::span<const Action> work = work_list(actions);
  ScreenFiller filler(driver, std::move(*snapshot), work.size());
  return filler.holds(work);
}

Status fill_screen(const WindowsDriver& driver, std::span<const Action> actions, FillAttempt attempt) {
  if (auto activated = activate(driver); !activated) {
    return activated;
  }
  dismiss_assistant(driver);

  auto snapshot = get_whole_elements(driver);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }

  // Actions after the last Click are never performed; that Click is the final one.
  const std::span<const Action> work = work_list(actions);
  const Action* final_click = work.size() < actions.size() ? &actions[work.size()] : nullptr;

  ScreenFiller filler(driver, std::move(*snapshot), work.size());

  // The pre-check presses on only when the whole screen already holds what the
  // guide enters there: a typed field that the program kept says nothing of a box
  // beside it. A read that fails is no evidence that it holds: the actions are
  // performed then.
  const auto type_actions = static_cast<std::size_t>(
      std::count_if(work.begin(), work.end(), [](const Action& action) { return action.type == ActionType::Type; }));
  if (attempt == FillAttempt::First && type_actions > 0 && filler.holds(work).value_or(false)) {
    log::info(kTarget, "Pre-check: all {} fields already correct \u2014 skipping to Continue", type_actions);
    if (final_click != nullptr) {
      const std::string label = final_click->target.value_or("Continue");
      InputGuard guard(driver);
      if (auto clicked = click_button(filler.working(), label, guard); !clicked) {
        return final_click_failed(std::move(clicked.error()));
      }
      log::info(kTarget, "Clicked '{}'", label);
    }
    return {};
  }

  if (auto performed = filler.action_pass(work); !performed) {
    return performed;
  }
  if (!work.empty()) {
    if (auto verified = filler.verification_pass(work); !verified) {
      return verified;
    }
  }

  if (final_click != nullptr) {
    if (auto activated = activate(driver); !activated) {
      return final_click_failed(std::move(activated.error()));
    }
    auto final_snapshot = get_whole_elements(driver);
    if (!final_snapshot) {
      return final_click_failed(std::move(final_snapshot.error()));
    }
    const std::string label = label_of(final_click->target);
    InputGuard guard(driver);
    if (auto clicked = click_button(*final_snapshot, label, guard); !clicked) {
      return final_click_failed(std::move(clicked.error()));
    }
    internal::pause(Timings::kAfterFinalClick);
    log::info(kTarget, "Clicked '{}'", label);
  }
  return {};
}

}  // namespace tally::driver
