// Element snapshots: one UI Automation search under the window for the kinds of
// control the guide's actions and the heading detection care about, and the label
// search and list filters over a snapshot.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/windows_driver/connection.h"

namespace tally::driver {

using platform::ControlType;


// What could not be read of an element of a search, through every try of a whole
// read: each call that failed, with its failure. The record keeps the fallback of
// each (no name, control type 0, the rectangle 0, 0, 0, 0), which only a person
// reads (the tree dump, the heading diagnostics, error texts): a decision that the
// unread property could change fails instead.
struct Unread {
  std::optional<platform::ComError> element;  // GetElement: nothing is known of it
  std::optional<platform::ComError> control_type;
  std::optional<platform::ComError> name;
  std::optional<platform::ComError> rectangle;

  bool any() const { return element || control_type || name || rectangle; }
  bool type_known() const { return !element && !control_type; }
  bool name_known() const { return !element && !name; }
  bool place_known() const { return !element && !rectangle; }
  // The first call that failed ("GetElement", "CurrentControlType", ...) and how.
  std::string_view first_call() const;
  const platform::ComError& first_error() const;
};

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
  Unread unread;
};

// An element of the search that has no record: it could not be fetched, or its name
// could not be read and it shows no value. It stands in the search's order before
// the record at `place` (after every record when `place` is the number of records).
struct Unrecorded {
  std::size_t place = 0;
  ElementInfo info;
};

// The elements of one search, in its order, with what could not be read of them.
// Indexing and iteration go over the records, as over a list of ElementInfo.
class Snapshot {
 public:
  using Records = std::vector<ElementInfo>;
  using iterator = Records::iterator;
  using const_iterator = Records::const_iterator;

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  ElementInfo& operator[](std::size_t i) { return records_[i]; }
  const ElementInfo& operator[](std::size_t i) const { return records_[i]; }
  ElementInfo& front() { return records_.front(); }
  const ElementInfo& front() const { return records_.front(); }
  ElementInfo& back() { return records_.back(); }
  const ElementInfo& back() const { return records_.back(); }
  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  void reserve(std::size_t n) { records_.reserve(n); }
  void push_back(ElementInfo info) { records_.push_back(std::move(info)); }
  ElementInfo& at(std::size_t i) { return records_.at(i); }
  const ElementInfo& at(std::size_t i) const { return records_.at(i); }
  // Releases every element it holds.
  void clear() {
    records_.clear();
    unrecorded.clear();
  }

  // Elements without a record, in the search's order.
  std::vector<Unrecorded> unrecorded;
  // The window's title bar, when it was looked for and has a rectangle: a button
  // whose own rectangle is unknown may lie in it.
  std::optional<platform::Rect> title_bar;
  // The look for the title bar failed (its call and failure): any button may be
  // one of the window's own.
  std::optional<std::pair<std::string_view, platform::ComError>> title_bar_failure;
  // What was searched, for the error texts: "the screen", "the list".
  std::string_view what = "the screen";

  // The elements not read whole, the title bar counted as one; 0 when the search
  // read everything it decides from.
  std::size_t unread_count() const;
  bool whole() const { return unread_count() == 0; }

 private:
  Records records_;
};

// A decision that this element, not read whole, could change: "Cannot read the
// screen whole: {n} element(s) could not be read, {call} failed: {COM error}". For
// an element read whole, the title bar's failure (a button that may be the
// window's own).
Error unread_error(const Snapshot& snapshot, const ElementInfo& unread);

// Visits the snapshot's elements in the search's order, records and unrecorded
// elements alike: `visit(info, record)` with the record's position, none for an
// unrecorded element; it returns false to stop. On a snapshot that is not const,
// the visit may change (or move out) the elements it is given.
template <class SnapshotT, class Visit>
  requires std::same_as<std::remove_const_t<SnapshotT>, Snapshot>
void visit_in_order(SnapshotT& snapshot, Visit&& visit) {
  std::size_t u = 0;
  for (std::size_t r = 0; r <= snapshot.size(); ++r) {
    for (; u < snapshot.unrecorded.size() && snapshot.unrecorded[u].place <= r; ++u) {
      if (!visit(snapshot.unrecorded[u].info, std::optional<std::size_t>())) {
        return;
      }
    }
    if (r < snapshot.size() && !visit(snapshot[r], std::optional<std::size_t>(r))) {
      return;
    }
  }
}

// Whether an element answers a test: surely, surely not, or it cannot be told
// because what the test needs could not be read.
enum class Match { No, Maybe, Yes };
// Whether the element is of the control type, as far as what was read of it tells.
Match type_match(const ElementInfo& info, ControlType control_type);
// Whether the element, taken as a button, is none of the title bar's own buttons.
Match off_title_bar(const Snapshot& snapshot, const ElementInfo& info);

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
Point click_point(const ElementInfo& info);

// The array's Length is read again for a moment when it fails, and its failure is
// then the snapshot's error: an array whose length is unknown is never an empty
// screen. An element that cannot be fetched, or a property that cannot be read, is
// recorded in the snapshot (Unread, Unrecorded) with its fallback: the dump and
// the diagnostics describe the screen as it reads, and every decision made on the
// snapshot fails where such an element could change it.
Result<Snapshot> get_elements(const WindowsDriver& driver);

// A snapshot that decisions are made on. An element not read whole (it could not be
// fetched, or its control type, name or rectangle could not be read) is no evidence
// of what the screen shows: the snapshot is taken again after a pause while one is,
// for about a second. When the same elements fail through every try, the snapshot
// is kept with the record of what could not be read (Snapshot::unread_count), and
// each decision that those elements could change fails. When the failures move
// from element to element, the failure is the error.
Result<Snapshot> read_whole(const WindowsDriver& driver);
// read_whole under its older name.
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
// stays unreadable, or one that could not be fetched, may be the one, and nothing
// is chosen then. Only when the element is gone (its own id unreadable through
// every try: a screen shown anew, say) do its control type and `label` stand for
// it, and only when they surely name one element of the new snapshot (exact names
// first, as find_element takes them, else containment) and no element not read
// whole may be another: find_element's text when they name none, and
// LabelAmbiguous when several.
Result<ElementInfo> find_again(const WindowsDriver& driver, const ElementInfo& info, std::string_view label);
// The element's runtime id, read again for a moment when the read fails: an id that
// stays unreadable is the element's own failure (gone, say), never another id.
platform::ComResult<std::vector<std::int32_t>> read_runtime_id(const platform::UiaElement& element);
std::string element_value(const platform::UiaElement& element);
// The value as element_value reads it, but a call that fails is the failure: the
// Value pattern's text, else the toggle state's, "" when the element has neither.
platform::ComResult<std::string> read_element_value(const platform::UiaElement& element);
// The value of an element of a snapshot that the driver decides from, as
// read_element_value reads it, read again for a moment when it fails. An element
// that answers that it is gone (UIA_E_ELEMENTNOTAVAILABLE) is not read again:
// reading it will not bring it back. It is looked for in a new whole snapshot
// (find_again: by runtime id, else by `label`), `info` becomes the element found
// there, and that one is read. Fails with "{what}: {COM error}" when the read keeps
// failing, or with find_again's error when the element is not found.
Result<std::string> read_value_or_find_again(const WindowsDriver& driver, ElementInfo& info, std::string_view label,
                                             std::string_view what);
std::string localized_type_or_dash(const platform::UiaElement& element);
// The first element of the control type whose name is the label, else the first
// whose name and the label contain one another; the title bar's buttons aside. An
// element not read whole that could be that first one (it stands before it in the
// order, or it could be an exact match when the label's match is by containment,
// or it could be the only one) makes it unread_error.
Result<std::size_t> find_element(const Snapshot& snapshot, ControlType control_type, std::string_view label);
// An element that the label names, or may name.
struct Namesake {
  const ElementInfo* info = nullptr;
  std::optional<std::size_t> record;  // none for an unrecorded element
  bool sure = true;                   // false: it may be named, or may not
};
// Every element of the control type that the label names, in the search's order:
// those whose name is the label, else those whose name and the label contain one
// another, with those not read whole that may be among them (find_element takes
// the first). When no element is surely named by the label exactly, but some may
// be, the list holds those that may be, so that its first is not sure.
std::vector<Namesake> namesakes(const Snapshot& snapshot, ControlType control_type, std::string_view label);

std::vector<std::string_view> button_link_names(const Snapshot& snapshot);
std::vector<std::string_view> first_button_link_names(const Snapshot& snapshot, std::size_t n);
std::vector<const ElementInfo*> long_text_elements(const Snapshot& snapshot);
std::vector<std::string_view> edit_field_names(const Snapshot& snapshot);
std::vector<std::string_view> first_names_of_type(const Snapshot& snapshot, ControlType control_type,
                                                  std::size_t n);

}  // namespace tally::driver
