// The simulated desktop's shared state. Not part of the public interface.
#pragma once

#include <atomic>
#include <deque>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/clock.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"
#include "platform/sim/trace.h"
#include "text/utf.h"

namespace tally::platform::sim {

std::string ascii_lower(std::string_view text);
// The value an edit field shows once committed.
std::u16string format_field(FieldFormat format, std::u16string_view typed);

// What a node does when pressed, typed into or toggled.
enum class Role {
  Plain,
  Root,
  Heading,
  Edit,
  Combo,
  List,
  ListItem,
  CheckBox,
  Radio,
  Press,        // Button, Hyperlink, MenuItem ... of a screen: may lead somewhere
  ClosePanel,   // the assistant's close button
  FrameMinimize,  // the title bar's own buttons
  FrameMaximize,
  FrameClose,
};

// The live values of one field; shared by the screens that are `like` each other.
struct FieldState {
  std::u16string text;   // Edit: its text; ComboBox: the text typed into it
  bool all_selected = false;
  std::int32_t toggle = 0;  // CheckBox: 0 off, 1 on, 2 indeterminate; RadioButton: 1 selected
  std::optional<std::size_t> chosen;  // ComboBox: the chosen option
  bool typing = false;                // ComboBox: typed text not committed yet
  std::uint32_t pastes = 0;
  std::u16string initial_text;
  std::int32_t initial_toggle = 0;

  void reset() {
    text = initial_text;
    all_selected = false;
    toggle = initial_toggle;
    chosen.reset();
    typing = false;
    pastes = 0;
  }
};

// A number no other node of the process has had: the last part of a node's
// runtime id.
std::int32_t next_node_serial();

struct Node {
  Role role = Role::Plain;
  ControlType control_type = ControlType::Text;
  std::u16string name;
  std::string label;  // the name in UTF-8: transitions, conditions, entries, fault filters
  std::u16string automation_id;
  std::u16string class_name;
  std::u16string localized;
  std::u16string aria_role;
  Variant heading_level = std::int32_t{kHeadingLevel_None};
  Rect bounds;
  bool bounds_unreadable = false;
  bool has_invoke = false;
  bool has_value = false;
  bool has_toggle = false;
  bool focusable = false;
  std::u16string static_value;  // value pattern of other controls; ComboBox placeholder
  std::vector<std::u16string> options;
  FieldFormat format = FieldFormat::Plain;
  bool drops_first_paste = false;
  bool enabled = true;
  bool options_in_tree = false;  // ComboBox: its list stays in the tree while closed
  bool options_in_popup = false;  // ComboBox: its open list is a popup under the window
  std::shared_ptr<FieldState> field;
  std::string group_key;
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;
  std::weak_ptr<Node> combo;  // ListItem: its combo box
  std::size_t option = 0;     // ListItem: its option
  bool alive = true;
  std::int32_t serial = next_node_serial();
};

using NodePtr = std::shared_ptr<Node>;

// A screen with its `like` chain resolved.
struct ResolvedScreen {
  const Screen* screen = nullptr;  // the screen's own definition
  std::string heading;
  const std::vector<Control>* controls = nullptr;
  const std::vector<Transition>* transitions = nullptr;
  std::string store;  // where its field values live
};

struct Block {
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;
  std::uint32_t flags = 0;
  std::uint32_t locks = 0;
  bool freed = false;
  bool clipboard = false;  // owned by the clipboard
};

struct ThreadInfo {
  // Successful CoInitializeEx calls and CoUninitialize calls on the thread; COM is
  // initialised while the first exceeds the second.
  std::size_t com_initializations = 0;
  std::size_t com_uninitializations = 0;
  bool com_initialized() const { return com_initializations > com_uninitializations; }
  bool single_threaded = false;
  bool warned_no_com = false;
  std::uint32_t execution_state = 0;
};

// Input that reached the program's window and waits to be handled, or an Invoke
// that waits to take effect.
struct Pending {
  std::chrono::nanoseconds due{0};
  Input input;            // a mouse or keyboard record (unless `invoked`)
  std::int32_t x = 0;     // mouse: where the pointer was
  std::int32_t y = 0;
  NodePtr invoked;        // an Invoke of this node
};

struct FaultSlot {
  Fault fault;
  std::uint32_t seen = 0;
};

struct LiveCounters {
  std::atomic<std::size_t> automations{0};
  std::atomic<std::size_t> elements{0};
  std::atomic<std::size_t> arrays{0};
  std::atomic<std::size_t> conditions{0};
  std::atomic<std::size_t> walkers{0};
  std::atomic<std::size_t> patterns{0};
  std::atomic<std::size_t> process_snapshots{0};
};

// Counts one live object of a kind for as long as it exists.
class LiveToken {
 public:
  explicit LiveToken(std::atomic<std::size_t>& counter) : counter_(&counter) { counter_->fetch_add(1); }
  ~LiveToken() { counter_->fetch_sub(1); }
  LiveToken(const LiveToken&) = delete;
  LiveToken& operator=(const LiveToken&) = delete;

 private:
  std::atomic<std::size_t>* counter_;
};

struct Desktop::State {
  explicit State(Scenario scenario_in, DesktopOptions options_in);

  std::mutex mu;
  VirtualClock clock;
  DesktopOptions options;
  Scenario scenario;
  std::map<std::string, ResolvedScreen, std::less<>> screens;

  // Records.
  std::vector<TraceEntry> trace;
  std::vector<SendInputCall> inputs;
  std::vector<ClipboardWrite> clipboard_writes;
  std::vector<std::string> misuse;
  std::vector<FaultSlot> faults;
  LiveCounters live;

  // The desktop.
  std::vector<Process> processes;
  std::vector<Window> windows;  // z-order, topmost first
  Hwnd foreground = 0;
  std::int32_t screen_width = 1920;
  std::int32_t screen_height = 1080;
  // The monitors; the primary one's size is screen_width by screen_height.
  std::vector<Monitor> monitors;
  std::size_t primary = 0;
  std::optional<std::filesystem::path> executable_path;
  std::map<std::thread::id, ThreadInfo> threads;
  std::size_t execution_state_requests = 0;

  // Global memory and the clipboard.
  std::map<HGlobal, Block> blocks;
  HGlobal next_block = 0x00a40010;
  std::optional<std::thread::id> clipboard_open_by;
  bool clipboard_held_by_other = false;
  std::map<std::uint32_t, HGlobal> clipboard_data;

  // The program.
  bool program_running = true;
  NodePtr root;
  std::vector<NodePtr> chrome_before;
  std::vector<NodePtr> chrome_after;
  NodePtr doc;
  NodePtr assistant;
  NodePtr popup;  // the open list of a combo box whose list is a popup
  // A control of the shown screen that waits for a field's commit, built at its
  // place (in `holder`) but not shown: revealed at `index` among the document's
  // children, moving what lies from `top` down by `height`.
  struct Hidden {
    std::string after;
    NodePtr holder;
    std::size_t index = 0;
    std::int32_t top = 0;
    std::int32_t height = 0;
  };
  std::vector<Hidden> hidden;
  const ResolvedScreen* shown = nullptr;
  bool loading = false;
  std::chrono::nanoseconds appear_at{0};
  std::chrono::nanoseconds shown_at{0};
  std::uint32_t inputs_on_screen = 0;
  bool race_armed = false;
  std::weak_ptr<Node> focused;
  std::weak_ptr<Node> open_combo;
  std::map<std::string, std::uint32_t, std::less<>> visits;
  std::map<std::string, std::uint32_t, std::less<>> ignored_so_far;
  std::vector<std::string> history;
  std::vector<std::string> presses;  // the controls pressed, by label, in order
  std::vector<std::string> frame_presses;  // the title bar's buttons pressed, by label, in order
  std::vector<LeftScreen> left;  // the screens as they were left, in order
  std::map<std::string, std::shared_ptr<FieldState>, std::less<>> fields;
  std::map<std::string, std::string, std::less<>> entries;

  // Input.
  bool ctrl_down = false;
  bool shift_down = false;
  std::int32_t cursor_x = 0;
  std::int32_t cursor_y = 0;
  std::weak_ptr<Node> pressed;
  std::optional<char16_t> pending_high_surrogate;

  // Scheduled things.
  std::chrono::nanoseconds started_at{0};
  std::deque<Pending> pending;
  std::vector<std::optional<std::chrono::nanoseconds>> event_due;
  std::vector<bool> event_fired;
  // The instant being brought up to date (a queued input or event handled late is
  // dated at its own instant).
  std::optional<std::chrono::nanoseconds> processing_at;
  // Whether the last input on the desktop came from our process (SendInput) rather
  // than from the user.
  bool last_input_ours = true;
  // A program that drops type-ahead is busy handling input until this instant; the
  // SendInput call being applied reached it while busy, and is lost.
  std::chrono::nanoseconds program_busy_until{0};
  bool call_dropped = false;
  // The program's element rectangles are usable again from this instant on (a
  // restored window).
  std::chrono::nanoseconds rects_usable_at{0};
  std::uint32_t find_alls_on_screen = 0;
  bool find_all_change_armed = false;
  std::map<Hwnd, WindowInput> window_input;

  // --- helpers (callers hold `mu`) ---
  std::chrono::nanoseconds now() const { return processing_at ? *processing_at : clock.now(); }
  void record(std::string call, std::string detail, bool failed = false);
  // The first fault that fires for this call (every matching fault counts the call).
  std::optional<Fault> fault_for(std::string_view call, const std::string* element_name = nullptr);
  void note_misuse(std::string text);
  // Whether the calling thread has the clipboard open.
  bool clipboard_open_here() const;
  // Frees every block the clipboard holds and forgets them.
  void release_clipboard_blocks();
  ThreadInfo& this_thread();
  void require_com(std::string_view call);
  Window* window(Hwnd hwnd);
  const Window* program_window() const;
  Window* program_window_mut();
  // Brings a window to the top of its band (always-on-top windows stay above the
  // others) and makes it the foreground window.
  void bring_to_front(Hwnd hwnd);
  // The visible dialog that keeps this window from taking input, if any.
  const Window* modal_dialog_of(Hwnd hwnd) const;
  // The topmost visible, restored window under a point.
  const Window* window_at(std::int32_t x, std::int32_t y) const;
  void minimize_program();
  void quit_program();
  // Whether the program's element rectangles are where the window shows them.
  bool program_rects_usable() const;
  // A physical length or coordinate as GetSystemMetrics tells it to our process:
  // in logical pixels of the system scale (the primary monitor's) when the process
  // is not DPI aware.
  std::int32_t reported_screen_size(std::int32_t physical) const;
  // The rectangle around every monitor, physical pixels.
  Rect virtual_screen() const;
  // The monitor that shows a pixel (an index into `monitors`), if any.
  std::optional<std::size_t> monitor_at(std::int32_t x, std::int32_t y) const;
  // Where Windows keeps the pointer for a point: the point itself on a monitor,
  // else the nearest pixel of the nearest monitor.
  std::pair<std::int32_t, std::int32_t> onto_monitors(std::int32_t x, std::int32_t y) const;
  // An element's rectangle as UI Automation reports it: where the window shows it,
  // or moved off to where Windows parks a minimized window.
  Rect shown_bounds(const Node& node) const;

  // The program (program.cpp).
  void start_program();
  // Brings the world up to date: queued input and Invoke calls, events, timed
  // screen changes.
  void tick();
  void advance_screen(std::chrono::nanoseconds t);
  void fire_event(std::size_t index);
  void handle(const Pending& p);
  void after_find_all();
  // Queues something to take effect at its instant, after what is due before it.
  void schedule(Pending p);
  // Shows a screen; the one shown until then is recorded as left `by` that (by a
  // press: of `control`).
  void enter(std::string_view id, LeftBy by, std::string_view control = {});
  void leave(LeftBy by, std::string_view control = {});
  void appear();
  void compose_root();
  void kill(const NodePtr& node);
  void close_list();
  void open_list(const NodePtr& combo);
  void collapsed_list(const NodePtr& combo);
  void close_assistant();
  // Shows the hidden controls that wait for the commit of this field.
  void reveal_after(const std::string& label);
  void open_assistant_panel();
  void set_focus(const NodePtr& node);
  void commit(const NodePtr& node);
  void activate(const NodePtr& node);  // a click on the node, or Invoke
  void press(const NodePtr& node);
  bool condition_holds(const Condition& condition);
  void reset_entries();
  std::shared_ptr<FieldState> field_state(const std::string& store, const std::string& key, const Control& control);
  std::string fill_template(std::string_view text) const;
  // The label a control is shown and kept under: its raw name when it has one, else
  // its name with the template filled in.
  std::string control_label(const Control& control) const;
  // The program's element under a point (the open list first).
  NodePtr element_at(std::int32_t x, std::int32_t y);
  bool program_has_keyboard() const;
  // Moves the pointer and routes one record to the window it reaches.
  void apply_input(const Input& input, bool& reached_program);
  void program_mouse(const Input& input, std::int32_t x, std::int32_t y);
  void key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags);
  void type_text(std::u16string_view text);
  void paste();
  void tab();
  std::u16string shown_value(const Node& node) const;
  std::int32_t toggle_state(const Node& node) const;
  std::vector<NodePtr> focus_order() const;
  std::vector<NodePtr> preorder() const;
  // The shown screen's heading (templates filled); "" for none, while loading or
  // once the program has quit.
  std::string heading() const;
};

// What a node of the shown screen shows now.
ControlState state_of(const Desktop::State& s, const Node& n);

// Pre-order walk of a subtree.
template <class F>
void walk(const NodePtr& node, F&& visit) {
  visit(node);
  for (const NodePtr& child : node->children) walk(child, visit);
}

// The UI Automation client object of the desktop.
Ref<UiaAutomation> make_automation(const std::shared_ptr<Desktop::State>& state);
Ref<UiaElement> make_element(const std::shared_ptr<Desktop::State>& state, NodePtr node);

}  // namespace tally::platform::sim
