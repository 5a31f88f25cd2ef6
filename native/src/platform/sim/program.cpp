// The simulated tax program: its window's element tree, its interview screens and
// how it reacts to clicks, keys and UI Automation calls.
#include <algorithm>
#include <cctype>
#include <tuple>

#include <fmt/format.h>

#include "platform/sim/internal.h"

namespace tally::platform::sim {

using std::chrono::nanoseconds;

namespace {

// The Invoke pattern a control type gets when neither chrome_node nor a Control's invoke_pattern
// says otherwise. TabItem and TreeItem are listed here, but role_of gives them Role::Plain, so
// activating one only moves or clears focus.
bool default_invoke(ControlType type) {
  using enum ControlType;
  return type == Button || type == Hyperlink || type == ListItem || type == MenuItem || type == SplitButton ||
         type == TabItem || type == TreeItem;
}
// Only edit fields and combo boxes expose a Value pattern unless the Control overrides it.
bool default_value(ControlType type) { return type == ControlType::Edit || type == ControlType::ComboBox; }
// Only check boxes get a Toggle pattern by default; keeps_field also honours an explicit
// toggle_pattern on other types.
bool default_toggle(ControlType type) { return type == ControlType::CheckBox; }
// The default for Node::focusable in the built screen controls; focus_order and Tab use it.
// chrome_node does not set it.
bool default_focusable(ControlType type) {
  using enum ControlType;
  return type == Edit || type == ComboBox || type == CheckBox || type == RadioButton || type == Button ||
         type == Hyperlink;
}

// Maps a control type to the Role that activate(), key() and shown_value() switch on. Any type not
// listed becomes Role::Plain, which control_at in program_mouse climbs past to reach the nearest
// real control.
Role role_of(ControlType type) {
  using enum ControlType;
  switch (type) {
    case Edit:
      return Role::Edit;
    case ComboBox:
      return Role::Combo;
    case CheckBox:
      return Role::CheckBox;
    case RadioButton:
      return Role::Radio;
    case Button:
    case Hyperlink:
    case MenuItem:
    case SplitButton:
    case ListItem:
      return Role::Press;
    default:
      return Role::Plain;
  }
}

// The key of a field in its screen's store: its label and the number of fields of
// that label built before it on the screen.
std::string field_key(std::string_view label, int earlier) { return fmt::format("{}#{}", label, earlier); }

// Whether a control keeps a value of its own (a FieldState): edit fields, combo
// boxes, check boxes, radio buttons and whatever else has a Toggle pattern.
bool keeps_field(const Control& c) {
  // A field is kept for the four value-holding roles, or whenever a Control sets toggle_pattern to
  // true, whatever its type.
  const Role role = role_of(c.control_type);
  return role == Role::Edit || role == Role::Combo || role == Role::CheckBox || role == Role::Radio ||
         c.toggle_pattern.value_or(false);
}

// Half-open test: the right and bottom edges are outside, so two rectangles that touch never both
// claim a point. A zero-size Rect{0,0,0,0} contains no point, which keeps zero-size elements out
// of element_at.
bool contains_point(const Rect& r, std::int32_t x, std::int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Sets the child's back link and appends it to the parent's children. It does not detach the child
// from an earlier parent, so compose_root clears root's children before it adopts them again.
void adopt(const NodePtr& parent, const NodePtr& child) {
  child->parent = parent;
  parent->children.push_back(child);
}

// A plain node of the window's frame.
NodePtr chrome_node(ControlType type, std::string name, Rect bounds) {
  // The UTF-8 label is what transitions, conditions, templates and focused_field compare against.
  // The UTF-16 name is what automation clients read.
  auto n = std::make_shared<Node>();
  n->control_type = type;
  n->label = name;
  n->name = text::utf8_to_utf16(name);
  n->localized = text::utf8_to_utf16(default_localized_control_type(type));
  n->bounds = bounds;
  // Patterns come only from the type defaults here; screen controls built in appear() can override
  // them per Control.
  n->has_invoke = default_invoke(type);
  n->has_value = default_value(type);
  n->has_toggle = default_toggle(type);
  return n;
}

// Builds a node and hangs it under parent in one step, returning it so callers can add
// grandchildren.
NodePtr chrome_child(const NodePtr& parent, ControlType type, std::string name, Rect bounds) {
  NodePtr n = chrome_node(type, std::move(name), bounds);
  adopt(parent, n);
  return n;
}

// Replaces each {key} with its entry; a key with no entry is dropped entirely. For example, with
// {"First name" -> "Ann"} the text "Hi {First name}, {x}!" becomes "Hi Ann, !". A '{' with no
// later '}' is copied as it stands, and the key runs to the first '}', so "{a{b}" looks up "a{b".
std::string fill_template_with(const std::map<std::string, std::string, std::less<>>& entries,
                                     std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view key = text.substr(i + 1, close - i - 1);
        auto it = entries.find(key);
        if (it != entries.end()) out += it->second;
        i = close + 1;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace

// Fills a template from entries, the committed values of fields keyed by their labels.
std::string Desktop::State::fill_template(std::string_view text) const {
  return fill_template_with(entries, text);
}

// A raw_name is used verbatim with no template filling. Otherwise the name is template-filled. The
// result is the label used for field keys, transitions and entries.
std::string Desktop::State::control_label(const Control& control) const {
  return control.raw_name ? text::utf16_to_utf8(*control.raw_name) : fill_template(control.name);
}

// Field values live outside the node tree, keyed by store and field key. They therefore survive
// the screen being rebuilt or revisited, and screens that share a store share values.
std::shared_ptr<FieldState> Desktop::State::field_state(const std::string& store, const std::string& key,
                                                        const Control& control) {
  // The unit separator keeps the store part and the key part of the combined key apart.
  std::string full = store + '\x1f' + key;
  auto it = fields.find(full);
  // An existing state is returned untouched, so its initial values are fixed by the first control
  // that asked for it.
  if (it != fields.end()) return it->second;
  auto f = std::make_shared<FieldState>();
  // A combo box's value is not seeded as typed text; appear() shows it through static_value
  // instead.
  if (control.control_type != ControlType::ComboBox) f->initial_text = text::utf8_to_utf16(control.value);
  // The initial toggle is 1 for checked, 2 for indeterminate and 0 otherwise. The same numbers are
  // used by activate() and condition_holds.
  f->initial_toggle = control.checked ? 1 : (control.indeterminate ? 2 : 0);
  f->reset();
  fields.emplace(std::move(full), f);
  return f;
}

// Resets every stored field in every store, not just the shown one, and forgets all entries.
// Templates filled afterwards drop their {keys} until fields are committed again.
void Desktop::State::reset_entries() {
  for (auto& [key, f] : fields) f->reset();
  entries.clear();
}

namespace {

// Lays out the controls of a screen (or of a group) from the top of the content.
struct Layout {
  // Left edge of the content column; nested controls add their indent to it.
  std::int32_t x0 = 0;
  // Top of the next free row. Each auto-placed control advances it, and follow-ups rewind it.
  std::int32_t y = 0;
  std::int32_t button_y = 0;
  // Top-level buttons held back so that appear() can place them in one row after every other
  // control is laid out.
  std::vector<std::pair<NodePtr, const Control*>> buttons;
};

}  // namespace

// Builds the window's root and its fixed frame parts, shows the start screen and attaches
// everything through compose_root. Frame parts go into chrome_before or chrome_after to fix their
// place around the document.
void Desktop::State::start_program() {
  const Window* w = program_window();
  // Without a program window the root takes a fixed fallback rectangle, which open_assistant_panel
  // also uses.
  Rect wb = w != nullptr ? w->bounds : Rect{80, 40, 1680, 1000};
  root = chrome_node(ControlType::Window, w != nullptr ? w->title : std::string("Program"), wb);
  root->role = Role::Root;
  root->class_name = u"TaxWindowClass";
  chrome_before.clear();
  chrome_after.clear();
  // Every frame coordinate is an offset from the window edges. With the fallback
  // {80,40,1680,1000}, for example, the Close button spans x 1634..1680 and y 40..70.
  const std::int32_t L = wb.left, T = wb.top, R = wb.right, B = wb.bottom;
  // With chrome off, the root holds only the document, the assistant panel and any popup list.
  if (scenario.chrome) {
    NodePtr title = chrome_node(ControlType::TitleBar, "", Rect{L, T, R, T + 30});
    chrome_child(title, ControlType::Image, "", Rect{L + 6, T + 6, L + 24, T + 24});
    NodePtr minimize = chrome_child(title, ControlType::Button, "Minimize", Rect{R - 138, T, R - 92, T + 30});
    NodePtr maximize = chrome_child(title, ControlType::Button, "Maximize", Rect{R - 92, T, R - 46, T + 30});
    NodePtr close = chrome_child(title, ControlType::Button, "Close", Rect{R - 46, T, R, T + 30});
    // Only with this scenario flag do the frame buttons carry the roles that activate() turns into
    // minimising, maximising and quitting.
    if (scenario.frame_buttons_act) {
      minimize->role = Role::FrameMinimize;
      maximize->role = Role::FrameMaximize;
      close->role = Role::FrameClose;
    }
    chrome_before.push_back(title);

    NodePtr menu = chrome_node(ControlType::MenuBar, "Application", Rect{L, T + 30, R, T + 55});
    std::int32_t x = L + 8;
    // Menu items are 60 px wide and spaced every 64 px: File at L+8..L+68, Edit at L+72..L+132,
    // and so on.
    for (const char* item : {"File", "Edit", "View", "Online", "Help"}) {
      chrome_child(menu, ControlType::MenuItem, item, Rect{x, T + 30, x + 60, T + 55});
      x += 64;
    }
    // A zero-size element: present in the tree but never hit by a point.
    chrome_child(menu, ControlType::Menu, "", Rect{0, 0, 0, 0});
    chrome_before.push_back(menu);

    NodePtr tools = chrome_node(ControlType::ToolBar, "Tools", Rect{L + 400, T + 30, R - 200, T + 55});
    chrome_child(tools, ControlType::SplitButton, "Print", Rect{L + 400, T + 30, L + 470, T + 55});
    chrome_child(tools, ControlType::Separator, "", Rect{L + 472, T + 32, L + 474, T + 53});
    chrome_child(tools, ControlType::Custom, "", Rect{L + 480, T + 30, L + 600, T + 55});
    chrome_before.push_back(tools);

    NodePtr tabs = chrome_node(ControlType::Tab, "Sections", Rect{L, T + 55, R, T + 90});
    x = L + 8;
    // Tab items are 110 px wide and spaced every 114 px, across the strip at T+55..T+90.
    for (const char* item : {"Home", "Personal", "Federal", "State", "Review", "File"}) {
      chrome_child(tabs, ControlType::TabItem, item, Rect{x, T + 55, x + 110, T + 90});
      x += 114;
    }
    chrome_before.push_back(tabs);

    // The header ends at T+130, which is where content_rect starts the document when chrome is on.
    NodePtr header = chrome_node(ControlType::Pane, "", Rect{L, T + 90, R, T + 130});
    chrome_child(header, ControlType::Text, scenario.date_line, Rect{L + 20, T + 100, L + 320, T + 120});
    chrome_child(header, ControlType::Text, "Federal refund", Rect{R - 560, T + 96, R - 440, T + 112});
    chrome_child(header, ControlType::Text, "$0", Rect{R - 560, T + 112, R - 500, T + 128});
    chrome_child(header, ControlType::Text, "State taxes", Rect{R - 420, T + 96, R - 320, T + 112});
    chrome_child(header, ControlType::Text, "$0", Rect{R - 420, T + 112, R - 360, T + 128});
    chrome_child(header, ControlType::Text, "Live tax advice", Rect{R - 240, T + 100, R - 100, T + 120});
    chrome_before.push_back(header);

    // The navigation pane takes the left 220 px; content_rect leaves 240 px so the document starts
    // 20 px to its right.
    NodePtr nav = chrome_node(ControlType::Pane, "Navigation", Rect{L, T + 130, L + 220, B - 30});
    chrome_child(nav, ControlType::Text, "Personal info", Rect{L + 12, T + 140, L + 200, T + 160});
    NodePtr tree = chrome_child(nav, ControlType::Tree, "Topics", Rect{L + 8, T + 165, L + 212, T + 300});
    std::int32_t y = T + 170;
    for (const char* item : {"Wages & Income", "Deductions & Credits", "Other Tax Situations"}) {
      chrome_child(tree, ControlType::TreeItem, item, Rect{L + 12, y, L + 208, y + 24});
      y += 28;
    }
    chrome_child(nav, ControlType::Text, "Help others", Rect{L + 12, T + 310, L + 200, T + 330});
    NodePtr table = chrome_child(nav, ControlType::Table, "Summary", Rect{L + 8, T + 340, L + 212, T + 420});
    NodePtr head = chrome_child(table, ControlType::Header, "", Rect{L + 8, T + 340, L + 212, T + 360});
    chrome_child(head, ControlType::HeaderItem, "Item", Rect{L + 8, T + 340, L + 110, T + 360});
    chrome_child(head, ControlType::HeaderItem, "Amount", Rect{L + 110, T + 340, L + 212, T + 360});
    NodePtr grid = chrome_child(nav, ControlType::DataGrid, "Totals", Rect{L + 8, T + 430, L + 212, T + 480});
    chrome_child(grid, ControlType::DataItem, "Donations", Rect{L + 8, T + 430, L + 212, T + 454});
    chrome_child(nav, ControlType::List, "", Rect{L + 8, T + 490, L + 212, T + 500});
    chrome_child(nav, ControlType::Calendar, "", Rect{0, 0, 0, 0});
    chrome_child(nav, ControlType::SemanticZoom, "", Rect{L + 8, T + 510, L + 212, T + 520});
    chrome_child(nav, ControlType::AppBar, "", Rect{L + 8, B - 80, L + 212, B - 40});
    chrome_child(nav, ControlType::ToolTip, "", Rect{0, 0, 0, 0});
    NodePtr scroll = chrome_child(nav, ControlType::ScrollBar, "", Rect{L + 206, T + 130, L + 220, B - 30});
    chrome_child(scroll, ControlType::Thumb, "", Rect{L + 206, T + 140, L + 220, T + 240});
    chrome_before.push_back(nav);

    // The footer occupies B-60..B-30, just below the document's bottom edge at B-60.
    NodePtr footer = chrome_node(ControlType::Pane, "", Rect{L, B - 60, R, B - 30});
    chrome_child(footer, ControlType::Edit, "Search help", Rect{L + 240, B - 56, L + 460, B - 34});
    chrome_child(footer, ControlType::CheckBox, "Show tips", Rect{L + 480, B - 56, L + 580, B - 34});
    NodePtr theme = chrome_child(footer, ControlType::Group, "", Rect{L + 596, B - 58, L + 854, B - 32});
    chrome_child(theme, ControlType::RadioButton, "Light theme", Rect{L + 600, B - 56, L + 720, B - 34});
    chrome_child(theme, ControlType::RadioButton, "Dark theme", Rect{L + 730, B - 56, L + 850, B - 34});
    NodePtr language = chrome_child(footer, ControlType::ComboBox, "Language", Rect{L + 870, B - 56, L + 990, B - 34});
    // The language box shows a fixed value through static_value.
    language->static_value = u"English";
    chrome_child(footer, ControlType::Hyperlink, "Privacy", Rect{R - 120, B - 56, R - 20, B - 34});
    chrome_after.push_back(footer);

    // The status bar fills the last 30 px of the window.
    NodePtr status = chrome_node(ControlType::StatusBar, "", Rect{L, B - 30, R, B});
    chrome_child(status, ControlType::Text, "Ready", Rect{L + 8, B - 26, L + 80, B - 6});
    chrome_child(status, ControlType::ProgressBar, "", Rect{R - 300, B - 24, R - 160, B - 8});
    chrome_child(status, ControlType::Slider, "Zoom", Rect{R - 150, B - 24, R - 60, B - 8});
    chrome_child(status, ControlType::Spinner, "", Rect{R - 56, B - 26, R - 8, B - 6});
    chrome_after.push_back(status);
  }
  // With shown null, the leave() inside enter() records nothing for this first screen.
  doc.reset();
  shown = nullptr;
  if (!scenario.screens.empty()) {
    // An empty start_screen means the first screen listed in the scenario.
    std::string first = scenario.start_screen.empty() ? scenario.screens.front().id : scenario.start_screen;
    enter(first, LeftBy::GoTo);
  }
  if (scenario.assistant.open_at_start) open_assistant_panel();
  // compose_root runs after the assistant may have opened, so the root's children reflect both the
  // document and the panel.
  compose_root();
}

// Rebuilds the root's children in a fixed order: chrome_before, document, assistant, popup,
// chrome_after. element_at keeps the last hit in this preorder, so a popup list wins over the
// assistant, and the assistant over the document.
void Desktop::State::compose_root() {
  // Before start_program there is no root to compose.
  if (!root) return;
  root->children.clear();
  for (const NodePtr& n : chrome_before) adopt(root, n);
  if (doc) adopt(root, doc);
  if (assistant) adopt(root, assistant);
  if (popup) adopt(root, popup);
  for (const NodePtr& n : chrome_after) adopt(root, n);
}

// Marks the node and everything below it dead. Pointers still held elsewhere, such as focused,
// pressed or pending invokes, are then refused by activate, commit, type_text and element_at.
void Desktop::State::kill(const NodePtr& node) {
  if (!node) return;
  walk(node, [](const NodePtr& n) { n->alive = false; });
}

namespace {

// With chrome, the document leaves 240 px on the left for navigation, 130 px on top for the title,
// menu, tabs and header, 20 px on the right and 60 px at the bottom for the footer and status bar.
// For example, {80,40,1680,1000} gives {320,170,1660,940}.
Rect content_rect(const Rect& wb, bool chrome) {
  if (!chrome) return Rect{wb.left, wb.top, wb.right, wb.bottom};
  return Rect{wb.left + 240, wb.top + 130, wb.right - 20, wb.bottom - 60};
}

}  // namespace

// Only direct children of the document are searched, and the first Role::Heading wins. While
// loading or after quit the answer is empty.
std::string Desktop::State::heading() const {
  if (!doc || loading || !program_running) return {};
  for (const NodePtr& n : doc->children) {
    if (n->role == Role::Heading) return n->label;
  }
  return {};
}

// Records the screen being left: its id, its heading, the state of every field node, how it was
// left and through which control. While loading, no controls are recorded because the document is
// only the placeholder.
void Desktop::State::leave(LeftBy by, std::string_view control) {
  if (shown == nullptr || !program_running) return;
  LeftScreen l;
  l.screen = shown->screen->id;
  l.heading = heading();
  if (doc && !loading) {
    walk(doc, [&](const NodePtr& n) {
      if (n->field) l.controls.push_back(state_of(*this, *n));
    });
  }
  l.by = by;
  l.control = control;
  left.push_back(std::move(l));
}

// Switches to screen id. An unknown id is only reported through note_misuse, and the current
// screen stays as it is.
void Desktop::State::enter(std::string_view id, LeftBy by, std::string_view control) {
  auto it = screens.find(id);
  if (it == screens.end()) {
    note_misuse(fmt::format("the program was sent to unknown screen '{}'", id));
    return;
  }
  // leave() must run before the old document is killed, so that it can read the old fields.
  leave(by, control);
  nanoseconds at = now();
  // Any open list, the focus and the old document all belong to the old screen and are dropped
  // before the new one is built.
  close_list();
  focused.reset();
  if (doc) kill(doc);
  doc.reset();
  shown = &it->second;
  const Screen& screen = *shown->screen;
  // Visit counts are per screen id and start at 1. The first visit alone arms the input race and
  // the find-all change.
  std::uint32_t visit = ++visits[screen.id];
  history.push_back(screen.id);
  // resets_entries clears every store, so fields on earlier screens lose their values too.
  if (screen.resets_entries) reset_entries();
  if (screen.opens_assistant) open_assistant_panel();
  inputs_on_screen = 0;
  race_armed = visit == 1 && screen.changes_after_inputs > 0;
  const Window* w = program_window();
  Rect content = content_rect(w != nullptr ? w->bounds : root->bounds, scenario.chrome);
  // With a delay, a placeholder document with loading text and a progress bar is shown.
  // advance_screen calls appear() once time reaches appear_at, and press() ignores clicks until
  // then.
  if (screen.appear_delay.count() > 0) {
    loading = true;
    appear_at = at + screen.appear_delay;
    doc = chrome_node(ControlType::Document, "", content);
    chrome_child(doc, ControlType::Text, screen.loading_text,
                 Rect{content.left + 40, content.top + 30, content.left + 400, content.top + 52});
    chrome_child(doc, ControlType::ProgressBar, "",
                 Rect{content.left + 40, content.top + 60, content.left + 400, content.top + 70});
    compose_root();
    return;
  }
  // Without a delay, the screen appears at the same instant it was entered.
  appear_at = at;
  appear();
}

// Replaces the document with the shown screen's controls, lays them out top-down, attaches it and
// schedules screen-bound events. shown_at takes appear_at, so timed changes count from when the
// screen appeared, not from when tick noticed it.
void Desktop::State::appear() {
  loading = false;
  shown_at = appear_at;
  if (doc) kill(doc);
  const Window* w = program_window();
  Rect content = content_rect(w != nullptr ? w->bounds : root->bounds, scenario.chrome);
  doc = chrome_node(ControlType::Document, "", content);
  doc->class_name = u"Interview";
  // Fields are keyed within the resolved screen's store, so screens with the same store see each
  // other's values.
  const std::string& store = shown->store;
  Layout lay;
  lay.x0 = content.left + 40;
  lay.y = content.top + 30;
  if (!shown->screen->screen_reader_text.empty()) {
    // Visually hidden: one pixel, just above the heading.
    adopt(doc, chrome_node(ControlType::Text, fill_template(shown->screen->screen_reader_text),
                           Rect{lay.x0, lay.y - 12, lay.x0 + 1, lay.y - 11}));
  }
  // The heading is a text element with Role::Heading; its level is the one directly above "none"
  // in UI Automation's numbering, that is level 1.
  if (!shown->heading.empty()) {
    NodePtr h = chrome_node(ControlType::Text, fill_template(shown->heading),
                            Rect{lay.x0, lay.y, lay.x0 + 860, lay.y + 40});
    h->role = Role::Heading;
    h->heading_level = std::int32_t{kHeadingLevel_None + 1};
    h->localized = u"heading";
    h->aria_role = u"heading";
    adopt(doc, h);
  }
  // Controls start 60 px below the heading's top, clearing its 40 px height.
  lay.y += 60;
  // Counts earlier fields of each label so that duplicates get distinct keys: two "Amount" fields
  // become "Amount#0" and "Amount#1". condition_holds repeats this count in the same order.
  std::map<std::string, int> occurrences;
  hidden.clear();

  // Builds one control (and its children) into `parent`.
  auto build = [&](auto& self, const Control& c, const NodePtr& parent, std::int32_t indent) -> void {
    // Only top-level controls can be follow-ups. One is built into a detached holder at its own
    // place and still gets a field key. Its height is measured and y is rewound, so later controls
    // take its place until reveal_after inserts it at index.
    if (parent == doc && !c.appears_after_commit.empty()) {
      // A follow-up: built at its place, which the controls after it take until
      // it is revealed.
      Hidden h;
      h.after = fill_template(c.appears_after_commit);
      h.holder = std::make_shared<Node>();
      h.index = doc->children.size();
      h.top = lay.y;
      self(self, c, h.holder, indent);
      h.height = lay.y - h.top;
      lay.y = h.top;
      hidden.push_back(std::move(h));
      return;
    }
    // This template-filled name feeds the visible caption, while the node's label comes from
    // control_label and uses raw_name when present.
    std::string label = fill_template(c.name);
    NodePtr n = std::make_shared<Node>();
    n->control_type = c.control_type;
    n->role = role_of(c.control_type);
    n->label = control_label(c);
    n->name = c.raw_name ? *c.raw_name : text::utf8_to_utf16(label);
    n->automation_id = text::utf8_to_utf16(c.automation_id);
    n->class_name = text::utf8_to_utf16(c.class_name);
    n->localized = text::utf8_to_utf16(c.localized_control_type ? *c.localized_control_type
                                                     : default_localized_control_type(c.control_type));
    n->aria_role = text::utf8_to_utf16(c.aria_role);
    n->heading_level = c.heading_level;
    n->bounds_unreadable = c.bounds_unreadable;
    n->has_invoke = c.invoke_pattern.value_or(default_invoke(c.control_type));
    n->has_value = c.value_pattern.value_or(default_value(c.control_type));
    n->has_toggle = c.toggle_pattern.value_or(default_toggle(c.control_type));
    n->focusable = c.focusable.value_or(default_focusable(c.control_type));
    n->format = c.format;
    n->drops_first_paste = c.drops_first_paste;
    n->enabled = c.enabled;
    // Listing the options in the tree or in a popup applies only to combo boxes.
    n->options_in_tree = c.options_in_tree && n->role == Role::Combo;
    n->options_in_popup = c.options_in_popup && n->role == Role::Combo;
    // An empty combo box value shows "Select".
    n->static_value = text::utf8_to_utf16(c.control_type == ControlType::ComboBox && c.value.empty()
                                              ? std::string("Select")
                                              : fill_template(c.value));
    for (const std::string& o : c.options) n->options.push_back(text::utf8_to_utf16(o));
    if (keeps_field(c)) {
      // The occurrence count is taken per label and then bumped, so the first field of a label is
      // #0.
      n->field = field_state(store, field_key(n->label, occurrences[n->label]++), c);
    }
    // Radio buttons in the same group_key clear each other in activate().
    if (n->role == Role::Radio) n->group_key = c.group;
    const std::int32_t x = lay.x0 + indent;
    // Edits and combos with a non-empty name get a caption element 24 px above them.
    const bool labelled = (n->role == Role::Edit || n->role == Role::Combo) && !label.empty();
    // Explicit bounds are used as given and do not advance the layout cursor.
    if (c.bounds) {
      n->bounds = *c.bounds;
    } else {
      switch (c.control_type) {
        case ControlType::Edit:
        case ControlType::ComboBox:
          // Example: a labelled edit reached at y=200 moves to 224, takes 224..256 with its
          // caption at 200..220, and leaves y at 272.
          if (labelled) lay.y += 24;
          n->bounds = Rect{x, lay.y, x + 400, lay.y + 32};
          lay.y += 48;
          break;
        case ControlType::CheckBox:
        case ControlType::RadioButton:
          n->bounds = Rect{x, lay.y, x + 520, lay.y + 28};
          lay.y += 36;
          break;
        case ControlType::Button:
          // Top-level buttons are placed afterwards in the button row; nested buttons take a row
          // of their own inline.
          if (indent == 0) {
            lay.buttons.emplace_back(n, &c);
          } else {
            n->bounds = Rect{x, lay.y, x + 180, lay.y + 40};
            lay.y += 48;
          }
          break;
        case ControlType::Hyperlink:
          n->bounds = Rect{x, lay.y, x + 320, lay.y + 22};
          lay.y += 30;
          break;
        case ControlType::Text:
          n->bounds = Rect{x, lay.y, x + 760, lay.y + 22};
          lay.y += 30;
          break;
        default:
          n->bounds = Rect{x, lay.y, x + 800, lay.y + 24};
          lay.y += c.children.empty() ? 32 : 28;
          break;
      }
    }
    if (labelled) {
      // The visible label of the field, as its own text element just above it.
      NodePtr caption = chrome_node(ControlType::Text, label,
                                    Rect{n->bounds.left, n->bounds.top - 24, n->bounds.left + 400, n->bounds.top - 4});
      // The caption is adopted before the field, so it precedes the field in preorder.
      adopt(parent, caption);
    }
    adopt(parent, n);
    // Options listed in the tree get a zero-size list under the combo even while it is closed.
    if (n->options_in_tree) collapsed_list(n);
    for (const Control& child : c.children) self(self, child, n, indent + 20);
    // A container grows to end 4 px above the next free row; e.g. if its children leave y at 500,
    // its bottom becomes at least 496.
    if (!c.children.empty() && !c.bounds) n->bounds.bottom = std::max(n->bounds.bottom, lay.y - 4);
  };
  for (const Control& c : *shown->controls) build(build, c, doc, 0);
  // Buttons stand in one row under the content, in the order given.
  std::int32_t by = std::max(lay.y + 20, content.bottom - 80);
  std::int32_t bx = lay.x0;
  for (auto& [n, c] : lay.buttons) {
    n->bounds = Rect{bx, by, bx + 180, by + 40};
    bx += 200;
  }
  // Attaching the document must happen before the focus search, so that walk sees the finished
  // tree.
  compose_root();
  // The first alive edit or combo whose label matches takes focus directly. Nothing is committed,
  // because no field had focus in this fresh document.
  if (!shown->screen->focused_field.empty()) {
    const std::string label = fill_template(shown->screen->focused_field);
    NodePtr field;
    walk(doc, [&](const NodePtr& n) {
      if (!field && n->alive && (n->role == Role::Edit || n->role == Role::Combo) && n->label == label) field = n;
    });
    if (field) focused = field;
  }
  find_alls_on_screen = 0;
  // Like the input race, the find-all change is armed only on the screen's first visit.
  find_all_change_armed = visits[shown->screen->id] == 1 && shown->screen->changes_after_find_alls > 0;
  // Events bound to this screen with no input count get a due time relative to shown_at. An event
  // already given a due time keeps it on later visits.
  for (std::size_t i = 0; i < scenario.events.size(); ++i) {
    const WorldEvent& e = scenario.events[i];
    if (!e.on_screen.empty() && e.on_screen == shown->screen->id && !event_due[i] && e.after_inputs == 0) {
      event_due[i] = shown_at + nanoseconds(e.after);
    }
  }
}

// Brings the shown screen up to time t: finishes a pending load, then follows timed changes, each
// measured from the new screen's shown_at. The guard caps chains such as screens that change into
// one another with no delay.
void Desktop::State::advance_screen(nanoseconds t) {
  for (int guard = 0; guard < 64 && program_running && shown != nullptr; ++guard) {
    if (loading) {
      if (t >= appear_at) {
        // processing_at holds the instant being simulated while the work runs.
        processing_at = appear_at;
        appear();
        processing_at.reset();
        continue;
      }
      break;
    }
    const Screen& screen = *shown->screen;
    // changes_after is in nanoseconds from when the screen appeared.
    if (screen.changes_after && t >= shown_at + nanoseconds(*screen.changes_after)) {
      // The change happened at its own instant, not when it was noticed.
      processing_at = shown_at + nanoseconds(*screen.changes_after);
      enter(screen.changes_to, LeftBy::Time);
      processing_at.reset();
      continue;
    }
    break;
  }
}

// Replays, in time order, the queued inputs and events that are due by now. Before each one the
// screen is advanced to that instant, so a change that happened earlier applies first.
// processing_at doubles as a guard against re-entry from work done inside.
void Desktop::State::tick() {
  if (processing_at) return;  // already bringing the world up to date
  const nanoseconds t = clock.now();
  for (int guard = 0; guard < 100000; ++guard) {
    // The earliest of the queued inputs and the events that are due by now.
    std::optional<nanoseconds> next;
    std::optional<std::size_t> event;
    // On equal times a queued input wins, because an event is chosen only when strictly earlier.
    // Among events, the lowest index wins a tie. Example: input due 5 ms and event due 5 ms, so
    // the input is handled first.
    if (!pending.empty() && pending.front().due <= t) next = pending.front().due;
    for (std::size_t i = 0; i < event_due.size(); ++i) {
      if (event_fired[i] || !event_due[i] || *event_due[i] > t) continue;
      if (!next || *event_due[i] < *next) {
        next = event_due[i];
        event = i;
      }
    }
    // Nothing due remains; the loop also stops after 100000 items.
    if (!next) break;
    advance_screen(*next);
    processing_at = *next;
    if (event) {
      fire_event(*event);
    } else {
      Pending p = std::move(pending.front());
      pending.pop_front();
      handle(p);
    }
    processing_at.reset();
  }
  advance_screen(t);
}

void Desktop::State::fire_event(std::size_t index) {
  // An event is marked fired before it runs, so it never fires twice.
  event_fired[index] = true;
  const WorldEvent& e = scenario.events[index];
  switch (e.kind) {
    case WorldEvent::Kind::Quit:
      quit_program();
      break;
    case WorldEvent::Kind::UserActivates:
      // A user activating a window that no longer exists is ignored. Otherwise the last input is
      // no longer ours.
      if (window(e.window) != nullptr) {
        bring_to_front(e.window);
        last_input_ours = false;
      }
      break;
    case WorldEvent::Kind::Minimize:
      minimize_program();
      break;
    case WorldEvent::Kind::OpenAssistant:
      if (program_running) open_assistant_panel();
      break;
  }
}

// Runs one queued item at its due time; nothing runs after the program has quit.
void Desktop::State::handle(const Pending& p) {
  if (!program_running) return;
  if (p.invoked) {
    // An invoke queued against a node that died meanwhile is dropped.
    if (p.invoked->alive) activate(p.invoked);
    return;
  }
  if (p.input.type == kINPUT_MOUSE) {
    program_mouse(p.input, p.x, p.y);
  } else {
    key(p.input.keyboard.vk, p.input.keyboard.scan, p.input.keyboard.flags);
  }
}

// Inserts after every entry with the same due time, keeping the queue sorted and equal times in
// arrival order. For example, dues 3,5,5 plus a new 5 give 3,5,5,5 with the new one last.
void Desktop::State::schedule(Pending p) {
  auto at = std::upper_bound(pending.begin(), pending.end(), p.due,
                             [](nanoseconds due, const Pending& queued) { return due < queued.due; });
  pending.insert(at, std::move(p));
}

// Counts FindAll calls on the shown screen. When the count reaches changes_after_find_alls, the
// screen changes once, and the flag is cleared so later calls do nothing.
void Desktop::State::after_find_all() {
  if (!find_all_change_armed || shown == nullptr || loading) return;
  if (++find_alls_on_screen < shown->screen->changes_after_find_alls) return;
  find_all_change_armed = false;
  enter(shown->screen->changes_to, LeftBy::Search);
}

void Desktop::State::close_list() {
  // The weak pointer is read and cleared first, so nothing below sees the list as still open.
  NodePtr c = open_combo.lock();
  open_combo.reset();
  if (!c) return;
  for (const NodePtr& child : c->children) kill(child);
  c->children.clear();
  // A combo that lists its options in the tree gets its zero-size list back after closing.
  if (c->options_in_tree) collapsed_list(c);
  if (popup) {
    kill(popup);
    popup.reset();
    compose_root();
  }
}

// Builds the list for a closed combo box. Every item is zero-size, so element_at never hits it,
// while the tree still shows the options.
void Desktop::State::collapsed_list(const NodePtr& combo) {
  // The options of a closed list: in the tree, but with no place on the screen.
  NodePtr list = chrome_node(ControlType::List, "", Rect{0, 0, 0, 0});
  for (std::size_t i = 0; i < combo->options.size(); ++i) {
    NodePtr item = chrome_node(ControlType::ListItem, text::utf16_to_utf8(combo->options[i]), Rect{0, 0, 0, 0});
    item->name = combo->options[i];
    item->role = Role::ListItem;
    item->combo = combo;
    item->option = i;
    adopt(list, item);
  }
  adopt(combo, list);
}

// Opens combo's list below it, 18 px per option. For example, a combo ending at y=300 with three
// options gets items at 300..318, 318..336 and 336..354. Any other open list is closed first.
void Desktop::State::open_list(const NodePtr& combo) {
  close_list();
  for (const NodePtr& child : combo->children) kill(child);
  combo->children.clear();
  const std::int32_t item_h = 18;
  Rect cb = combo->bounds;
  NodePtr list = chrome_node(ControlType::List, "", Rect{cb.left, cb.bottom, cb.right,
                                                        cb.bottom + item_h * static_cast<std::int32_t>(combo->options.size())});
  for (std::size_t i = 0; i < combo->options.size(); ++i) {
    std::int32_t top = cb.bottom + item_h * static_cast<std::int32_t>(i);
    NodePtr item = chrome_node(ControlType::ListItem, text::utf16_to_utf8(combo->options[i]),
                               Rect{cb.left, top, cb.right, top + item_h});
    item->name = combo->options[i];
    item->role = Role::ListItem;
    item->combo = combo;
    item->option = i;
    adopt(list, item);
  }
  open_combo = combo;
  // A popup list hangs off the root, placed by compose_root above the document and assistant;
  // otherwise it becomes the combo's child.
  if (combo->options_in_popup) {
    popup = list;
    compose_root();
  } else {
    adopt(combo, list);
  }
}

// Inserts every hidden follow-up waiting on label into the document. i is not advanced after an
// erase, so the element that slid into slot i is checked next.
void Desktop::State::reveal_after(const std::string& label) {
  if (!doc) return;
  for (std::size_t i = 0; i < hidden.size();) {
    if (hidden[i].after != label) {
      ++i;
      continue;
    }
    Hidden h = std::move(hidden[i]);
    hidden.erase(hidden.begin() + static_cast<std::ptrdiff_t>(i));
    // What is shown from its place down moves down to make room; elements with
    // no place on the screen stay where they are.
    auto move_down = [&](const NodePtr& n) {
      // For example, revealing a group 84 px tall at top 400 moves a control at 400..432 to
      // 484..516, while controls above 400 and zero-size elements stay put.
      if (n->bounds == Rect{} || n->bounds.top < h.top) return;
      n->bounds.top += h.height;
      n->bounds.bottom += h.height;
    };
    for (const NodePtr& child : doc->children) walk(child, move_down);
    // Groups still hidden further down shift with the content. Insertion points at or after this
    // one move along by the number of children inserted.
    for (Hidden& other : hidden) {
      if (other.top >= h.top) {
        other.top += h.height;
        for (const NodePtr& child : other.holder->children) walk(child, move_down);
      }
      if (other.index >= h.index) other.index += h.holder->children.size();
    }
    // The index is clamped, in case the document has fewer children than when the group was built.
    std::size_t at = std::min(h.index, doc->children.size());
    for (const NodePtr& child : h.holder->children) {
      child->parent = doc;
      doc->children.insert(doc->children.begin() + static_cast<std::ptrdiff_t>(at++), child);
    }
  }
}

// Opens the assistant panel at most once. It takes the right 440 px between the header and footer,
// with its texts 34 px apart.
void Desktop::State::open_assistant_panel() {
  if (assistant) return;
  const Window* w = program_window();
  Rect wb = w != nullptr ? w->bounds : Rect{80, 40, 1680, 1000};
  Rect panel{wb.right - 440, wb.top + 130, wb.right, wb.bottom - 60};
  assistant = chrome_node(ControlType::Group, "Assistant", panel);
  std::int32_t y = panel.top + 50;
  for (const std::string& t : scenario.assistant.texts) {
    chrome_child(assistant, ControlType::Text, t, Rect{panel.left + 20, y, panel.right - 20, y + 22});
    y += 34;
  }
  // Without close_bounds the Close button is zero-size and cannot be clicked; it can then be used
  // only through Invoke, and only if close_invoke is set.
  NodePtr close = chrome_child(assistant, ControlType::Button, "Close",
                               scenario.assistant.close_bounds
                                   ? Rect{panel.right - 50, panel.top + 10, panel.right - 10, panel.top + 40}
                                   : Rect{0, 0, 0, 0});
  close->automation_id = u"closePanel";
  close->role = Role::ClosePanel;
  close->has_invoke = scenario.assistant.close_invoke;
  close->focusable = true;
  compose_root();
}

void Desktop::State::close_assistant() {
  if (!assistant) return;
  kill(assistant);
  assistant.reset();
  compose_root();
}

// An edit shows its field text. A combo shows typed text while typing, then the chosen option if
// that index is in range, and otherwise its static value.
std::u16string Desktop::State::shown_value(const Node& node) const {
  if (node.role == Role::Edit && node.field) return node.field->text;
  if (node.role == Role::Combo) {
    if (node.field) {
      if (node.field->typing) return node.field->text;
      if (node.field->chosen && *node.field->chosen < node.options.size()) return node.options[*node.field->chosen];
    }
    return node.static_value;
  }
  return node.static_value;
}

// A node with no field always reports Off.
std::int32_t Desktop::State::toggle_state(const Node& node) const {
  if (node.field) return node.field->toggle;
  return kToggleState_Off;
}

// Settles a field as it loses focus or on Enter: edits are formatted, recorded in entries and
// reveal their follow-ups. A combo being typed in takes the first option equal to the text,
// ignoring ASCII case, else the first option starting with it. For example, "mar" picks "Married"
// from {"Single","Married"}. With no match the choice stays, but the typed text is still
// discarded.
void Desktop::State::commit(const NodePtr& node) {
  if (!node || !node->alive || !node->field) return;
  FieldState& f = *node->field;
  if (node->role == Role::Edit) {
    f.text = format_field(node->format, f.text);
    f.all_selected = false;
    entries[node->label] = text::utf16_to_utf8(f.text);
    reveal_after(node->label);
  } else if (node->role == Role::Combo && f.typing) {
    std::string typed = ascii_lower(text::utf16_to_utf8(f.text));
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < node->options.size() && !match; ++i) {
      if (ascii_lower(text::utf16_to_utf8(node->options[i])) == typed) match = i;
    }
    // An empty text matches only an option that is itself empty, through the exact pass.
    for (std::size_t i = 0; i < node->options.size() && !match && !typed.empty(); ++i) {
      if (ascii_lower(text::utf16_to_utf8(node->options[i])).starts_with(typed)) match = i;
    }
    if (match) {
      f.chosen = match;
      entries[node->label] = text::utf16_to_utf8(node->options[*match]);
    }
    f.typing = false;
    f.text.clear();
  }
}

// Focusing the node that already has focus does nothing and commits nothing. Otherwise the old
// focus is committed, even when focus moves to nothing.
void Desktop::State::set_focus(const NodePtr& node) {
  NodePtr old = focused.lock();
  if (old == node) return;
  if (old) commit(old);
  NodePtr combo = open_combo.lock();
  // A list stays open only when focus goes to its own combo.
  if (combo && combo != node) close_list();
  focused = node;
}

// Only the document is searched, in preorder, so Tab never reaches frame parts or the assistant's
// focusable Close button.
std::vector<NodePtr> Desktop::State::focus_order() const {
  std::vector<NodePtr> out;
  if (!doc) return out;
  walk(doc, [&](const NodePtr& n) {
    if (n->alive && n->focusable && n->role != Role::ListItem) out.push_back(n);
  });
  return out;
}

std::vector<NodePtr> Desktop::State::preorder() const {
  std::vector<NodePtr> out;
  if (root) walk(root, [&](const NodePtr& n) { out.push_back(n); });
  return out;
}

// Tests one condition against stored field state, on the shown screen or on the screen named by
// the condition. For a screen never shown, field_state creates the state, so its initial values
// are tested.
bool Desktop::State::condition_holds(const Condition& condition) {
  const ResolvedScreen* screen = shown;
  if (!condition.screen.empty()) {
    auto it = screens.find(condition.screen);
    if (it == screens.end()) return false;
    screen = &it->second;
  }
  if (screen == nullptr) return false;
  const Control* tested = nullptr;
  std::string key;
  if (!condition.automation_id.empty()) {
    // The field's key is counted as the screen builds its controls: in this order,
    // children after their parent.
    std::map<std::string, int> occurrences;
    auto visit = [&](auto& self, const Control& c) -> void {
      if (tested != nullptr) return;
      const std::string label = control_label(c);
      if (c.automation_id == condition.automation_id) {
        tested = &c;
        key = field_key(label, occurrences[label]);
        return;
      }
      if (keeps_field(c)) ++occurrences[label];
      for (const Control& child : c.children) self(self, child);
    };
    for (const Control& c : *screen->controls) visit(visit, c);
  } else {
    // Without an automation id, only top-level controls are matched, by their name before template
    // filling, and the key is always #0.
    for (const Control& c : *screen->controls) {
      if (c.name == condition.control) {
        tested = &c;
        key = field_key(condition.control, 0);
        break;
      }
    }
  }
  if (tested == nullptr) return false;
  std::shared_ptr<FieldState> f = field_state(screen->store, key, *tested);
  // Only toggle 1 counts as checked; indeterminate (2) fails a "checked" test.
  if (condition.checked && (f->toggle == 1) != *condition.checked) return false;
  if (condition.value) {
    std::string shown_text;
    if (tested->control_type == ControlType::ComboBox) {
      // A combo compares its chosen option, or its plain value when nothing in range is chosen,
      // ignoring ASCII case.
      shown_text = f->chosen && *f->chosen < tested->options.size() ? tested->options[*f->chosen] : tested->value;
    } else {
      shown_text = text::utf16_to_utf8(f->text);
    }
    if (ascii_lower(shown_text) != ascii_lower(*condition.value)) return false;
  }
  return true;
}

// Follows the first transition from node's label whose conditions all hold. A transition with no
// conditions always holds. With no transition for the label, nothing happens and no click counts
// as ignored.
void Desktop::State::press(const NodePtr& node) {
  if (shown == nullptr || loading) return;
  std::vector<const Transition*> candidates;
  for (const Transition& t : *shown->transitions) {
    if (t.control == node->label) candidates.push_back(&t);
  }
  if (candidates.empty()) return;
  // Ignored clicks are counted per screen id and never reset here, so a revisit does not ignore
  // the same clicks again.
  std::uint32_t& ignored = ignored_so_far[shown->screen->id];
  if (ignored < shown->screen->ignored_clicks) {
    ++ignored;
    return;
  }
  for (const Transition* t : candidates) {
    bool ok = std::all_of(t->when.begin(), t->when.end(), [&](const Condition& c) { return condition_holds(c); });
    if (ok) {
      std::string to = t->to;
      enter(to, LeftBy::Press, node->label);
      return;
    }
  }
}

// Carries out what a click, Space or Invoke does to node. Dead or disabled nodes are ignored.
void Desktop::State::activate(const NodePtr& node) {
  if (!node || !node->alive || !node->enabled) return;
  if (node->role == Role::FrameMinimize || node->role == Role::FrameMaximize || node->role == Role::FrameClose) {
    // Frame presses are recorded before the window acts on them.
    frame_presses.push_back(node->label);
  }
  switch (node->role) {
    case Role::FrameMinimize:
      minimize_program();
      break;
    case Role::FrameMaximize:
      if (Window* w = program_window_mut()) w->maximized = !w->maximized;
      break;
    case Role::FrameClose:
      quit_program();
      break;
    case Role::Edit:
      set_focus(node);
      if (node->field) node->field->all_selected = false;
      break;
    case Role::Combo: {
      // was_open is read before set_focus, so a second activation of the same combo closes its
      // list.
      bool was_open = open_combo.lock() == node;
      set_focus(node);
      if (was_open) {
        close_list();
      } else {
        open_list(node);
      }
      break;
    }
    case Role::ListItem: {
      NodePtr c = node->combo.lock();
      if (!c || !c->alive) break;
      if (c->field) {
        // Picking an option records it in entries at once, without a commit. Focus then returns to
        // the combo by direct assignment, so nothing is committed.
        c->field->chosen = node->option;
        c->field->typing = false;
        c->field->text.clear();
      }
      if (node->option < c->options.size()) entries[c->label] = text::utf16_to_utf8(c->options[node->option]);
      close_list();
      focused = c;
      break;
    }
    case Role::CheckBox:
      set_focus(node);
      // Indeterminate (2) goes to checked (1), like unchecked does.
      if (node->field) node->field->toggle = node->field->toggle == 1 ? 0 : 1;
      break;
    case Role::Radio:
      set_focus(node);
      if (doc && node->field) {
        walk(doc, [&](const NodePtr& n) {
          // Every radio with the same group key anywhere in the document is cleared before this
          // one is set.
          if (n->role == Role::Radio && n->group_key == node->group_key && n->field) n->field->toggle = 0;
        });
        node->field->toggle = 1;
      }
      break;
    case Role::Press:
      // A press is recorded even when no transition follows from it.
      presses.push_back(node->label);
      if (node->focusable) set_focus(node);
      press(node);
      break;
    case Role::ClosePanel:
      close_assistant();
      break;
    default:
      if (node->focusable) {
        set_focus(node);
      } else {
        set_focus(nullptr);
      }
      break;
  }
}

// Open list items are hit first. Otherwise the result is the last alive element in preorder whose
// bounds hold the point, usually the deepest one. Dead subtrees are skipped entirely.
NodePtr Desktop::State::element_at(std::int32_t x, std::int32_t y) {
  if (!program_running || !root) return nullptr;
  // An open list lies above everything else.
  if (NodePtr combo = open_combo.lock()) {
    for (const NodePtr& list : combo->children) {
      for (const NodePtr& item : list->children) {
        if (contains_point(item->bounds, x, y)) return item;
      }
    }
    if (popup) {
      for (const NodePtr& item : popup->children) {
        if (contains_point(item->bounds, x, y)) return item;
      }
    }
  }
  NodePtr hit;
  auto visit = [&](auto& self, const NodePtr& n) -> void {
    if (!n->alive) return;
    if (contains_point(n->bounds, x, y)) hit = n;
    // What lies outside the document's viewport is not shown there.
    if (scenario.clip_to_document && n == doc && !contains_point(n->bounds, x, y)) return;
    for (const NodePtr& child : n->children) self(self, child);
  };
  visit(visit, root);
  return hit;
}

// Keys reach the program only when its window is foreground, visible and not minimised.
bool Desktop::State::program_has_keyboard() const {
  if (!program_running) return false;
  const Window* w = program_window();
  return w != nullptr && w->hwnd == foreground && w->visible && !w->minimized;
}

namespace {

// The pixel that a normalised absolute coordinate came from: the caller computes
// n = p * 65535 / size truncated toward zero, so p is the smallest magnitude whose
// normalised value reaches n.
std::int32_t denormalise(std::int32_t n, std::int32_t size) {
  // An empty or negative span maps everything to 0.
  if (size <= 0) return 0;
  std::int64_t magnitude = n < 0 ? -static_cast<std::int64_t>(n) : n;
  // Example: on a 1920-wide span, pixel 100 normalises to 100*65535/1920 = 3413. Back here,
  // (3413*1920+65534)/65535 = 100. Negative values are mirrored through their magnitude.
  std::int64_t p = (magnitude * size + 65534) / 65535;
  return static_cast<std::int32_t>(n < 0 ? -p : p);
}

}  // namespace

// Routes one injected input as the system would. Mouse buttons go to the window under the pointer
// and keys to the foreground window. reached_program reports whether the program was the target,
// even when the call is then dropped.
void Desktop::State::apply_input(const Input& input, bool& reached_program) {
  const Window* program = program_window();
  if (input.type == kINPUT_MOUSE) {
    const MouseInput& m = input.mouse;
    if ((m.flags & kMOUSEEVENTF_MOVE) != 0) {
      if ((m.flags & kMOUSEEVENTF_ABSOLUTE) != 0) {
        // Absolute coordinates span the primary screen, or with VIRTUALDESK the
        // rectangle around every monitor; the caller normalised them with the size
        // GetSystemMetrics told it, which is logical for a process that is not DPI
        // aware, while the pointer moves in physical pixels.
        const bool virtual_desk = (m.flags & kMOUSEEVENTF_VIRTUALDESK) != 0;
        const Rect span = virtual_desk ? virtual_screen() : Rect{0, 0, screen_width, screen_height};
        const std::int32_t physical_w = span.right - span.left;
        const std::int32_t physical_h = span.bottom - span.top;
        const std::int32_t told_w = reported_screen_size(physical_w);
        const std::int32_t told_h = reported_screen_size(physical_h);
        std::int64_t x = denormalise(m.dx, told_w);
        std::int64_t y = denormalise(m.dy, told_h);
        // Logical values are scaled back to physical ones; e.g. a 3840-wide screen reported as
        // 1920 turns a logical 100 into 200.
        if (told_w != physical_w && told_w > 0) x = x * physical_w / told_w;
        if (told_h != physical_h && told_h > 0) y = y * physical_h / told_h;
        cursor_x = static_cast<std::int32_t>(span.left + x);
        cursor_y = static_cast<std::int32_t>(span.top + y);
        if (scenario.clamp_pointer) {
          // Normalised coordinates end at the edges of their span.
          cursor_x = std::clamp(cursor_x, span.left, std::max(span.right - 1, span.left));
          cursor_y = std::clamp(cursor_y, span.top, std::max(span.bottom - 1, span.top));
        }
      } else {
        // Relative moves add dx and dy directly, without any scaling.
        cursor_x += m.dx;
        cursor_y += m.dy;
      }
      if (scenario.clamp_pointer) {
        // The pointer never leaves the monitors: a point between or beside them
        // moves to the nearest edge of the nearest one.
        std::tie(cursor_x, cursor_y) = onto_monitors(cursor_x, cursor_y);
      }
    }
    const bool down = (m.flags & kMOUSEEVENTF_LEFTDOWN) != 0;
    const bool up = (m.flags & kMOUSEEVENTF_LEFTUP) != 0;
    // Moves without a left button change only the cursor; the program never sees them.
    if (!down && !up) return;
    // The system routes the button to the topmost window under the pointer.
    // The window is taken by its handle: bringing it to the front reorders the
    // list, so a pointer into it would name another window afterwards.
    const Window* at = window_at(cursor_x, cursor_y);
    const Hwnd target = at != nullptr ? at->hwnd : 0;
    // A program window owned by a modal dialog takes no clicks.
    const bool to_program = at != nullptr && at->program && modal_dialog_of(target) == nullptr;
    if (down && target != 0) {
      Hwnd activated = target;
      // A press on a window with a modal dialog brings the dialog to the front instead.
      if (const Window* dialog = modal_dialog_of(target)) activated = dialog->hwnd;
      bring_to_front(activated);
    }
    if (!to_program) {
      if (down && target != 0) ++window_input[target].clicks;
      // A press elsewhere forgets the program's pressed control, so a later release in the program
      // cannot complete that earlier click.
      if (down) pressed.reset();
      return;
    }
    reached_program = true;
    if (call_dropped) return;
    if (scenario.input_latency.count() > 0) {
      // A delayed click carries the cursor position from when it was sent, not from when it is
      // handled.
      schedule(Pending{now() + scenario.input_latency, input, cursor_x, cursor_y, nullptr});
    } else {
      program_mouse(input, cursor_x, cursor_y);
    }
    return;
  }
  if (input.type == kINPUT_KEYBOARD) {
    // Keys go to the foreground window.
    if (!program_has_keyboard()) {
      // Keys reaching another foreground window are counted on key down. With KEYEVENTF_UNICODE,
      // the scan field's code unit is kept as text.
      if (window(foreground) != nullptr && (program == nullptr || foreground != program->hwnd)) {
        WindowInput& got = window_input[foreground];
        const KeyboardInput& k = input.keyboard;
        if ((k.flags & kKEYEVENTF_KEYUP) == 0) {
          ++got.keys;
          if ((k.flags & kKEYEVENTF_UNICODE) != 0) got.text.push_back(static_cast<char16_t>(k.scan));
        }
      }
      return;
    }
    reached_program = true;
    if (call_dropped) return;
    if (scenario.input_latency.count() > 0) {
      schedule(Pending{now() + scenario.input_latency, input, 0, 0, nullptr});
    } else {
      key(input.keyboard.vk, input.keyboard.scan, input.keyboard.flags);
    }
  }
}

// A click is a press and a release on the same control; anything else is dropped. While a list is
// open, a click outside it only closes the list.
void Desktop::State::program_mouse(const Input& input, std::int32_t x, std::int32_t y) {
  const MouseInput& m = input.mouse;
  // A click on a plain part of a control (the text inside a check box) is a click
  // on that control.
  auto control_at = [&] {
    NodePtr n = element_at(x, y);
    // Climbs from the hit element to the nearest ancestor with a role, stopping at the document or
    // root. If none is found, the hit element itself is used.
    for (NodePtr up = n; up && up != doc && up != root; up = up->parent.lock()) {
      if (up->role != Role::Plain) return up;
    }
    return n;
  };
  if ((m.flags & kMOUSEEVENTF_LEFTDOWN) != 0) pressed = control_at();
  if ((m.flags & kMOUSEEVENTF_LEFTUP) != 0) {
    NodePtr target = control_at();
    NodePtr down = pressed.lock();
    pressed.reset();
    if (target && down == target && target->alive) {
      NodePtr combo = open_combo.lock();
      // Inside the list means a list item, the combo itself, or an item one level under the
      // combo's list.
      bool in_list = target->role == Role::ListItem || target == combo ||
                     (combo && target->parent.lock() && target->parent.lock()->parent.lock() == combo);
      if (combo && !in_list) {
        // A click outside an open list only closes it.
        close_list();
      } else {
        activate(target);
      }
    }
  }
}

// Adds text to the focused edit or combo. A select-all is replaced, and a combo starts fresh when
// it was not already being typed in. Other roles, dead nodes and nodes without fields ignore the
// text.
void Desktop::State::type_text(std::u16string_view t) {
  NodePtr f = focused.lock();
  if (!f || !f->alive || !f->field) return;
  FieldState& s = *f->field;
  if (f->role == Role::Edit) {
    if (s.all_selected) s.text.clear();
    s.text += t;
    s.all_selected = false;
  } else if (f->role == Role::Combo) {
    if (!s.typing || s.all_selected) s.text.clear();
    s.typing = true;
    s.all_selected = false;
    s.text += t;
  }
}

void Desktop::State::paste() {
  // The program cannot paste while anyone holds the clipboard open.
  if (clipboard_open_by || clipboard_held_by_other) return;  // the program cannot open it
  auto it = clipboard_data.find(kCF_UNICODETEXT);
  if (it == clipboard_data.end()) return;
  auto b = blocks.find(it->second);
  if (b == blocks.end() || b->second.freed) return;
  std::u16string units;
  // The block is read as little-endian UTF-16 up to a NUL or its end. For example, bytes 0x31 0x00
  // 0x32 0x00 give u"12", and an odd last byte is ignored.
  for (std::size_t i = 0; 2 * i + 1 < b->second.size; ++i) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned>(b->second.data[2 * i]) |
                                       (static_cast<unsigned>(b->second.data[2 * i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  NodePtr f = focused.lock();
  if (!f || !f->alive || !f->field) return;
  if (f->role == Role::Edit) {
    FieldState& s = *f->field;
    // A field with drops_first_paste counts its first paste but inserts nothing. Only edits keep
    // this count.
    if (f->drops_first_paste && s.pastes == 0) {
      ++s.pastes;
      return;
    }
    ++s.pastes;
  }
  type_text(units);
}

// Moves focus to the next or previous focusable control, wrapping round. For example, with three
// controls, Shift+Tab at index 0 goes to index 2. Focus outside the order goes to the first, or
// the last with Shift.
void Desktop::State::tab() {
  NodePtr f = focused.lock();
  std::vector<NodePtr> order = focus_order();
  if (open_combo.lock()) close_list();
  // With nothing focusable, Tab clears focus, committing the old focus.
  if (order.empty()) {
    set_focus(nullptr);
    return;
  }
  auto it = std::find(order.begin(), order.end(), f);
  NodePtr next;
  if (it == order.end()) {
    next = shift_down ? order.back() : order.front();
  } else {
    std::size_t i = static_cast<std::size_t>(it - order.begin());
    std::size_t n = order.size();
    next = order[shift_down ? (i + n - 1) % n : (i + 1) % n];
  }
  // A lone focusable control keeps focus but is committed, as leaving it would do.
  if (f && f == next) {
    commit(f);
    return;
  }
  set_focus(next);
}

// Feeds one key event to the program. Unicode events type their scan unit on key down, and Ctrl
// and Shift are tracked as held state. All other key ups are ignored.
void Desktop::State::key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  const bool up = (flags & kKEYEVENTF_KEYUP) != 0;
  if ((flags & kKEYEVENTF_UNICODE) != 0) {
    if (!up) {
      char16_t unit = scan;
      type_text(std::u16string_view(&unit, 1));
    }
    return;
  }
  constexpr std::uint16_t kVK_BACK = 8, kVK_RETURN = 13, kVK_SHIFT = 16, kVK_SPACE = 32, kVK_LSHIFT = 0xA0,
                          kVK_RSHIFT = 0xA1, kVK_LCONTROL = 0xA2, kVK_RCONTROL = 0xA3;
  if (vk == kVK_CONTROL || vk == kVK_LCONTROL || vk == kVK_RCONTROL) {
    ctrl_down = !up;
    return;
  }
  if (vk == kVK_SHIFT || vk == kVK_LSHIFT || vk == kVK_RSHIFT) {
    shift_down = !up;
    return;
  }
  if (up) return;
  NodePtr f = focused.lock();
  if (f && !f->alive) f.reset();
  // With Ctrl held, only A (select all) and V (paste) do anything; every other key is swallowed.
  if (ctrl_down) {
    if (vk == kVK_A && f && f->field) f->field->all_selected = true;
    if (vk == kVK_V) paste();
    return;
  }
  switch (vk) {
    case kVK_TAB:
      tab();
      return;
    case kVK_ESCAPE:
      // Escape closes an open list first; otherwise it cancels typing in a combo and leaves its
      // choice as it was.
      if (open_combo.lock()) {
        close_list();
      } else if (f && f->role == Role::Combo && f->field && f->field->typing) {
        f->field->typing = false;
        f->field->text.clear();
      }
      return;
    case kVK_RETURN:
      // Enter on a button presses it directly, without activate(), so focus does not move.
      // Otherwise Enter closes an open list, or else commits the focused field.
      if (f && f->role == Role::Press) {
        presses.push_back(f->label);
        press(f);
      } else if (open_combo.lock()) {
        close_list();
      } else if (f) {
        commit(f);
      }
      return;
    case kVK_BACK:
      if (f && f->field && (f->role == Role::Edit || f->role == Role::Combo)) {
        if (f->field->all_selected) {
          f->field->text.clear();
        } else if (!f->field->text.empty()) {
          f->field->text.pop_back();
        }
        f->field->all_selected = false;
        // Backspace in a combo begins typing, so the box then shows the edited text.
        if (f->role == Role::Combo) f->field->typing = true;
      }
      return;
    case kVK_SPACE:
      // Space toggles or presses those roles; anywhere else it types a space.
      if (f && (f->role == Role::CheckBox || f->role == Role::Radio || f->role == Role::Press)) {
        activate(f);
      } else {
        type_text(u" ");
      }
      return;
    default:
      break;
  }
  // Letter keys type lower case unless Shift is held, since the key code is the upper-case letter.
  // Digits ignore Shift, and all other keys type nothing.
  if (vk >= 'A' && vk <= 'Z') {
    char16_t c = static_cast<char16_t>(shift_down ? vk : vk - 'A' + 'a');
    type_text(std::u16string_view(&c, 1));
  } else if (vk >= '0' && vk <= '9') {
    char16_t c = static_cast<char16_t>(vk);
    type_text(std::u16string_view(&c, 1));
  }
}

}  // namespace tally::platform::sim
