// What the simulated desktop shows: the processes and top-level windows, the screen
// size, and the tax program's interview, screen by screen.
//
// A scenario is plain data. Tests build one in C++ with the fluent helpers below,
// or load one from JSON (the format is described in README.md beside this file);
// the scenario files of the scenarios/ folder are compiled into the library and
// found by name with builtin_scenario().
//
// The interview. A scenario is a set of screens, each with an id; one of them is
// shown at a time in the program's window. A screen has a heading (a Text element,
// topmost in the content area), further controls (texts, edit fields, drop-downs,
// check boxes, radio buttons, buttons, links, or any element with its own
// properties and children), and transitions: pressing a control named in a
// transition (click, Invoke, or a ListItem choice) shows the transition's target
// screen, optionally only when controls of the screen hold given values; the first
// transition whose conditions hold wins. Texts may insert the value last committed
// into the field of a given label: "{Charity name}".
//
// Field values live per screen (screens made `like` another share its values) and
// are cleared when a screen marked `resets_entries` is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/trace.h"

namespace tally::platform::sim {

// The English localized control type the simulation gives a control type id by
// default ("button", "edit", "text", "check box", ...); "" outside 50000..50040.
std::string default_localized_control_type(ControlType control_type);

// How an edit field shows a committed value (commit = Tab or the focus leaving).
enum class FieldFormat {
  Plain,    // as typed
  Amount,   // "$", "," and blanks dropped; whole amounts without cents ("$25.00" -> "25",
            // "$1,250.50" -> "1250.50"); text that is no number stays as typed
  Date,     // eight digits MMDDYYYY get slashes ("03152024" -> "03/15/2024"); others as typed
  Integer,  // digits only ("1,42 mi" -> "142")
};

// One element of a screen (or of the window chrome), with its children.
struct Control {
  ControlType control_type = ControlType::Text;
  // CurrentName, UTF-8; "{Label}" inserts the value last committed into the field
  // named Label ("" when none).
  std::string name;
  // The exact UTF-16 name (unpaired surrogates allowed); wins over `name`.
  std::optional<std::u16string> raw_name;
  std::string automation_id;
  std::string class_name;
  // Absent: default_localized_control_type of the control type.
  std::optional<std::string> localized_control_type;
  std::string aria_role;
  // The heading level property (30173); a VT_I4 of 80050 + n for level n.
  Variant heading_level = std::int32_t{kHeadingLevel_None};
  // Screen pixels. Absent: laid out by the desktop (content rows from the top).
  std::optional<Rect> bounds;
  // CurrentBoundingRectangle fails with E_FAIL for this element.
  bool bounds_unreadable = false;
  // Edit: the initial text. ComboBox: the text shown while no option is chosen
  // (default "Select"). Any other control with a Value pattern: its value.
  std::string value;
  // ComboBox: the options, in list order.
  std::vector<std::string> options;
  // CheckBox ticked, RadioButton selected, at first.
  bool checked = false;
  // CheckBox: indeterminate at first (toggle state 2).
  bool indeterminate = false;
  // RadioButton: its group; "" is one group of its own for the screen.
  std::string group;
  FieldFormat format = FieldFormat::Plain;
  // Edit: the first Ctrl+V into the field is lost.
  bool drops_first_paste = false;
  // IsEnabled: a disabled control is in the tree but ignores clicks, keys and Invoke.
  bool enabled = true;
  // ComboBox: its options stay in the tree while the list is closed, as ListItems
  // under it with an empty rectangle far off-screen (IsOffscreen true). Invoking
  // one still chooses it, as a web page's option does.
  bool options_in_tree = false;
  // ComboBox: its list opens as a popup of its own beside the interview (a child of
  // the window's element), so that its items are not inside the combo box.
  bool options_in_popup = false;
  // Shown only once the field of this label has been committed on this visit of the
  // screen (a follow-up question): it then appears at its place and what lies
  // below it moves down. Top-level controls of a screen only.
  std::string appears_after_commit;
  // Patterns; absent: as the control type has them (Edit, ComboBox: Value;
  // CheckBox: Toggle; Button, Hyperlink, ListItem, MenuItem, SplitButton, TabItem,
  // TreeItem: Invoke; RadioButton and everything else: none).
  std::optional<bool> invoke_pattern;
  std::optional<bool> value_pattern;
  std::optional<bool> toggle_pattern;
  // Whether a click or Tab can give it the keyboard focus; absent: Edit, ComboBox,
  // CheckBox, RadioButton, Button, Hyperlink yes, others no.
  std::optional<bool> focusable;
  std::vector<Control> children;

  // Fluent setters, for tests.
  Control& with_automation_id(std::string id) { automation_id = std::move(id); return *this; }
  Control& with_class_name(std::string name_) { class_name = std::move(name_); return *this; }
  Control& with_localized_type(std::string text) { localized_control_type = std::move(text); return *this; }
  Control& with_aria_role(std::string role) { aria_role = std::move(role); return *this; }
  Control& with_heading_level(Variant level) { heading_level = std::move(level); return *this; }
  Control& at(Rect rect) { bounds = rect; return *this; }
  Control& without_bounds() { bounds_unreadable = true; return *this; }
  Control& with_value(std::string text) { value = std::move(text); return *this; }
  Control& with_format(FieldFormat f) { format = f; return *this; }
  Control& dropping_first_paste() { drops_first_paste = true; return *this; }
  Control& disabled() { enabled = false; return *this; }
  Control& keeping_options_in_tree() { options_in_tree = true; return *this; }
  Control& opening_popup() { options_in_popup = true; return *this; }
  Control& appearing_after_commit_of(std::string label) { appears_after_commit = std::move(label); return *this; }
  Control& ticked(bool on = true) { checked = on; return *this; }
  Control& in_group(std::string name_) { group = std::move(name_); return *this; }
  Control& with_invoke(bool on) { invoke_pattern = on; return *this; }
  Control& with_value_pattern(bool on) { value_pattern = on; return *this; }
  Control& with_toggle(bool on) { toggle_pattern = on; return *this; }
  Control& with_child(Control child) { children.push_back(std::move(child)); return *this; }
};

// Factories for the usual controls.
Control element(ControlType control_type, std::string name = {});
Control text(std::string name);
Control edit(std::string label, FieldFormat format = FieldFormat::Plain);
Control combo(std::string label, std::vector<std::string> options, std::string placeholder = "Select");
Control checkbox(std::string label, bool checked = false);
Control radio(std::string label, std::string group = {}, bool selected = false);
Control button(std::string name);
Control link(std::string name);
Control group(std::string name, std::vector<Control> children = {});

// A test on a control, by name: its check state, or the value it shows (compared
// ignoring ASCII case). Both given: both must hold. The control is one of the shown
// screen, or of the screen named by `screen` (as its values stand now).
struct Condition {
  std::string control;
  std::string screen;
  std::optional<bool> checked;
  std::optional<std::string> value;
  // Tests the control of this automation id instead of the one named `control`, at
  // any depth of the screen: one of several controls of the same name (two
  // questions with a "Yes" box each).
  std::string automation_id = {};
};

struct Transition {
  std::string control;  // the name of the pressed Button, Hyperlink, MenuItem or ListItem
  std::string to;       // the target screen id
  std::vector<Condition> when;
};

struct Screen {
  std::string id;
  // The heading text; "" shows no heading. May insert field values ("{Charity name}").
  std::string heading;
  std::vector<Control> controls;
  std::vector<Transition> transitions;

  // Start as a copy of another screen: its heading, controls and transitions unless
  // this screen gives its own (non-empty) ones; field values are shared with it.
  // Behaviours are never copied.
  std::string like;

  // Behaviours, all on the desktop's clock.
  // Shown only this long after it was entered; a loading screen (no heading, one
  // short text) stands meanwhile. Every visit.
  std::chrono::milliseconds appear_delay{0};
  std::string loading_text = "Loading...";
  // The first n presses of a control that has a transition do nothing (counted over
  // the desktop's life, not per visit).
  std::uint32_t ignored_clicks = 0;
  // Once it has been shown this long, the screen changes by itself to `changes_to`.
  // Every visit.
  std::optional<std::chrono::milliseconds> changes_after;
  std::string changes_to;
  // After this many SendInput calls that reach the program while it is shown, the
  // screen changes to `changes_on_input_to` (the raced screen). First visit only.
  std::uint32_t changes_after_inputs = 0;
  std::string changes_on_input_to;
  // Showing it clears every field value and check state of the interview (a new
  // entry starts).
  bool resets_entries = false;
  // Showing it opens the digital assistant's panel.
  bool opens_assistant = false;
  // After its nth FindAll while shown, the screen changes to `changes_to` the moment
  // that search has returned, so the elements it found are gone before they are
  // read. First visit only.
  std::uint32_t changes_after_find_alls = 0;
  // A text for screen readers, 1 by 1 pixel, just above the heading (visually
  // hidden, as web pages do it).
  std::string screen_reader_text;
  // The field (edit or combo box) of this label takes the keyboard focus as the
  // screen appears, every visit, as a form that focuses its first field does: keys
  // sent before anything is clicked go there.
  std::string focused_field;

  // Fluent helpers; each returns this screen.
  Screen& with_heading(std::string text) { heading = std::move(text); return *this; }
  Screen& add(Control control) { controls.push_back(std::move(control)); return *this; }
  Screen& add_text(std::string name) { return add(text(std::move(name))); }
  Screen& add_edit(std::string label, FieldFormat format = FieldFormat::Plain) {
    return add(edit(std::move(label), format));
  }
  Screen& add_combo(std::string label, std::vector<std::string> options, std::string placeholder = "Select") {
    return add(combo(std::move(label), std::move(options), std::move(placeholder)));
  }
  Screen& add_checkbox(std::string label, bool checked = false) { return add(checkbox(std::move(label), checked)); }
  Screen& add_radio(std::string label, std::string group_name = {}, bool selected = false) {
    return add(radio(std::move(label), std::move(group_name), selected));
  }
  // A button, and (when `to` is not empty) its transition.
  Screen& add_button(std::string name, std::string to = {});
  Screen& add_link(std::string name, std::string to = {});
  Screen& go(std::string control, std::string to, std::vector<Condition> when = {});
  Screen& appears_after(std::chrono::milliseconds delay) { appear_delay = delay; return *this; }
  Screen& ignores_clicks(std::uint32_t n) { ignored_clicks = n; return *this; }
  Screen& changes_to_after(std::chrono::milliseconds after, std::string to) {
    changes_after = after;
    changes_to = std::move(to);
    return *this;
  }
  Screen& changes_after_input(std::uint32_t send_input_calls, std::string to) {
    changes_after_inputs = send_input_calls;
    changes_on_input_to = std::move(to);
    return *this;
  }
  Screen& starts_new_entry() { resets_entries = true; return *this; }
  Screen& focusing(std::string label) { focused_field = std::move(label); return *this; }
  Screen& opening_assistant() { opens_assistant = true; return *this; }
  Screen& like_screen(std::string other) { like = std::move(other); return *this; }
  // The last control added (valid until the next one is added).
  Control& last() { return controls.back(); }
};

// The digital assistant's side panel: a Group with texts and a close button whose
// automation id is "closePanel". Pressing that button closes the panel.
struct AssistantPanel {
  bool open_at_start = false;
  bool close_invoke = true;   // the close button has an Invoke pattern
  bool close_bounds = true;   // the close button has a non-empty rectangle (else 0,0,0,0)
  std::vector<std::string> texts = {
      "TurboTax's digital assistant", "What can we help you with?", "Filing deadlines",
      "Help with a form", "Connect to internet for better answers"};
};

struct Process {
  std::uint32_t pid = 0;
  std::u16string exe_file;  // szExeFile; unpaired surrogates allowed
};

// A top-level window. Scenario::windows is the EnumWindows order (z-order, topmost first).
struct Window {
  Hwnd hwnd = 0;
  std::uint32_t pid = 0;
  std::string title;
  bool visible = true;
  bool minimized = false;
  Rect bounds{80, 40, 1680, 1000};
  // This window shows the interview (at most one window should).
  bool program = false;
  // Always on top (WS_EX_TOPMOST): it stays above every window that is not, even
  // when another window comes to the front.
  bool topmost = false;
  // A modal dialog of this owner window: while the dialog is visible the owner
  // takes no clicks or keys, and bringing the owner forward brings the dialog.
  Hwnd modal_for = 0;
  bool maximized = false;
};

// One monitor of the virtual desktop: where it lies in screen pixels (the primary
// monitor's top left corner is (0, 0); others may lie left of or above it) and its
// display scale. A per-monitor DPI aware process sees every monitor in physical
// pixels whatever its scale; one that is not aware is told the screen metrics in
// the logical pixels of the system scale, which is the primary monitor's.
struct Monitor {
  Rect bounds{0, 0, 1920, 1080};
  double scale = 1.0;
};

// Something that happens on the desktop by itself at a chosen moment: at a time
// since the desktop started, once a screen has been shown for a while, or right
// after a number of SendInput calls reached the program on a screen (its first
// visit each).
struct WorldEvent {
  enum class Kind {
    Quit,           // the tax program quits (as close_program)
    UserActivates,  // the user clicks another window: it comes to the front and the last input is the user's
    Minimize,       // the program's window is minimized
    OpenAssistant,  // the digital assistant's panel opens
  };
  Kind kind = Kind::Quit;
  std::optional<std::chrono::milliseconds> at;
  std::string on_screen;
  std::chrono::milliseconds after{0};
  Hwnd window = 0;  // UserActivates
  // With `on_screen`: fires right after this many SendInput calls reached the
  // program while the screen was shown, instead of after a time.
  std::uint32_t after_inputs = 0;
};

inline constexpr std::uint32_t kProgramPid = 4242;
inline constexpr Hwnd kProgramHwnd = 0x30142;
// Our own program: its process and its always-on-top window.
inline constexpr std::uint32_t kOwnPid = 3120;
inline constexpr Hwnd kOwnHwnd = 0x20a1c;

struct Scenario {
  std::string name;
  // Default: "System" (4), "explorer.exe" (1204), "tally-desk.exe" (3120) and the
  // tax program "TurboTax.exe" (kProgramPid).
  std::vector<Process> processes = default_processes();
  // Default: the program's visible window (kProgramHwnd) and the tally-desk window
  // (kOwnHwnd, 480 by 720, centred, always on top) in front of it.
  std::vector<Window> windows = default_windows();
  Hwnd foreground = kOwnHwnd;
  // The primary screen in physical pixels.
  std::int32_t screen_width = 1920;
  std::int32_t screen_height = 1080;
  // The monitors of the virtual desktop; none: the primary screen alone, at the
  // display scale. When given, the one whose corner is (0, 0) is the primary screen (its size
  // replaces screen_width and screen_height) and its scale is the display scale.
  std::vector<Monitor> monitors;
  // The process our own program runs in (GetCurrentProcessId).
  std::uint32_t own_pid = kOwnPid;

  // How the desktop behaves. Windows does the first three always; the others are
  // off unless a scenario asks for them.
  // SetForegroundWindow is refused unless our process owns the foreground window or
  // sent the last input.
  bool foreground_rules = true;
  // The title bar's Minimize, Maximize and Close buttons act on the window.
  bool frame_buttons_act = true;
  // The pointer stays on the monitors: absolute mouse coordinates beyond the primary
  // screen (without MOUSEEVENTF_VIRTUALDESK) land on its nearest edge, and a point
  // of the virtual screen that lies on no monitor on the nearest monitor's edge.
  bool clamp_pointer = true;
  // Input reaching the program and Invoke calls take effect this long after they
  // were made (keys and clicks are routed to their window when sent).
  std::chrono::milliseconds input_latency{0};
  std::chrono::milliseconds invoke_latency{0};
  // A program that discards type-ahead: a SendInput call that reaches it while it is
  // still handling the previous one (within input_latency of it) is lost, as in a
  // program that empties its input queue after every change it makes.
  bool drops_type_ahead = false;
  // Every UI Automation call costs this much virtual time.
  std::chrono::microseconds uia_call_cost{0};
  // Display scaling: physical pixels per logical pixel, and whether our process is
  // DPI aware. An unaware process is told the logical screen size by
  // GetSystemMetrics while UI Automation gives physical rectangles.
  double display_scale = 1.0;
  bool dpi_aware = true;
  // A minimized window that is restored has usable element rectangles only this
  // long after the restore.
  std::chrono::milliseconds restore_delay{0};
  // Elements lying outside the interview's document (scrolled out of its viewport)
  // cannot be hit by a click: the point reaches whatever is shown there.
  bool clip_to_document = false;
  // Failures injected into seam calls from the start, as Desktop::inject_fault.
  std::vector<Fault> faults;
  std::vector<WorldEvent> events;
  std::optional<std::filesystem::path> executable_path = std::filesystem::path("/opt/tally-desk/tally-desk.exe");
  std::chrono::nanoseconds wall_clock_start = std::chrono::seconds(1739199600);

  // The interview.
  std::string start_screen;  // "" : the first screen
  std::deque<Screen> screens;
  AssistantPanel assistant;
  // The window's own frame around the interview: title bar, menu bar, tabs, the
  // navigation tree, status bar, header texts (the date line and section names),
  // so that the tree holds every control type. Off: the window holds the screen only.
  bool chrome = true;
  std::string date_line = "Monday, February 10, 2025";

  // The guide (JSON text) this scenario is meant to be run with, when it is not the
  // sample guide.
  std::optional<std::string> guide_json;

  // Adds a screen (or returns the one with this id). References stay valid.
  Screen& screen(std::string id);
  const Screen* find_screen(std::string_view id) const;

  static std::vector<Process> default_processes();
  static std::vector<Window> default_windows();
};

// Checks that ids are unique and that every transition and change names a screen.
std::expected<void, std::string> check_scenario(const Scenario& scenario);

// Reads the JSON form (README.md); errors name the offending member.
std::expected<Scenario, std::string> scenario_from_json(std::string_view json);
std::expected<Scenario, std::string> load_scenario_file(const std::filesystem::path& path);

// The scenario files compiled into the library, by file name without ".json":
// "default" (the charity interview the sample guide runs through) and the
// recovery scenarios.
std::vector<std::string> builtin_scenario_names();
std::expected<Scenario, std::string> builtin_scenario(std::string_view name);
std::optional<std::string_view> builtin_scenario_json(std::string_view name);
// builtin_scenario("default"), which always loads.
Scenario default_scenario();

}  // namespace tally::platform::sim
