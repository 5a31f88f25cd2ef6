// Element snapshots: one UI Automation search under the window for the kinds of
// control the guide's actions and the heading detection care about, and the label
// search and list filters over a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

using platform::ControlType;


struct ElementInfo {
  std::string name;
  std::string value;
  Ref<platform::UiaElement> element;
  ControlType control_type{};
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // A button of the window's own title bar (Minimize, Maximize, Restore, Close):
  // never the target of a label search.
  bool frame_button = false;
};

using Snapshot = std::vector<ElementInfo>;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
Point click_point(const ElementInfo& info);

// The array's Length is read again for a moment when it fails, and its failure is
// then the snapshot's error: an array whose length is unknown is never an empty
// screen. An element that cannot be fetched is skipped and a property that cannot
// be read takes its fallback: the heading, the dump and the diagnostics take the
// screen as it reads.
Result<Snapshot> get_elements(const WindowsDriver& driver);

// A snapshot that decisions are made on. An element not read whole (it could not be
// fetched, or its control type, name or rectangle could not be read) is no evidence
// of what the screen shows: the snapshot is taken again after a pause while one is,
// for about a second. When the same elements fail through every try, the failure
// is the screen's own: the snapshot is kept with their fallbacks, and `unreadable`
// counts them. Otherwise the failure is the error.
struct WholeSnapshot {
  Snapshot elements;
  std::size_t unreadable = 0;
};
Result<WholeSnapshot> read_whole(const WindowsDriver& driver);
// read_whole's elements.
Result<Snapshot> get_whole_elements(const WindowsDriver& driver);
// The elements of one control type inside an element (its descendants), recorded
// as a snapshot records them and in the same order, and read whole as read_whole
// reads the window's.
Result<Snapshot> elements_inside(const WindowsDriver& driver, const platform::UiaElement& element,
                                 ControlType control_type);
// What UI Automation shows at a point, as a click's element is looked for there.
struct AtPoint {
  // The element, or an element inside it, is there: the element from point, or one
  // of its ancestors, has the element's runtime id.
  bool here = false;
  // The element from point, for the texts of a click that is refused; none when it
  // could not be read.
  Ref<platform::UiaElement> there;
};
// Whether this element is at the point, and what is there. An element that is gone
// is at no point; what is there is then asked all the same, and a failure to read
// it fails nothing.
Result<AtPoint> element_is_at(const WindowsDriver& driver, const platform::UiaElement& element, Point point);
// A snapshot element in a new snapshot, read whole (read_whole). While the element
// lives it keeps its runtime id, which no other element has: the element of the new
// snapshot with that id is the one, whatever its control type read gave. Runtime ids
// that fail are read again for a moment; an element of the new snapshot whose id
// stays unreadable may be the one, and nothing is chosen then. Only when the
// element is gone (its own id unreadable through every try: a screen shown anew,
// say) and the new snapshot was read whole do its control type and `label` stand
// for it, and only when they name one element of the new snapshot (exact names
// first, as find_element takes them, else containment): find_element's text when
// they name none, and LabelAmbiguous when several.
Result<ElementInfo> find_again(const WindowsDriver& driver, const ElementInfo& info, std::string_view label);
// The element's runtime id, read again for a moment when the read fails: an id that
// stays unreadable is the element's own failure (gone, say), never another id.
platform::ComResult<std::vector<std::int32_t>> read_runtime_id(const platform::UiaElement& element);
std::string element_value(const platform::UiaElement& element);
// The value as element_value reads it, but a call that fails is the failure: the
// Value pattern's text, else the toggle state's, "" when the element has neither.
platform::ComResult<std::string> read_element_value(const platform::UiaElement& element);
std::string localized_type_or_dash(const platform::UiaElement& element);
Result<std::size_t> find_element(const Snapshot& snapshot, ControlType control_type, std::string_view label);
// Every element of the control type that the label names, in snapshot order: those
// whose name is the label, else those whose name and the label contain one another
// (find_element takes the first).
std::vector<std::size_t> find_elements(const Snapshot& snapshot, ControlType control_type, std::string_view label);

std::vector<std::string_view> button_link_names(const Snapshot& snapshot);
std::vector<std::string_view> first_button_link_names(const Snapshot& snapshot, std::size_t n);
std::vector<const ElementInfo*> long_text_elements(const Snapshot& snapshot);
std::vector<std::string_view> edit_field_names(const Snapshot& snapshot);
std::vector<std::string_view> first_names_of_type(const Snapshot& snapshot, ControlType control_type,
                                                  std::size_t n);

}  // namespace tally::driver
