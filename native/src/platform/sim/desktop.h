// The simulated desktop: a platform::Os that behaves like a Windows desktop on
// which the tax program runs a scenario (scenario.h), on a virtual clock (clock.h).
//
// What it simulates:
// - processes (the Toolhelp walk in scenario order) and top-level windows
//   (EnumWindows in scenario order; visible, minimized, foreground);
// - the monitors (the primary screen and the virtual screen around them all), the
//   clipboard with Windows' rules (one owner at a
//   time; EmptyClipboard and SetClipboardData only while open; SetClipboardData
//   takes the block, which the system frees when the clipboard is emptied again)
//   and movable global memory blocks holding real bytes;
// - per-thread COM initialisation, each CoUninitialize matched against a
//   successful CoInitializeEx (ComCalls), and thread execution state;
// - system messages for the HRESULTs the program meets;
// - SendInput as Windows delivers it: each call is recorded as given, then
//   applied. Absolute mouse coordinates are mapped back to the pixel the caller
//   meant (the caller computes nx = x * 65535 / w, truncated toward zero; the
//   desktop inverts that exactly, off-screen points included). A left click (down,
//   then up at the same pixel) hits the topmost element under the point: an Edit
//   takes the focus, a CheckBox toggles, a RadioButton is selected in its group, a
//   ComboBox opens (or closes) its list, whose ListItems then appear in the tree;
//   a ListItem chooses its option and closes the list; a Button, Hyperlink or
//   MenuItem is pressed (a transition of the screen). Keys go to the focused
//   control, and only while the program's window is in the foreground (a click on
//   it brings it there): Ctrl+A selects all, Ctrl+V pastes the clipboard's
//   CF_UNICODETEXT over the selection, Unicode key events type, Tab commits the
//   focused field (reformatting its value) and moves the focus on, Escape closes an
//   open list; text typed into a combo box chooses the matching option when it is
//   committed;
// - the program's UI Automation tree: elements are references to live nodes; a
//   node that left the screen (screen changed, list closed, panel closed, program
//   closed) answers every call with UIA_E_ELEMENTNOTAVAILABLE. Invoke acts like a
//   click. Conditions and scopes are evaluated as UI Automation does (Descendants
//   excludes the element itself, Subtree includes it; FindFirst is the first in
//   depth-first order);
// - run_process and spawn_detached start real child processes of the host
//   (PATH lookup, the current environment plus the added variables, inherited
//   standard streams).
//
// Deterministic: the same scenario and the same calls give the same trace. All
// public members are thread-safe (one lock); sleeps happen outside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/clock.h"
#include "platform/sim/scenario.h"
#include "platform/sim/trace.h"

namespace tally::platform::sim {

struct DesktopOptions {
  ClockMode clock = ClockMode::Virtual;
  // Record the call trace (the SendInput, clipboard and sleep records are always kept).
  bool trace = true;
};

// The current state of one control of the shown screen, as the program shows it.
struct ControlState {
  ControlType control_type{};
  std::string name;
  std::string value;        // Edit: its text; ComboBox: the shown text
  bool checked = false;     // CheckBox ticked / RadioButton selected
  bool focused = false;
  bool list_open = false;   // ComboBox
  Rect bounds;
};

// What made the program leave a screen.
enum class LeftBy {
  Press,   // a button, link, menu item or list item of the screen was pressed
  Time,    // the screen changed by itself after a while (`changesAfterMs`)
  Inputs,  // the screen changed after so many inputs (`changesAfterInputs`)
  Search,  // the screen changed after so many searches (`changesAfterFindAlls`)
  GoTo,    // Desktop::go_to_screen
  Quit,    // the program quit
};

// One visit of a screen as it was left.
struct LeftScreen {
  std::string screen;   // its id
  std::string heading;  // as shown (templates filled); "" while loading
  // Its edit fields, combo boxes, check boxes and radio buttons (follow-ups only
  // once revealed), in tree order: what each showed and whether it was ticked.
  std::vector<ControlState> controls;
  LeftBy by = LeftBy::Press;
  std::string control;  // by a press: the name of the control pressed
};

// What left a screen, in words, for test messages: the pressed control's name in
// double quotes, or "a timed change", "a change after inputs", ...
std::string describe_leaving(const LeftScreen& left);

// COM calls of one thread: the CoInitializeEx calls that succeeded (S_OK or
// S_FALSE) and the CoUninitialize calls that matched one of them.
struct ComCalls {
  std::size_t initialized = 0;
  std::size_t uninitialized = 0;
  friend bool operator==(const ComCalls&, const ComCalls&) = default;
};

// Input that reached a window other than the program's interview: our own window,
// another application, a dialog.
struct WindowInput {
  std::uint32_t clicks = 0;
  std::uint32_t keys = 0;       // key-down records
  std::u16string text;          // what the Unicode key records typed
};

class Desktop final : public Os {
 public:
  explicit Desktop(Scenario scenario, DesktopOptions options = {});
  // Builds the default scenario.
  Desktop();
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // --- platform::Os -------------------------------------------------------
  std::int32_t co_initialize_multithreaded() override;
  void co_uninitialize() override;
  ComResult<Ref<UiaAutomation>> create_uia_automation() override;
  std::string system_message(std::int32_t hresult) override;
  ComResult<Ref<ProcessSnapshot>> create_process_snapshot() override;
  bool enum_windows(EnumWindowsProc proc, std::intptr_t lparam) override;
  std::uint32_t get_window_thread_process_id(Hwnd hwnd) override;
  bool is_window_visible(Hwnd hwnd) override;
  bool is_iconic(Hwnd hwnd) override;
  bool show_window(Hwnd hwnd, std::int32_t command) override;
  bool set_foreground_window(Hwnd hwnd) override;
  std::uint32_t send_input(std::span<const Input> inputs, std::int32_t record_size) override;
  // SM_CXSCREEN and SM_CYSCREEN: the primary monitor; SM_XVIRTUALSCREEN to
  // SM_CYVIRTUALSCREEN: the rectangle around every monitor. A process that is not
  // DPI aware is told them in logical pixels.
  std::int32_t get_system_metrics(std::int32_t index) override;
  Hmonitor monitor_from_point(std::int32_t x, std::int32_t y) override;
  ComResult<HGlobal> global_alloc(std::uint32_t flags, std::size_t bytes) override;
  void* global_lock(HGlobal block) override;
  bool global_unlock(HGlobal block) override;
  bool global_free(HGlobal block) override;
  ComResult<void> open_clipboard(Hwnd owner) override;
  bool empty_clipboard() override;
  ComResult<void> set_clipboard_data(std::uint32_t format, HGlobal block) override;
  bool close_clipboard() override;
  std::uint32_t set_thread_execution_state(std::uint32_t flags) override;
  std::optional<std::filesystem::path> executable_path() override;
  std::expected<std::uint32_t, std::error_code> run_process(const ChildProcess& child) override;
  std::expected<void, std::error_code> spawn_detached(const ChildProcess& child) override;
  std::chrono::nanoseconds monotonic_now() override;
  void sleep(std::chrono::nanoseconds duration) override;
  std::chrono::nanoseconds wall_clock_since_epoch() override;

  // --- Window calls that keep input on the program's window ----------------
  // GetForegroundWindow.
  Hwnd get_foreground_window() override;
  // WindowFromPoint followed by GetAncestor(GA_ROOT): the top-level window that a
  // click at this screen pixel reaches (0 for none).
  Hwnd window_from_point(std::int32_t x, std::int32_t y) override;
  // SetWindowPos with HWND_TOPMOST or HWND_NOTOPMOST, without moving, sizing or
  // activating the window.
  bool set_window_topmost(Hwnd hwnd, bool topmost) override;
  // GetCurrentProcessId.
  std::uint32_t current_process_id() override;

  // --- Records --------------------------------------------------------------
  VirtualClock& clock();
  std::vector<TraceEntry> trace() const;
  // Just the call names of trace(), in order.
  std::vector<std::string> trace_calls() const;
  void clear_trace();
  std::vector<SendInputCall> send_input_calls() const;
  std::vector<ClipboardWrite> clipboard_writes() const;
  // The sleeps of the clock (every thread).
  std::vector<SleepRecord> sleeps() const;
  std::chrono::nanoseconds total_slept() const;
  // Clears the trace, the SendInput, clipboard and sleep records.
  void clear_records();

  LiveObjects live_objects() const;
  // Global blocks that are neither freed nor owned by the clipboard.
  std::size_t leaked_global_blocks() const;
  // Uses of the seam that Windows would refuse or that hint at a fault of the
  // caller, in order, as readable texts: a block locked twice or used after it was
  // freed or handed to the clipboard, a clipboard call without an open clipboard,
  // UI Automation calls from a thread that never called CoInitializeEx, and so on.
  std::vector<std::string> misuse() const;

  // --- The program's state --------------------------------------------------
  // The id of the screen shown ("" before the first one; the loading screen counts
  // as the screen it loads).
  std::string current_screen() const;
  bool loading() const;
  // The heading as shown (templates filled), UTF-8; "" for none or while loading.
  std::string current_heading_text() const;
  // Every screen id shown, in order (a screen shown again appears again).
  std::vector<std::string> screen_history() const;
  // Every button, link, menu item or list item of a screen's own list that the
  // program acted on (clicked, invoked or pressed with Enter), by name, in order,
  // whether or not it led anywhere. A drop-down's options are not among them.
  std::vector<std::string> pressed_controls() const;
  // The title bar's Minimize, Maximize and Close buttons the program acted on
  // (clicked or invoked), by name, in order.
  std::vector<std::string> pressed_frame_buttons() const;
  // Every screen the program left, in order (a screen left several times appears
  // several times), with what its fields, boxes and lists showed and what left it.
  // The screen shown now is not among them.
  std::vector<LeftScreen> left_screens() const;
  // The controls of the shown screen (and of the open list and the assistant
  // panel), in tree order.
  std::vector<ControlState> controls() const;
  // The state of the first control of the shown screen with this name.
  std::optional<ControlState> control(std::string_view name) const;
  // The value last committed into the field of this label (what "{Label}" inserts).
  std::optional<std::string> entry(std::string_view label) const;
  bool assistant_open() const;
  // The clipboard's CF_UNICODETEXT up to its first zero unit; none when empty.
  std::optional<std::u16string> clipboard_text() const;
  bool clipboard_open() const;
  Hwnd foreground_window() const;
  // The windows in z-order, topmost first.
  std::vector<Hwnd> z_order() const;
  bool is_topmost(Hwnd hwnd) const;
  bool is_minimized(Hwnd hwnd) const;
  bool is_maximized(Hwnd hwnd) const;
  WindowInput input_received(Hwnd hwnd) const;
  // The flags last set with ES_CONTINUOUS on that thread (0 when never set).
  std::uint32_t execution_state(std::thread::id thread) const;
  std::size_t execution_state_requests() const;
  // Whether COM is initialised on that thread now (more successful CoInitializeEx
  // calls than CoUninitialize calls).
  bool com_initialized(std::thread::id thread) const;
  ComCalls com_calls(std::thread::id thread) const;
  // The pointer's position in screen pixels.
  std::pair<std::int32_t, std::int32_t> cursor() const;

  // --- Control of the world -------------------------------------------------
  void inject_fault(Fault fault);
  void clear_faults();
  void set_screen_size(std::int32_t width, std::int32_t height);
  void set_wall_clock(std::chrono::nanoseconds since_epoch);
  void set_executable_path(std::optional<std::filesystem::path> path);
  // Another program puts text on the clipboard.
  void set_clipboard_text(std::u16string text);
  // Another program holds the clipboard open (OpenClipboard then fails with
  // ERROR_ACCESS_DENIED) until released.
  void hold_clipboard(bool held);
  // Shows a screen at once, as if the program had gone there itself.
  void go_to_screen(std::string_view id);
  void open_assistant();
  // The program quits: its process and windows vanish, every element goes stale.
  void close_program();
  void set_foreground(Hwnd hwnd);
  // The user clicks another window: it comes to the front, and the last input on
  // the desktop is the user's, not ours.
  void user_activates(Hwnd hwnd);
  void set_minimized(Hwnd hwnd, bool minimized);
  void set_visible(Hwnd hwnd, bool visible);
  // The thread already belongs to a single-threaded apartment (as a window's thread
  // does): CoInitializeEx for the multithreaded one answers RPC_E_CHANGED_MODE there.
  void set_single_threaded_apartment(std::thread::id thread);

  // Opaque state shared with the objects handed out.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Installs a desktop as the process-wide platform::os() for a scope, then removes it.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(Desktop& desktop);
  ~ScopedDesktop();
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;
};

}  // namespace tally::platform::sim
