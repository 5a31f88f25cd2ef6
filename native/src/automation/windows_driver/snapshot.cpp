#include "automation/windows_driver/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "automation/windows_driver/internal.h"
#include "lib/log/log.h"
#include "text/case.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::driver {

namespace {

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

// A call of a search that failed: its element's place in the search's order (-1:
// the window's title bar) and the call.
struct Failure {
  std::int32_t index = 0;
  std::string_view call;
  platform::ComError error;
};

// The records of a search's elements, in its order: every element with a name or
// a value. What cannot be read is noted in `failures`, and in the snapshot where it
// could change a decision: on the record (its fallback stays), or as an unrecorded
// element (one that cannot be fetched, or whose name cannot be read and that shows
// no value). A Length that fails is read again for a moment, then fails the search.
Result<Snapshot> read_elements(const platform::UiaElementArray& array, std::vector<Failure>& failures) {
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
      failures.push_back(Failure{index, "GetElement", element.error()});
      ElementInfo unfetched;
      unfetched.unread.element = element.error();
      snapshot.unrecorded.push_back(Unrecorded{snapshot.size(), std::move(unfetched)});
      continue;
    }
    ElementInfo info;
    const platform::UiaElement& e = **element;
    if (auto control_type = e.current_control_type()) {
      info.control_type = *control_type;
    } else {
      failures.push_back(Failure{index, "CurrentControlType", control_type.error()});
      info.unread.control_type = control_type.error();
    }
    if (auto name = e.current_name()) {
      info.name = text::utf16_to_utf8(*name);
    } else {
      failures.push_back(Failure{index, "CurrentName", name.error()});
      info.unread.name = name.error();
    }
    info.value = element_value(e);
    if (auto rect = e.current_bounding_rectangle()) {
      info.left = rect->left;
      info.top = rect->top;
      info.width = span_of(rect->left, rect->right);
      info.height = span_of(rect->top, rect->bottom);
    } else {
      failures.push_back(Failure{index, "CurrentBoundingRectangle", rect.error()});
      info.unread.rectangle = rect.error();
    }
    if (info.name.empty() && info.value.empty()) {
      // An element known to have neither is no part of any decision; one whose
      // name is unknown may be any.
      if (info.unread.name) {
        info.element = std::move(*element);
        snapshot.unrecorded.push_back(Unrecorded{snapshot.size(), std::move(info)});
      }
      continue;  // the element is released here
    }
    info.element = std::move(*element);
    snapshot.push_back(std::move(info));
  }
  return snapshot;
}

// One search, and the calls of it that failed.
struct Search {
  Snapshot elements;
  std::vector<Failure> failures;
};

// The places of the elements a search did not read whole, each once.
std::vector<std::int32_t> unread_places(const std::vector<Failure>& failures) {
  std::vector<std::int32_t> places;
  for (const Failure& f : failures) {
    places.push_back(f.index);
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  return places;
}

// Takes the search again after a pause while it reads some element only in part
// (read_whole); `what` names what was searched in the error.
template <class Take>
Result<Snapshot> search_whole(Take&& take, std::string_view what) {
  // The places that failed in every try so far.
  std::optional<std::vector<std::int32_t>> always;
  auto searched = internal::read_until(take, [&](const Result<Search>& search) {
    if (!search) {
      return true;  // the search itself failed: its error is the answer
    }
    const std::vector<std::int32_t> places = unread_places(search->failures);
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
  const std::vector<std::int32_t> places = unread_places(searched->failures);
  if (!places.empty() && (!always || *always != places)) {
    const Failure& first = searched->failures.front();
    return std::unexpected(automation_error(
        fmt::format("Cannot read {} whole: {} element(s) could not be read, {} failed: ", what, places.size(),
                    first.call),
        first.error));
  }
  // The same elements failed through every try: the snapshot keeps the record of
  // what could not be read of them.
  searched->elements.what = what;
  return std::move(searched->elements);
}

bool in_title_bar(const platform::Rect& bar, const ElementInfo& info) {
  const std::int64_t right = static_cast<std::int64_t>(info.left) + info.width;
  const std::int64_t bottom = static_cast<std::int64_t>(info.top) + info.height;
  return info.width > 0 && info.height > 0 && info.left >= bar.left && info.top >= bar.top && right <= bar.right &&
         bottom <= bar.bottom;
}

// How far up from the element at a point the search for the clicked element goes;
// real trees are far shallower.
constexpr int kMostAncestors = 64;

// Marks the buttons that lie in the window's own title bar: they minimize, maximize
// or close the window and are no control of the interview. The title bar is a
// child of the window's element; without one nothing is marked. A call that
// failed is noted in `failures` (at place -1: the window) and in the snapshot,
// whose buttons may then be any of the window's own.
void mark_frame_buttons(platform::UiaAutomation& uia, const platform::UiaElement& root, Snapshot& snapshot,
                        std::vector<Failure>& failures) {
  bool buttons = std::any_of(snapshot.begin(), snapshot.end(), [](const ElementInfo& info) {
    return info.control_type == ControlType::Button || !info.unread.type_known();
  });
  buttons = buttons || !snapshot.unrecorded.empty();
  if (!buttons) {
    return;
  }
  const auto failed = [&](std::string_view call, const platform::ComError& error) {
    if (error.hresult != platform::kS_OK) {  // no title bar is no failure
      failures.push_back(Failure{-1, call, error});
      snapshot.title_bar_failure.emplace(call, error);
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
  snapshot.title_bar = *rect;
  for (ElementInfo& info : snapshot) {
    info.frame_button = info.control_type == ControlType::Button && info.unread.type_known() && in_title_bar(*rect, info);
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

Match type_match(const ElementInfo& info, ControlType control_type) {
  if (!info.unread.type_known()) {
    return Match::Maybe;
  }
  return info.control_type == control_type ? Match::Yes : Match::No;
}

std::string_view Unread::first_call() const {
  if (element) {
    return "GetElement";
  }
  if (control_type) {
    return "CurrentControlType";
  }
  if (name) {
    return "CurrentName";
  }
  return "CurrentBoundingRectangle";
}

const platform::ComError& Unread::first_error() const {
  static const platform::ComError none{};
  for (const std::optional<platform::ComError>* failed : {&element, &control_type, &name, &rectangle}) {
    if (*failed) {
      return **failed;
    }
  }
  return none;
}

std::size_t Snapshot::unread_count() const {
  const auto records = static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [](const ElementInfo& info) { return info.unread.any(); }));
  return records + unrecorded.size() + (title_bar_failure ? 1 : 0);
}

Error unread_error(const Snapshot& snapshot, const ElementInfo& unread) {
  std::string_view call = unread.unread.first_call();
  const platform::ComError* error = &unread.unread.first_error();
  if (!unread.unread.any() && snapshot.title_bar_failure) {
    call = snapshot.title_bar_failure->first;
    error = &snapshot.title_bar_failure->second;
  }
  return automation_error(fmt::format("Cannot read {} whole: {} element(s) could not be read, {} failed: ",
                                      snapshot.what, std::max<std::size_t>(snapshot.unread_count(), 1), call),
                          *error);
}

Match off_title_bar(const Snapshot& snapshot, const ElementInfo& info) {
  if (info.frame_button) {
    return Match::No;
  }
  if (snapshot.title_bar_failure) {
    return Match::Maybe;
  }
  // A button whose place is unknown may lie in the title bar; so may an element of
  // unknown type that lies there.
  if (snapshot.title_bar && (!info.unread.place_known() || in_title_bar(*snapshot.title_bar, info))) {
    return Match::Maybe;
  }
  return Match::Yes;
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
  auto snapshot = read_elements(**found, search.failures);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  mark_frame_buttons(*driver.uia(), **root, *snapshot, search.failures);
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
  auto snapshot = read_elements(**found, search.failures);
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

Result<Snapshot> read_whole(const WindowsDriver& driver) {
  return search_whole([&] { return search_window(driver); }, "the screen");
}

Result<Snapshot> get_whole_elements(const WindowsDriver& driver) { return read_whole(driver); }

Result<Snapshot> elements_inside(const WindowsDriver& driver, const platform::UiaElement& element,
                                 ControlType control_type) {
  return search_whole([&] { return search_inside(driver, element, control_type); }, "the list");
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
  Snapshot& snapshot = *whole;
  if (info.element) {
    if (auto wanted = read_runtime_id(*info.element)) {
      // It is there: only its own id tells it. A control type that could not be read
      // is no other type, and an element that could not be fetched may be it.
      bool unknown = false;
      const auto is_it = [&](ElementInfo& candidate) {
        if (candidate.unread.type_known() && candidate.control_type != info.control_type) {
          return false;
        }
        if (!candidate.element) {
          unknown = true;
          return false;
        }
        auto id = read_runtime_id(*candidate.element);
        if (!id) {
          unknown = true;
          return false;
        }
        return *id == *wanted;
      };
      for (ElementInfo& candidate : snapshot) {
        if (is_it(candidate)) {
          return std::move(candidate);
        }
      }
      for (Unrecorded& candidate : snapshot.unrecorded) {
        if (is_it(candidate.info)) {
          return std::move(candidate.info);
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
  // The element is gone: its control type and label name it only when they surely
  // name one element. Another of the same name (a second question's "Yes") may
  // have taken its old place, and it must not be clicked for it.
  const std::vector<Namesake> named = namesakes(snapshot, info.control_type, label);
  if (std::any_of(named.begin(), named.end(), [](const Namesake& n) { return !n.sure; })) {
    return fail(ErrorCode::AutomationFailed,
                fmt::format("Cannot find '{}' again: it is gone, and {} element(s) of the new snapshot cannot be read",
                            label, snapshot.unread_count()));
  }
  if (named.size() == 1) {
    return std::move(snapshot[*named.front().record]);
  }
  if (named.empty()) {
    return label_not_found(snapshot, info.control_type, label);
  }
  std::vector<std::string_view> names;
  names.reserve(named.size());
  for (const Namesake& n : named) {
    names.push_back(n.info->name);
  }
  return fail(ErrorCode::LabelAmbiguous,
              fmt::format("{} '{}' names {} elements: {}", control_kind_label(info.control_type), label, named.size(),
                          text::quoted_list(names)));
}

platform::ComResult<std::vector<std::int32_t>> read_runtime_id(const platform::UiaElement& element) {
  return internal::read_again([&] { return element.get_runtime_id(); });
}

Result<std::string> read_value_or_find_again(const WindowsDriver& driver, ElementInfo& info, std::string_view label,
                                             std::string_view what) {
  if (!info.element) {
    return std::string();
  }
  const auto gone = [](const platform::ComResult<std::string>& value) {
    return !value && value.error().hresult == platform::kUIA_E_ELEMENTNOTAVAILABLE;
  };
  auto value = internal::read_until([&] { return read_element_value(*info.element); },
                                    [&](const auto& read) { return read.has_value() || gone(read); });
  if (gone(value)) {
    log::warn(log::kDriverTarget, "'{}' is gone from the screen \u2014 looking for it again", label);
    auto again = find_again(driver, info, label);
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
    info = std::move(*again);
    value = internal::read_again([&] { return read_element_value(*info.element); });
  }
  if (!value) {
    return std::unexpected(automation_error(fmt::format("{}: ", what), value.error()));
  }
  return std::move(*value);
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

std::vector<Namesake> namesakes(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
  std::vector<Namesake> exact;
  std::vector<Namesake> containing;
  visit_in_order(snapshot, [&](const ElementInfo& candidate, std::optional<std::size_t> record) {
    Match kind = type_match(candidate, control_type);
    if (kind != Match::No && control_type == ControlType::Button) {
      kind = std::min(kind, off_title_bar(snapshot, candidate));
    }
    if (kind == Match::No) {
      return true;
    }
    const bool sure = kind == Match::Yes;
    if (!candidate.unread.name_known()) {
      // Its name may be the label.
      exact.push_back(Namesake{&candidate, record, false});
    } else if (candidate.name == label) {
      exact.push_back(Namesake{&candidate, record, sure});
    } else if (!candidate.name.empty() &&
               (text::contains(candidate.name, label) || text::contains(label, candidate.name))) {
      containing.push_back(Namesake{&candidate, record, sure});
    }
    return true;
  });
  return exact.empty() ? containing : exact;
}

Result<std::size_t> find_element(const Snapshot& snapshot, ControlType control_type, std::string_view label) {
  const std::vector<Namesake> named = namesakes(snapshot, control_type, label);
  if (named.empty()) {
    return label_not_found(snapshot, control_type, label);
  }
  if (!named.front().sure) {
    return std::unexpected(unread_error(snapshot, *named.front().info));
  }
  return *named.front().record;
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
