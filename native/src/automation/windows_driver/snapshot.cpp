#include "automation/windows_driver/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "automation/windows_driver/internal.h"
#include "text/case.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::driver {

namespace {

// The positions, in tree order, of the elements of a control type (title-bar buttons
// aside) that a label names: those whose name is the label, or, when none is, those
// whose non-empty name and the label contain one another.
std::vector<std::size_t> labelled(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
  std::vector<std::size_t> exact;
  std::vector<std::size_t> containing;
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const ElementInfo& candidate = snapshot[i];
    if (candidate.control_type != control_type || candidate.frame_button) {
      continue;
    }
    if (candidate.name == label) {
      exact.push_back(i);
    } else if (!candidate.name.empty() &&
               (text::contains(candidate.name, label) || text::contains(label, candidate.name))) {
      containing.push_back(i);
    }
  }
  return exact.empty() ? containing : exact;
}

// The kinds of control a snapshot holds, in the order their conditions are combined.
constexpr std::array<ControlType, 10> kSnapshotControlTypes = {
    ControlType::Text,     ControlType::Button,   ControlType::Edit,     ControlType::CheckBox, ControlType::RadioButton,
    ControlType::ComboBox, ControlType::ListItem, ControlType::MenuItem, ControlType::Group,    ControlType::Hyperlink,
};

std::string_view control_kind_label(ControlType control_type) {
  switch (control_type) {
    case ControlType::Button:
      return "Button";
    case ControlType::CheckBox:
      return "CheckBox";
    case ControlType::ComboBox:
      return "ComboBox";
    case ControlType::Edit:
      return "TextField";
    case ControlType::ListItem:
      return "ListItem";
    case ControlType::MenuItem:
      return "MenuItem";
    case ControlType::RadioButton:
      return "RadioButton";
    default:
      return "Element";
  }
}

// find_element's refusal: the label, and the first names of the control type there.
std::unexpected<Error> label_not_found(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
  const std::vector<std::string_view> available = first_names_of_type(snapshot, control_type, 10);
  return fail(ErrorCode::LabelNotFound, fmt::format("{} not found: '{}'. Available: {}", control_kind_label(control_type),
                                                    label, text::quoted_list(available)));
}

// The condition a Create... call returned, asked for IUIAutomationCondition.
Result<Ref<platform::UiaCondition>> cast_condition(const platform::UiaCondition& created) {
  auto cast = internal::take(created.query_condition());
  if (!cast) {
    return std::unexpected(automation_error("Cast failed: ", cast.error()));
  }
  return std::move(*cast);
}

Result<Ref<platform::UiaCondition>> snapshot_condition(platform::UiaAutomation& uia) {
  std::vector<Ref<platform::UiaCondition>> conditions;
  conditions.reserve(kSnapshotControlTypes.size());
  for (ControlType control_type : kSnapshotControlTypes) {
    const platform::Variant id{std::to_underlying(control_type)};
    auto created = internal::take(uia.create_property_condition(platform::kUIA_ControlTypePropertyId, id));
    if (!created) {
      return std::unexpected(automation_error("CreatePropertyCondition failed: ", created.error()));
    }
    auto cast = cast_condition(**created);
    if (!cast) {
      return std::unexpected(std::move(cast.error()));
    }
    conditions.push_back(std::move(*cast));
  }

  Ref<platform::UiaCondition> combined = std::move(conditions.front());
  for (std::size_t i = 1; i < conditions.size(); ++i) {
    auto created = internal::take(uia.create_or_condition(*combined, *conditions[i]));
    if (!created) {
      return std::unexpected(automation_error("CreateOrCondition failed: ", created.error()));
    }
    auto cast = cast_condition(**created);
    if (!cast) {
      return std::unexpected(std::move(cast.error()));
    }
    combined = std::move(*cast);
  }
  return combined;
}

std::int32_t span_of(std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(high) - low);
}

std::int32_t centre_of(std::int32_t start, std::int32_t extent) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(start) + extent / 2);
}

// An element of a search that was not read whole: its place in the search's order
// and the call that failed.
struct Unread {
  std::int32_t index = 0;
  std::string_view call;
  platform::ComError error;
};

// The records of a search's elements, in its order: every element with a name or
// a value; one that cannot be fetched is skipped, a property that cannot be read
// takes its fallback, and either is noted in `unread`. A Length that fails is read
// again for a moment, then fails the search.
Result<Snapshot> read_elements(const platform::UiaElementArray& array, std::vector<Unread>& unread) {
  auto counted = internal::read_again([&] { return array.length(); });
  if (!counted) {
    return std::unexpected(automation_error("Cannot read how many elements FindAll found: ", counted.error()));
  }
  const std::int32_t length = *counted;
  Snapshot snapshot;
  snapshot.reserve(length > 0 ? static_cast<std::size_t>(length) : 0);
  for (std::int32_t index = 0; index < length; ++index) {
    auto element = internal::take(array.get_element(index));
    if (!element) {
      unread.push_back(Unread{index, "GetElement", element.error()});
      continue;
    }
    ElementInfo info;
    const platform::UiaElement& e = **element;
    if (auto control_type = e.current_control_type()) {
      info.control_type = *control_type;
    } else {
      unread.push_back(Unread{index, "CurrentControlType", control_type.error()});
    }
    if (auto name = e.current_name()) {
      info.name = text::utf16_to_utf8(*name);
    } else {
      unread.push_back(Unread{index, "CurrentName", name.error()});
    }
    info.value = element_value(e);
    if (auto rect = e.current_bounding_rectangle()) {
      info.left = rect->left;
      info.top = rect->top;
      info.width = span_of(rect->left, rect->right);
      info.height = span_of(rect->top, rect->bottom);
    } else {
      unread.push_back(Unread{index, "CurrentBoundingRectangle", rect.error()});
    }
    if (info.name.empty() && info.value.empty()) {
      continue;  // the element is released here
    }
    info.element = std::move(*element);
    snapshot.push_back(std::move(info));
  }
  return snapshot;
}

// One search, and what it could not read whole.
struct Search {
  Snapshot elements;
  std::vector<Unread> unread;
};

// The positions of the elements a search did not read whole, each once.
std::vector<std::int32_t> unread_places(const std::vector<Unread>& unread) {
  std::vector<std::int32_t> places;
  for (const Unread& u : unread) {
    places.push_back(u.index);
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  return places;
}

// Takes the search again after a pause while it reads some element only in part
// (read_whole); `what` names what was searched in the error.
template <class Take>
Result<WholeSnapshot> search_whole(Take&& take, std::string_view what) {
  // The places that failed in every try so far.
  std::optional<std::vector<std::int32_t>> always;
  auto searched = internal::read_until(take, [&](const Result<Search>& search) {
    if (!search) {
      return true;  // the search itself failed: its error is the answer
    }
    const std::vector<std::int32_t> places = unread_places(search->unread);
    if (!always) {
      always = places;
    } else {
      std::erase_if(*always, [&](std::int32_t place) {
        return std::find(places.begin(), places.end(), place) == places.end();
      });
    }
    return places.empty();
  });
  if (!searched) {
    return std::unexpected(std::move(searched.error()));
  }
  const std::vector<std::int32_t> places = unread_places(searched->unread);
  if (!places.empty() && (!always || *always != places)) {
    const Unread& first = searched->unread.front();
    return std::unexpected(automation_error(
        fmt::format("Cannot read {} whole: {} element(s) could not be read, {} failed: ", what, places.size(),
                    first.call),
        first.error));
  }
  return WholeSnapshot{std::move(searched->elements), places.size()};
}

// How far up from the element at a point the search for the clicked element goes;
// real trees are far shallower.
constexpr int kMostAncestors = 64;

// Marks the buttons that lie in the window's own title bar: they minimize, maximize
// or close the window and are no control of the interview. The title bar is a
// child of the window's element; without one, or with any failure, nothing is
// marked, and a call that failed is noted in `unread` (at place -1: the window).
void mark_frame_buttons(platform::UiaAutomation& uia, const platform::UiaElement& root, Snapshot& snapshot,
                        std::vector<Unread>& unread) {
  if (std::none_of(snapshot.begin(), snapshot.end(),
                   [](const ElementInfo& info) { return info.control_type == ControlType::Button; })) {
    return;
  }
  const auto failed = [&](std::string_view call, const platform::ComError& error) {
    if (error.hresult != platform::kS_OK) {  // no title bar is no failure
      unread.push_back(Unread{-1, call, error});
    }
  };
  const platform::Variant title_bar_type{std::to_underlying(ControlType::TitleBar)};
  auto condition = internal::take(uia.create_property_condition(platform::kUIA_ControlTypePropertyId, title_bar_type));
  if (!condition) {
    failed("CreatePropertyCondition", condition.error());
    return;
  }
  auto title_bar = internal::take(root.find_first(platform::TreeScope::Children, **condition));
  if (!title_bar) {
    failed("FindFirst", title_bar.error());
    return;
  }
  auto rect = (*title_bar)->current_bounding_rectangle();
  if (!rect) {
    failed("CurrentBoundingRectangle", rect.error());
    return;
  }
  if (rect->right <= rect->left || rect->bottom <= rect->top) {
    return;
  }
  for (ElementInfo& info : snapshot) {
    const std::int64_t right = static_cast<std::int64_t>(info.left) + info.width;
    const std::int64_t bottom = static_cast<std::int64_t>(info.top) + info.height;
    info.frame_button = info.control_type == ControlType::Button && info.width > 0 && info.height > 0 &&
                        info.left >= rect->left && info.top >= rect->top && right <= rect->right &&
                        bottom <= rect->bottom;
  }
}

bool is_button_or_link(const ElementInfo& info) {
  return (info.control_type == ControlType::Button || info.control_type == ControlType::Hyperlink) &&
         !info.name.empty();
}

}  // namespace

Point click_point(const ElementInfo& info) {
  return Point{centre_of(info.left, info.width), centre_of(info.top, info.height)};
}

namespace {

Result<Search> search_window(const WindowsDriver& driver) {
  if (driver.uia() == nullptr) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  auto root = root_element(driver);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  auto condition = snapshot_condition(*driver.uia());
  if (!condition) {
    return std::unexpected(std::move(condition.error()));
  }
  auto found = internal::take((*root)->find_all(platform::TreeScope::Descendants, **condition));
  if (!found) {
    return std::unexpected(automation_error("FindAll failed: ", found.error()));
  }
  Search search;
  auto snapshot = read_elements(**found, search.unread);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  mark_frame_buttons(*driver.uia(), **root, *snapshot, search.unread);
  search.elements = std::move(*snapshot);
  return search;
}

Result<Search> search_inside(const WindowsDriver& driver, const platform::UiaElement& element,
                             ControlType control_type) {
  if (driver.uia() == nullptr) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  const platform::Variant id{std::to_underlying(control_type)};
  auto created = internal::take(driver.uia()->create_property_condition(platform::kUIA_ControlTypePropertyId, id));
  if (!created) {
    return std::unexpected(automation_error("CreatePropertyCondition failed: ", created.error()));
  }
  auto condition = cast_condition(**created);
  if (!condition) {
    return std::unexpected(std::move(condition.error()));
  }
  auto found = internal::take(element.find_all(platform::TreeScope::Descendants, **condition));
  if (!found) {
    return std::unexpected(automation_error("FindAll failed: ", found.error()));
  }
  Search search;
  auto snapshot = read_elements(**found, search.unread);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  search.elements = std::move(*snapshot);
  return search;
}

}  // namespace

Result<Snapshot> get_elements(const WindowsDriver& driver) {
  auto search = search_window(driver);
  if (!search) {
    return std::unexpected(std::move(search.error()));
  }
  return std::move(search->elements);
}

Result<WholeSnapshot> read_whole(const WindowsDriver& driver) {
  return search_whole([&] { return search_window(driver); }, "the screen");
}

Result<Snapshot> get_whole_elements(const WindowsDriver& driver) {
  auto whole = read_whole(driver);
  if (!whole) {
    return std::unexpected(std::move(whole.error()));
  }
  return std::move(whole->elements);
}

Result<Snapshot> elements_inside(const WindowsDriver& driver, const platform::UiaElement& element,
                                 ControlType control_type) {
  auto whole = search_whole([&] { return search_inside(driver, element, control_type); }, "the list");
  if (!whole) {
    return std::unexpected(std::move(whole.error()));
  }
  return std::move(whole->elements);
}

Result<AtPoint> element_is_at(const WindowsDriver& driver, const platform::UiaElement& element, Point point) {
  if (driver.uia() == nullptr) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  auto wanted = element.get_runtime_id();
  auto at = internal::take(driver.uia()->element_from_point(point.x, point.y));
  if (!wanted) {
    // Gone from the screen: what took its place only explains the refusal, so a
    // failure to read it fails nothing.
    return AtPoint{.here = false, .there = at ? std::move(*at) : nullptr};
  }
  if (!at) {
    return std::unexpected(automation_error("ElementFromPoint failed: ", at.error()));
  }
  AtPoint seen{false, std::move(*at)};
  if (auto id = seen.there->get_runtime_id(); id && *id == *wanted) {
    seen.here = true;
    return seen;
  }
  // A part of the element (its text, its drop-down button) may answer for the point.
  auto walker = internal::take(driver.uia()->raw_view_walker());
  if (!walker) {
    return std::unexpected(automation_error("RawViewWalker failed: ", walker.error()));
  }
  Ref<platform::UiaElement> ancestor;
  for (int step = 0; step < kMostAncestors; ++step) {
    auto parent = internal::take((*walker)->get_parent_element(ancestor ? *ancestor : *seen.there));
    if (!parent) {
      return seen;
    }
    if (auto id = (*parent)->get_runtime_id(); id && *id == *wanted) {
      seen.here = true;
      return seen;
    }
    ancestor = std::move(*parent);
  }
  return seen;
}

Result<ElementInfo> find_again(const WindowsDriver& driver, const ElementInfo& info, std::string_view label) {
  auto whole = read_whole(driver);
  if (!whole) {
    return std::unexpected(std::move(whole.error()));
  }
  Snapshot& snapshot = whole->elements;
  if (info.element) {
    if (auto wanted = read_runtime_id(*info.element)) {
      // It is there: only its own id tells it. A control type that could not be read
      // is no other type.
      bool unknown = false;
      for (ElementInfo& candidate : snapshot) {
        if (!candidate.element ||
            (candidate.control_type != info.control_type && candidate.control_type != ControlType{})) {
          continue;
        }
        auto id = read_runtime_id(*candidate.element);
        if (!id) {
          unknown = true;
        } else if (*id == *wanted) {
          return std::move(candidate);
        }
      }
      if (unknown) {
        return fail(ErrorCode::AutomationFailed,
                    fmt::format("Cannot find '{}' again: the runtime id of an element of the new snapshot cannot be "
                                "read",
                                label));
      }
      return fail(ErrorCode::LabelNotFound, fmt::format("{} '{}' still answers but is none of them",
                                                        control_kind_label(info.control_type), label));
    }
  }
  // The element is gone: its control type and label name it only when they name one
  // element of a snapshot read whole. Another of the same name (a second question's
  // "Yes") may have taken its old place, and it must not be clicked for it.
  if (whole->unreadable > 0) {
    return fail(ErrorCode::AutomationFailed,
                fmt::format("Cannot find '{}' again: it is gone, and {} element(s) of the new snapshot cannot be read",
                            label, whole->unreadable));
  }
  const std::vector<std::size_t> named = labelled(snapshot, info.control_type, label);
  if (named.size() == 1) {
    return std::move(snapshot[named.front()]);
  }
  if (named.empty()) {
    return label_not_found(snapshot, info.control_type, label);
  }
  std::vector<std::string_view> names;
  names.reserve(named.size());
  for (std::size_t i : named) {
    names.push_back(snapshot[i].name);
  }
  return fail(ErrorCode::LabelAmbiguous,
              fmt::format("{} '{}' names {} elements: {}", control_kind_label(info.control_type), label, named.size(),
                          text::quoted_list(names)));
}

platform::ComResult<std::vector<std::int32_t>> read_runtime_id(const platform::UiaElement& element) {
  return internal::read_again([&] { return element.get_runtime_id(); });
}

namespace {

// A check box's value as the Toggle pattern gives it: "1" ticked, "0" not, ""
// indeterminate.
std::string toggle_state_text(std::int32_t state) {
  switch (state) {
    case platform::kToggleState_Off:
      return "0";
    case platform::kToggleState_On:
      return "1";
    default:
      return "";
  }
}

}  // namespace

std::string element_value(const platform::UiaElement& element) {
  {
    auto pattern = internal::take(element.get_value_pattern());
    if (pattern) {
      if (auto value = (*pattern)->current_value()) {
        return text::utf16_to_utf8(*value);
      }
    }
  }
  auto toggle = internal::take(element.get_toggle_pattern());
  if (toggle) {
    if (auto state = (*toggle)->current_toggle_state()) {
      return toggle_state_text(*state);
    }
  }
  return "";
}

platform::ComResult<std::string> read_element_value(const platform::UiaElement& element) {
  // A pattern the element does not have comes back as "success without an object".
  const auto absent = [](const platform::ComError& error) { return error.hresult == platform::kS_OK; };
  {
    auto pattern = internal::take(element.get_value_pattern());
    if (pattern) {
      auto value = (*pattern)->current_value();
      if (!value) {
        return std::unexpected(value.error());
      }
      return text::utf16_to_utf8(*value);
    }
    if (!absent(pattern.error())) {
      return std::unexpected(pattern.error());
    }
  }
  auto toggle = internal::take(element.get_toggle_pattern());
  if (!toggle) {
    if (!absent(toggle.error())) {
      return std::unexpected(toggle.error());
    }
    return std::string();
  }
  auto state = (*toggle)->current_toggle_state();
  if (!state) {
    return std::unexpected(state.error());
  }
  return toggle_state_text(*state);
}

std::string localized_type_or_dash(const platform::UiaElement& element) {
  auto localized = element.current_localized_control_type();
  if (!localized || localized->empty()) {
    return "-";
  }
  return text::utf16_to_utf8(*localized);
}

Result<std::size_t> find_element(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
  if (const std::vector<std::size_t> named = labelled(snapshot, control_type, label); !named.empty()) {
    return named.front();
  }
  return label_not_found(snapshot, control_type, label);
}

std::vector<std::size_t> find_elements(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
  return labelled(snapshot, control_type, label);
}

std::vector<std::string_view> button_link_names(const Snapshot& snapshot) {
  std::vector<std::string_view> names;
  for (const ElementInfo& info : snapshot) {
    if (is_button_or_link(info)) {
      names.push_back(info.name);
    }
  }
  return names;
}

std::vector<std::string_view> first_button_link_names(const Snapshot& snapshot, std::size_t n) {
  std::vector<std::string_view> names;
  for (auto it = snapshot.begin(); it != snapshot.end() && names.size() < n; ++it) {
    if (is_button_or_link(*it)) {
      names.push_back(it->name);
    }
  }
  return names;
}

std::vector<const ElementInfo*> long_text_elements(const Snapshot& snapshot) {
  std::vector<const ElementInfo*> records;
  for (const ElementInfo& info : snapshot) {
    if (info.control_type == ControlType::Text && info.name.size() >= 10) {
      records.push_back(&info);
    }
  }
  return records;
}

std::vector<std::string_view> edit_field_names(const Snapshot& snapshot) {
  std::vector<std::string_view> names;
  for (const ElementInfo& info : snapshot) {
    if (info.control_type == ControlType::Edit && !info.name.empty()) {
      names.push_back(info.name);
    }
  }
  return names;
}

std::vector<std::string_view> first_names_of_type(const Snapshot& snapshot, ControlType control_type,
                                                  std::size_t n) {
  std::vector<std::string_view> names;
  for (auto it = snapshot.begin(); it != snapshot.end() && names.size() < n; ++it) {
    if (it->control_type == control_type && !it->name.empty()) {
      names.push_back(it->name);
    }
  }
  return names;
}

}  // namespace tally::driver
