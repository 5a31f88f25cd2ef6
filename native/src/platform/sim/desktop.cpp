// The simulated desktop: processes, windows, input, clipboard, global memory,
// threads and time, and the records tests read back.
#include "platform/sim/desktop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/sim/internal.h"

namespace tally::platform::sim {

using std::chrono::nanoseconds;

// ---------------------------------------------------------------------------
// Text helpers

std::string ascii_lower(std::string_view text) {
  // Only A to Z are changed. Bytes of UTF-8 multibyte sequences are all 0x80 or above, so they
  // pass through unchanged.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns the text a field shows for what was typed, chosen by the field's format. The result is
// computed from the typed text alone, not from what the field held before.
std::u16string format_field(FieldFormat format, std::u16string_view typed) {
  switch (format) {
    case FieldFormat::Plain:
      return std::u16string(typed);
    case FieldFormat::Integer: {
      std::u16string digits;
      for (char16_t c : typed) {
        if (c >= u'0' && c <= u'9') digits += c;
      }
      return digits;
    }
    case FieldFormat::Date: {
      // Exactly eight digits are split 2/2/4 with slashes, so 02102025 becomes 02/10/2025. Any
      // other input is kept as typed.
      if (typed.size() == 8 && std::all_of(typed.begin(), typed.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        std::u16string out(typed.substr(0, 2));
        out += u'/';
        out += typed.substr(2, 2);
        out += u'/';
        out += typed.substr(4);
        return out;
      }
      return std::u16string(typed);
    }
    // Removes $, commas and spaces, then accepts an optional leading minus, digits, and optionally
    // a dot followed by digits. Cents are cut or padded to two digits and left out when they are
    // 00. Examples: "$1,234.5" gives 1234.50, "-.07" gives -0.07, "12.00" gives 12, and "1.239"
    // gives 1.23, cut and not rounded.
    case FieldFormat::Amount: {
      std::u16string s;
      for (char16_t c : typed) {
        if (c != u'$' && c != u',' && c != u' ') s += c;
      }
      std::size_t i = 0;
      std::u16string whole, cents;
      bool negative = false;
      if (i < s.size() && s[i] == u'-') {
        negative = true;
        ++i;
      }
      while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') whole += s[i++];
      bool dot = i < s.size() && s[i] == u'.';
      if (dot) {
        ++i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') cents += s[i++];
      }
      // Leftover characters, or a lone "-" or "." with no digits at all, return the typed text
      // unchanged, including any $ and commas.
      if (i != s.size() || (whole.empty() && cents.empty())) return std::u16string(typed);
      if (whole.empty()) whole.push_back(u'0');
      std::u16string out;
      out.reserve(whole.size() + 4);
      if (negative) out.push_back(u'-');
      out.append(whole);
      if (cents.size() > 2) cents.resize(2);
      cents.resize(2, u'0');
      if (cents != u"00") {
        out += u'.';
        out += cents;
      }
      return out;
    }
  }
  // Reached only when the format value lies outside the enum.
  return std::u16string(typed);
}

// ---------------------------------------------------------------------------
// Faults

Fault Fault::once(std::string call, std::int32_t hresult, std::optional<std::string> description) {
  return nth(std::move(call), 1, hresult, std::move(description));
}

// Fires on the nth matching call only (first = n, count = 1). Calls that match no fault do not
// advance its count.
Fault Fault::nth(std::string call, std::uint32_t n, std::int32_t hresult, std::optional<std::string> description) {
  Fault f;
  f.call = std::move(call);
  f.hresult = hresult;
  f.description = std::move(description);
  f.first = n;
  f.count = 1;
  return f;
}

// A count of 0 means there is no upper bound, so the fault fires on every matching call from the
// first on.
Fault Fault::always(std::string call, std::int32_t hresult, std::optional<std::string> description) {
  Fault f = nth(std::move(call), 1, hresult, std::move(description));
  f.count = 0;
  return f;
}

Fault Fault::null_result(std::string call) { return always(std::move(call), kS_OK); }

// ---------------------------------------------------------------------------
// State

Desktop::State::State(Scenario scenario_in, DesktopOptions options_in)
    : clock(options_in.clock), options(options_in), scenario(std::move(scenario_in)) {
  // A scenario that fails the check is still used. The problem is only logged as misuse, which
  // tests read through misuse().
  if (auto ok = check_scenario(scenario); !ok) note_misuse("scenario: " + ok.error());
  processes = scenario.processes;
  windows = scenario.windows;
  foreground = scenario.foreground;
  screen_width = scenario.screen_width;
  screen_height = scenario.screen_height;
  monitors = scenario.monitors;
  // When the scenario lists no monitors, one monitor at the origin covers its screen size at its
  // display scale.
  if (monitors.empty()) {
    monitors.push_back(Monitor{Rect{0, 0, screen_width, screen_height}, scenario.display_scale});
  }
  // The primary monitor is the first one whose top-left corner is (0,0).
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].bounds.left == 0 && monitors[i].bounds.top == 0) {
      primary = i;
      break;
    }
  }
  // The screen size is taken from the primary's right and bottom edges, which equal its width and
  // height because the primary normally sits at the origin.
  screen_width = monitors[primary].bounds.right;
  screen_height = monitors[primary].bounds.bottom;
  executable_path = scenario.executable_path;
  clock.set_wall_clock(scenario.wall_clock_start);
  // Each screen resolves its heading, controls and transitions along its like chain: the first
  // non-empty value found wins. store ends as the id of the last screen reached. The step limit
  // stops a cyclic chain, and an unknown like target ends the chain through nullptr. Example: B
  // like A, where B has no controls, means B uses A's controls and its store becomes A. The stored
  // pointers point into scenario.screens, which must not change afterwards.
  for (const Screen& s : scenario.screens) {
    ResolvedScreen r;
    r.screen = &s;
    r.store = s.id;
    const Screen* at = &s;
    for (std::size_t steps = 0; at != nullptr && steps <= scenario.screens.size(); ++steps) {
      if (r.heading.empty()) r.heading = at->heading;
      if (r.controls == nullptr && !at->controls.empty()) r.controls = &at->controls;
      if (r.transitions == nullptr && !at->transitions.empty()) r.transitions = &at->transitions;
      r.store = at->id;
      if (at->like.empty()) break;
      at = scenario.find_screen(at->like);
    }
    // If no screen in the chain has controls or transitions, the pointers fall back to the
    // screen's own empty lists, so they are never null.
    if (r.controls == nullptr) r.controls = &s.controls;
    if (r.transitions == nullptr) r.transitions = &s.transitions;
    screens.emplace(s.id, r);
  }
  // Always-on-top windows come first in the z-order, whatever order they were given in.
  std::stable_partition(windows.begin(), windows.end(), [](const Window& w) { return w.topmost; });
  // Each fault begins with a seen-count of zero.
  for (const Fault& f : scenario.faults) faults.push_back(FaultSlot{f, 0});
  started_at = clock.now();
  // Timed events get absolute due times measured from the start instant. Events without at stay
  // nullopt and fire through other triggers, such as input counts.
  event_due.assign(scenario.events.size(), std::nullopt);
  event_fired.assign(scenario.events.size(), false);
  for (std::size_t i = 0; i < scenario.events.size(); ++i) {
    if (scenario.events[i].at) event_due[i] = started_at + nanoseconds(*scenario.events[i].at);
  }
  start_program();
}

// With tracing off nothing is stored. Each entry also carries the calling thread and the current
// time.
void Desktop::State::record(std::string call, std::string detail, bool failed) {
  if (!options.trace) return;
  trace.push_back(TraceEntry{std::move(call), std::move(detail), failed, std::this_thread::get_id(), now()});
}

// Every matching slot's seen-count goes up on each call, even when an earlier slot already fired,
// so each slot counts calls on its own. Only the first slot that fires is returned. A slot matches
// by call name, and optionally by element name and by the screen shown while the program runs.
std::optional<Fault> Desktop::State::fault_for(std::string_view call, const std::string* element_name) {
  std::optional<Fault> fired;
  for (FaultSlot& slot : faults) {
    const Fault& f = slot.fault;
    if (f.call != call) continue;
    if (f.element_name && (element_name == nullptr || *element_name != *f.element_name)) continue;
    if (f.screen && (shown == nullptr || !program_running || shown->screen->id != *f.screen)) continue;
    std::uint32_t n = ++slot.seen;
    // A fault fires on matching calls first through first+count-1, or on every call from first on
    // when count is 0. Example: nth("X", 3) fires on the third matching call only.
    bool fires = n >= f.first && (f.count == 0 || n < f.first + f.count);
    if (fires && !fired) fired = f;
  }
  return fired;
}

void Desktop::State::note_misuse(std::string text) { misuse.push_back(std::move(text)); }

// Creates a default ThreadInfo the first time a thread is seen.
ThreadInfo& Desktop::State::this_thread() { return threads[std::this_thread::get_id()]; }

// Warns at most once per thread about a COM call without initialization. A thread marked
// single-threaded is exempt. The warning says whether CoInitializeEx was never called or was
// undone.
void Desktop::State::require_com(std::string_view call) {
  ThreadInfo& t = this_thread();
  if (t.com_initialized() || t.single_threaded || t.warned_no_com) return;
  t.warned_no_com = true;
  note_misuse(t.com_uninitializations > 0
                  ? fmt::format("{} on a thread whose CoInitializeEx was undone by CoUninitialize", call)
                  : fmt::format("{} on a thread that never called CoInitializeEx", call));
}

// Handle 0 never matches, even if some window has hwnd 0.
Window* Desktop::State::window(Hwnd hwnd) {
  for (Window& w : windows) {
    if (w.hwnd == hwnd && hwnd != 0) return &w;
  }
  return nullptr;
}

// Returns null while the program is not running, even if its window is still listed. Otherwise it
// returns the first window flagged program in z-order.
const Window* Desktop::State::program_window() const {
  if (!program_running) return nullptr;
  for (const Window& w : windows) {
    if (w.program) return &w;
  }
  return nullptr;
}

Window* Desktop::State::program_window_mut() {
  if (!program_running) return nullptr;
  for (Window& w : windows) {
    if (w.program) return &w;
  }
  return nullptr;
}

// Moves the window to the front of its band. A topmost window goes to the very front, and any
// other window goes just behind the last topmost one. The foreground always becomes this handle,
// so callers that only want to reorder must restore the foreground themselves.
void Desktop::State::bring_to_front(Hwnd hwnd) {
  auto it = std::find_if(windows.begin(), windows.end(), [&](const Window& w) { return w.hwnd == hwnd; });
  if (it == windows.end()) return;
  Window moved = *it;
  windows.erase(it);
  auto place = moved.topmost ? windows.begin()
                             : std::find_if(windows.begin(), windows.end(), [](const Window& w) { return !w.topmost; });
  windows.insert(place, std::move(moved));
  foreground = hwnd;
}

// Only a visible window whose modal_for is this handle counts, and the first such window in
// z-order is returned.
const Window* Desktop::State::modal_dialog_of(Hwnd hwnd) const {
  for (const Window& w : windows) {
    if (w.modal_for == hwnd && hwnd != 0 && w.visible) return &w;
  }
  return nullptr;
}

// Walks the windows front to back, so the frontmost hit wins. Hidden windows, minimized windows,
// and the program window while its rects are unusable are skipped. Right and bottom edges are
// exclusive.
const Window* Desktop::State::window_at(std::int32_t x, std::int32_t y) const {
  for (const Window& w : windows) {
    if (!w.visible || w.minimized || (w.program && !program_rects_usable())) continue;
    if (x >= w.bounds.left && x < w.bounds.right && y >= w.bounds.top && y < w.bounds.bottom) return &w;
  }
  return nullptr;
}

// Rects are usable only while the program window exists and is not minimized, and once the restore
// delay set by show_window has passed.
bool Desktop::State::program_rects_usable() const {
  const Window* w = program_window();
  return w != nullptr && !w->minimized && now() >= rects_usable_at;
}

// While rects are unusable, the node is shifted by the offset that puts the window's top-left at
// (-32000,-32000). An empty rect is returned as is. Example: a window at (100,50) with a node at
// (110,60)-(200,80) gives (-31990,-31990)-(-31900,-31970).
Rect Desktop::State::shown_bounds(const Node& node) const {
  const Window* w = program_window();
  if (w == nullptr || program_rects_usable() || node.bounds == Rect{}) return node.bounds;
  // A minimized window lies at (-32000, -32000) with everything in it.
  const std::int32_t dx = -32000 - w->bounds.left, dy = -32000 - w->bounds.top;
  return Rect{node.bounds.left + dx, node.bounds.top + dy, node.bounds.right + dx, node.bounds.bottom + dy};
}

// Unless the scenario is DPI-aware, a size is divided by the primary monitor's scale and rounded
// to nearest. A scale of zero or less leaves it unchanged. Example: 2880 at scale 1.5 reports
// 1920.
std::int32_t Desktop::State::reported_screen_size(std::int32_t physical) const {
  const double scale = monitors[primary].scale;
  if (scenario.dpi_aware || scale <= 0) return physical;
  return static_cast<std::int32_t>(std::lround(static_cast<double>(physical) / scale));
}

// The bounding box of every monitor. The constructor makes sure there is at least one, so front()
// is valid.
Rect Desktop::State::virtual_screen() const {
  Rect all = monitors.front().bounds;
  for (const Monitor& m : monitors) {
    all.left = std::min(all.left, m.bounds.left);
    all.top = std::min(all.top, m.bounds.top);
    all.right = std::max(all.right, m.bounds.right);
    all.bottom = std::max(all.bottom, m.bounds.bottom);
  }
  return all;
}

std::optional<std::size_t> Desktop::State::monitor_at(std::int32_t x, std::int32_t y) const {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& b = monitors[i].bounds;
    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return i;
  }
  return std::nullopt;
}

// A point that lies on no monitor is clamped into each monitor in turn and moved to the nearest
// result by squared distance. On a tie the earlier monitor wins, and 64-bit arithmetic keeps the
// squares from overflowing. Example: with monitors (0,0)-(1920,1080) and (1920,0)-(3840,1080), the
// point (4000,-5) goes to (3839,0).
std::pair<std::int32_t, std::int32_t> Desktop::State::onto_monitors(std::int32_t x, std::int32_t y) const {
  if (monitor_at(x, y)) return {x, y};
  std::pair<std::int32_t, std::int32_t> best{x, y};
  std::int64_t best_distance = -1;
  for (const Monitor& m : monitors) {
    // The max() keeps the clamp range valid even for a monitor of zero width or height.
    const std::int32_t cx = std::clamp(x, m.bounds.left, std::max(m.bounds.right - 1, m.bounds.left));
    const std::int32_t cy = std::clamp(y, m.bounds.top, std::max(m.bounds.bottom - 1, m.bounds.top));
    const std::int64_t dx = static_cast<std::int64_t>(cx) - x, dy = static_cast<std::int64_t>(cy) - y;
    const std::int64_t distance = dx * dx + dy * dy;
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = {cx, cy};
    }
  }
  return best;
}

// Also closes any open drop-down list. If the program held the foreground, it passes to the first
// visible, unminimized other window in z-order, or to none.
void Desktop::State::minimize_program() {
  Window* w = program_window_mut();
  if (w == nullptr || w->minimized) return;
  w->minimized = true;
  close_list();
  if (foreground == w->hwnd) {
    // Windows activates the next window in the z-order.
    foreground = 0;
    for (const Window& other : windows) {
      if (other.visible && !other.minimized && other.hwnd != w->hwnd) {
        foreground = other.hwnd;
        break;
      }
    }
  }
}

// leave() runs first, while the shown screen is still set, so the exit is recorded against that
// screen. The pid comes from the last window flagged program.
void Desktop::State::quit_program() {
  if (!program_running) return;
  leave(LeftBy::Quit);
  std::uint32_t pid = 0;
  for (const Window& w : windows) {
    if (w.program) pid = w.pid;
  }
  kill(root);
  program_running = false;
  pending.clear();
  // Every window and process with that pid is removed too. A pid of 0 removes only the windows
  // flagged program.
  std::erase_if(windows, [&](const Window& w) { return w.program || (pid != 0 && w.pid == pid); });
  std::erase_if(processes, [&](const Process& p) { return pid != 0 && p.pid == pid; });
  if (window(foreground) == nullptr) foreground = 0;
}

// ---------------------------------------------------------------------------
// Desktop

namespace {

std::string hwnd_text(Hwnd hwnd) { return fmt::format("hwnd={:#x}", hwnd); }

// Copies the process list when it is created, so later changes to the desktop's processes are not
// seen. The token keeps it counted among live snapshots for as long as it exists.
class SimProcessSnapshot final : public ProcessSnapshot {
 public:
  SimProcessSnapshot(std::shared_ptr<Desktop::State> s, std::vector<Process> entries)
      : s_(std::move(s)), entries_(std::move(entries)), token_(s_->live.process_snapshots) {}

  // first() always restarts at entry 0. next() moves on from the last position, so calling next()
  // before first() starts at entry 1.
  std::optional<ProcessEntry> first() override { return step("Process32FirstW", 0); }
  std::optional<ProcessEntry> next() override { return step("Process32NextW", pos_ + 1); }

  // A faulted close fails without marking the snapshot closed, so a retry can still succeed.
  // Closing a second time is misuse.
  bool close() override {
    std::lock_guard lock(s_->mu);
    if (auto f = s_->fault_for("CloseHandle")) {
      s_->record("CloseHandle", "snapshot", true);
      return false;
    }
    if (closed_) {
      s_->note_misuse("CloseHandle on a process snapshot that was already closed");
      s_->record("CloseHandle", "snapshot", true);
      return false;
    }
    closed_ = true;
    s_->record("CloseHandle", "snapshot");
    return true;
  }

 private:
  // A fault or a closed snapshot fails without moving. Otherwise the position moves even past the
  // end, so every next() after ERROR_NO_MORE_FILES keeps failing.
  std::optional<ProcessEntry> step(const char* call, std::size_t at) {
    std::lock_guard lock(s_->mu);
    if (s_->fault_for(call) || closed_) {
      if (closed_) s_->note_misuse(fmt::format("{} on a closed process snapshot", call));
      s_->record(call, "", true);
      return std::nullopt;
    }
    pos_ = at;
    if (pos_ >= entries_.size()) {
      s_->record(call, "ERROR_NO_MORE_FILES", true);
      return std::nullopt;
    }
    const Process& p = entries_[pos_];
    ProcessEntry e;
    e.process_id = p.pid;
    // The name is cut at the first NUL and at 259 units, which leaves room for a terminator in a
    // 260-unit buffer.
    e.exe_file = p.exe_file.substr(0, std::min(p.exe_file.find(u'\0'), std::size_t{259}));
    s_->record(call, fmt::format("pid={}", p.pid));
    return e;
  }

  std::shared_ptr<Desktop::State> s_;
  std::vector<Process> entries_;
  std::size_t pos_ = 0;
  bool closed_ = false;
  LiveToken token_;
};

}  // namespace

// The state lives in a shared_ptr, so the snapshots and automation objects handed out keep it
// alive after the Desktop is gone.
Desktop::Desktop(Scenario scenario, DesktopOptions options)
    : state_(std::make_shared<State>(std::move(scenario), options)) {}

Desktop::Desktop() : Desktop(default_scenario()) {}

Desktop::~Desktop() = default;

// Returns, in order of precedence: a fault's hresult, RPC_E_CHANGED_MODE on a thread marked
// single-threaded, S_FALSE when already initialized, and S_OK otherwise. Each success raises the
// thread's initialization count.
std::int32_t Desktop::co_initialize_multithreaded() {
  std::lock_guard lock(state_->mu);
  ThreadInfo& t = state_->this_thread();
  if (auto f = state_->fault_for("CoInitializeEx")) {
    state_->record("CoInitializeEx", "COINIT_MULTITHREADED", true);
    return f->hresult;
  }
  if (t.single_threaded) {
    state_->record("CoInitializeEx", "COINIT_MULTITHREADED", true);
    return kRPC_E_CHANGED_MODE;
  }
  const bool again = t.com_initialized();
  ++t.com_initializations;
  state_->record("CoInitializeEx", "COINIT_MULTITHREADED");
  return again ? kS_FALSE : kS_OK;
}

// A CoUninitialize with no initialization to match is traced as failed and noted as misuse, and
// the counts are left alone.
void Desktop::co_uninitialize() {
  std::lock_guard lock(state_->mu);
  ThreadInfo& t = state_->this_thread();
  state_->record("CoUninitialize", "", !t.com_initialized());
  if (!t.com_initialized()) {
    state_->note_misuse("CoUninitialize without a CoInitializeEx of its own on this thread");
    return;
  }
  ++t.com_uninitializations;
}

// The fault check comes before require_com, so a faulted call never warns about missing COM.
ComResult<Ref<UiaAutomation>> Desktop::create_uia_automation() {
  std::lock_guard lock(state_->mu);
  if (auto f = state_->fault_for("CoCreateInstance")) {
    state_->record("CoCreateInstance", "CLSID_CUIAutomation", true);
    return std::unexpected(ComError{f->hresult, f->description});
  }
  state_->require_com("CoCreateInstance");
  state_->record("CoCreateInstance", "CLSID_CUIAutomation");
  return make_automation(state_);
}

// The trace entry is written before the fault check and is never marked failed; a fault gives an
// empty string. Codes outside the table also give an empty string, and every text ends in CRLF.
std::string Desktop::system_message(std::int32_t hresult) {
  std::lock_guard lock(state_->mu);
  state_->record("FormatMessage", fmt::format("hresult={:#010x}", static_cast<std::uint32_t>(hresult)));
  if (state_->fault_for("FormatMessage")) return {};
  switch (static_cast<std::uint32_t>(hresult)) {
    case 0x00000000u:
      return "The operation completed successfully.\r\n";
    case 0x00000001u:
      return "Incorrect function.\r\n";
    case 0x80004001u:
      return "Not implemented\r\n";
    case 0x80004002u:
      return "No such interface supported\r\n";
    case 0x80004003u:
      return "Invalid pointer\r\n";
    case 0x80004004u:
      return "Operation aborted\r\n";
    case 0x80004005u:
      return "Unspecified error\r\n";
    case 0x8000FFFFu:
      return "Catastrophic failure\r\n";
    case 0x80040154u:
      return "Class not registered\r\n";
    case 0x800401F0u:
      return "CoInitialize has not been called.\r\n";
    case 0x80010106u:
      return "Cannot change thread mode after it is set.\r\n";
    case 0x80070002u:
      return "The system cannot find the file specified.\r\n";
    case 0x80070005u:
      return "Access is denied.\r\n";
    case 0x80070006u:
      return "The handle is invalid.\r\n";
    case 0x80070008u:
      return "Not enough memory resources are available to process this command.\r\n";
    case 0x8007000Eu:
      return "Not enough memory resources are available to complete this operation.\r\n";
    case 0x80070057u:
      return "The parameter is incorrect.\r\n";
    case 0x80070578u:
      return "Invalid window handle.\r\n";
    case 0x8007058Au:
      return "Thread does not have a clipboard open.\r\n";
    default:
      // UIA_E_ELEMENTNOTAVAILABLE and the other UI Automation codes have no text.
      return {};
  }
}

// The snapshot holds its own copy of the process list as it is at this call.
ComResult<Ref<ProcessSnapshot>> Desktop::create_process_snapshot() {
  std::lock_guard lock(state_->mu);
  state_->tick();
  if (auto f = state_->fault_for("CreateToolhelp32Snapshot")) {
    state_->record("CreateToolhelp32Snapshot", "TH32CS_SNAPPROCESS", true);
    return std::unexpected(ComError{f->hresult, f->description});
  }
  state_->record("CreateToolhelp32Snapshot", "TH32CS_SNAPPROCESS");
  return Ref<ProcessSnapshot>(std::make_unique<SimProcessSnapshot>(state_, state_->processes));
}

// Handles are copied in z-order under the lock, and then the callback runs unlocked, so windows
// the callback changes do not affect the walk. A callback that returns false stops the walk and
// makes the result false.
bool Desktop::enum_windows(EnumWindowsProc proc, std::intptr_t lparam) {
  std::vector<Hwnd> order;
  {
    std::lock_guard lock(state_->mu);
    state_->tick();
    if (state_->fault_for("EnumWindows")) {
      state_->record("EnumWindows", "", true);
      return false;
    }
    state_->record("EnumWindows", "");
    for (const Window& w : state_->windows) order.push_back(w.hwnd);
  }
  // The callback runs without the lock: it calls back into the desktop.
  for (Hwnd h : order) {
    if (!proc(h, lparam)) return false;
  }
  return true;
}

// Returns only the process id; 0 means an unknown handle or a fault.
std::uint32_t Desktop::get_window_thread_process_id(Hwnd hwnd) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const Window* w = state_->window(hwnd);
  if (state_->fault_for("GetWindowThreadProcessId") || w == nullptr) {
    state_->record("GetWindowThreadProcessId", hwnd_text(hwnd), true);
    return 0;
  }
  state_->record("GetWindowThreadProcessId", hwnd_text(hwnd));
  return w->pid;
}

bool Desktop::is_window_visible(Hwnd hwnd) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const Window* w = state_->window(hwnd);
  // A fault makes the answer false and is traced as a failed call. An unknown handle also gives
  // false but is traced as a success.
  bool fault = state_->fault_for("IsWindowVisible").has_value();
  bool result = !fault && w != nullptr && w->visible;
  state_->record("IsWindowVisible", hwnd_text(hwnd), fault);
  return result;
}

bool Desktop::is_iconic(Hwnd hwnd) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const Window* w = state_->window(hwnd);
  bool fault = state_->fault_for("IsIconic").has_value();
  bool result = !fault && w != nullptr && w->minimized;
  state_->record("IsIconic", hwnd_text(hwnd), fault);
  return result;
}

// Returns whether the window was visible before the call. Hide only clears visible, and minimize
// both shows and minimizes. Normal, maximize and restore clear the minimized flag; for the
// minimized program window they also hold back usable rects for the scenario's restore_delay.
// SW_SHOW only shows, and any other command changes nothing.
bool Desktop::show_window(Hwnd hwnd, std::int32_t command) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  std::string detail = fmt::format("{} command={}", hwnd_text(hwnd), command);
  Window* w = state_->window(hwnd);
  if (state_->fault_for("ShowWindow") || w == nullptr) {
    state_->record("ShowWindow", detail, true);
    return false;
  }
  state_->record("ShowWindow", detail);
  bool was_visible = w->visible;
  constexpr std::int32_t kSW_HIDE = 0, kSW_SHOWNORMAL = 1, kSW_SHOWMINIMIZED = 2, kSW_MAXIMIZE = 3, kSW_SHOW = 5,
                         kSW_MINIMIZE = 6;
  switch (command) {
    case kSW_HIDE:
      w->visible = false;
      break;
    case kSW_SHOWMINIMIZED:
    case kSW_MINIMIZE:
      w->visible = true;
      w->minimized = true;
      break;
    case kSW_SHOWNORMAL:
    case kSW_MAXIMIZE:
    case kSW_RESTORE:
      if (w->program && w->minimized) state_->rects_usable_at = state_->now() + state_->scenario.restore_delay;
      w->visible = true;
      w->minimized = false;
      break;
    case kSW_SHOW:
      w->visible = true;
      break;
    default:
      break;
  }
  return was_visible;
}

// Fails for an unknown or hidden window. On success the window comes to the front, and if it has a
// visible modal dialog, the dialog ends up as foreground.
bool Desktop::set_foreground_window(Hwnd hwnd) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.tick();
  Window* w = s.window(hwnd);
  if (s.fault_for("SetForegroundWindow") || w == nullptr || !w->visible) {
    s.record("SetForegroundWindow", hwnd_text(hwnd), true);
    return false;
  }
  // Windows lets a process take the foreground only while it owns the foreground
  // window or sent the last input; otherwise it just flashes the taskbar button.
  const Window* current = s.window(s.foreground);
  // Having no foreground window, or one owned by our own pid, counts as owning it. The refusal
  // applies only when the scenario turns on foreground_rules.
  bool owns_foreground = current == nullptr || current->pid == s.scenario.own_pid;
  if (s.scenario.foreground_rules && !owns_foreground && !s.last_input_ours) {
    s.record("SetForegroundWindow", hwnd_text(hwnd) + " refused", true);
    return false;
  }
  s.record("SetForegroundWindow", hwnd_text(hwnd));
  s.bring_to_front(hwnd);
  // A window with a modal dialog hands the activation on to the dialog.
  if (const Window* dialog = s.modal_dialog_of(hwnd)) s.bring_to_front(dialog->hwnd);
  return true;
}

// A wrong record size delivers nothing and is noted as misuse. A SendInput fault delivers only the
// fault's inserted count, capped at the number sent. Every call is logged with its whole input
// list, however many records were delivered.
std::uint32_t Desktop::send_input(std::span<const Input> inputs, std::int32_t record_size) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.tick();
  auto count = static_cast<std::uint32_t>(inputs.size());
  std::uint32_t delivered = count;
  bool fault = false;
  if (record_size != kInputRecordSize) {
    s.note_misuse(fmt::format("SendInput with a record size of {} (an INPUT is {} bytes)", record_size,
                              kInputRecordSize));
    delivered = 0;
    fault = true;
  } else if (auto f = s.fault_for("SendInput")) {
    // Only the first delivered records reach apply_input; the rest are dropped without effect.
    delivered = std::min(f->inserted, count);
    fault = true;
  }
  s.inputs.push_back(SendInputCall{std::vector<Input>(inputs.begin(), inputs.end()), record_size, delivered, s.now()});
  s.record("SendInput", fmt::format("records={} inserted={}", count, delivered), fault);
  bool reached_program = false;
  if (delivered > 0) s.last_input_ours = true;
  // While the program is still busy from earlier input and the scenario drops type-ahead, this
  // call is flagged for apply_input as dropped. Only input that reached the program and was not
  // dropped extends the busy time. Example: with 200 ms latency and input at t=0 the program is
  // busy until 200 ms, so a call at 100 ms is dropped and does not extend it.
  s.call_dropped = s.scenario.drops_type_ahead && s.now() < s.program_busy_until;
  // An input that made the program show another screen is not one of that screen's.
  const std::size_t screens_before = s.history.size();
  for (std::uint32_t i = 0; i < delivered; ++i) s.apply_input(inputs[i], reached_program);
  if (reached_program && !s.call_dropped) s.program_busy_until = s.now() + s.scenario.input_latency;
  s.call_dropped = false;
  // An input counts toward the current screen only when the program received it, a screen is
  // shown, nothing is loading, and no screen change happened during this call.
  if (reached_program && s.shown != nullptr && !s.loading && s.history.size() == screens_before) {
    ++s.inputs_on_screen;
    const Screen& screen = *s.shown->screen;
    // Events due after so many inputs on this screen's first visit.
    for (std::size_t i = 0; i < s.scenario.events.size(); ++i) {
      const WorldEvent& e = s.scenario.events[i];
      if (!s.event_fired[i] && e.after_inputs > 0 && e.on_screen == screen.id && s.visits[screen.id] == 1 &&
          s.inputs_on_screen == e.after_inputs) {
        s.fire_event(i);
      }
    }
    // An armed race fires once: after changes_after_inputs inputs on this screen it moves to
    // changes_on_input_to.
    if (s.race_armed && s.inputs_on_screen >= screen.changes_after_inputs) {
      s.race_armed = false;
      s.enter(screen.changes_on_input_to, LeftBy::Inputs);
    }
  }
  return delivered;
}

// Virtual-screen values come from the bounding box of all monitors. Every value is scaled through
// the primary monitor's DPI, and unknown indexes give 0.
std::int32_t Desktop::get_system_metrics(std::int32_t index) {
  std::lock_guard lock(state_->mu);
  std::string detail = fmt::format("index={}", index);
  if (state_->fault_for("GetSystemMetrics")) {
    state_->record("GetSystemMetrics", detail, true);
    return 0;
  }
  state_->record("GetSystemMetrics", detail);
  const State& s = *state_;
  const Rect all = s.virtual_screen();
  switch (index) {
    case kSM_CXSCREEN:
      return s.reported_screen_size(s.screen_width);
    case kSM_CYSCREEN:
      return s.reported_screen_size(s.screen_height);
    case kSM_XVIRTUALSCREEN:
      return s.reported_screen_size(all.left);
    case kSM_YVIRTUALSCREEN:
      return s.reported_screen_size(all.top);
    case kSM_CXVIRTUALSCREEN:
      return s.reported_screen_size(all.right - all.left);
    case kSM_CYVIRTUALSCREEN:
      return s.reported_screen_size(all.bottom - all.top);
    default:
      return 0;
  }
}

Hmonitor Desktop::monitor_from_point(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(state_->mu);
  const std::optional<std::size_t> at = state_->monitor_at(x, y);
  // Monitor handles as Windows numbers them: small values from 0x10001 on.
  const Hmonitor found = at ? 0x10001 + *at : 0;
  state_->record("MonitorFromPoint", fmt::format("x={} y={} {}", x, y, found == 0 ? "none" : fmt::format("{:#x}", found)));
  return found;
}

// Handles come from next_block in steps of 0x10 and are never reused, even after a free.
ComResult<HGlobal> Desktop::global_alloc(std::uint32_t flags, std::size_t bytes) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("flags={:#x} bytes={}", flags, bytes);
  if (auto f = s.fault_for("GlobalAlloc")) {
    s.record("GlobalAlloc", detail, true);
    return std::unexpected(ComError{f->hresult, f->description});
  }
  HGlobal h = s.next_block;
  s.next_block += 0x10;
  Block b;
  b.size = bytes;
  b.flags = flags;
  // At least one byte is allocated, so data is never null even for zero bytes, while size keeps
  // the requested count. make_unique zero-fills the array.
  b.data = std::make_unique<std::byte[]>(std::max<std::size_t>(bytes, 1));
  s.blocks.emplace(h, std::move(b));
  s.record("GlobalAlloc", detail);
  return h;
}

// A missing or freed block fails as misuse. A zero-size block fails without counting a lock. Each
// success raises the lock count that GlobalUnlock lowers.
void* Desktop::global_lock(HGlobal block) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("block={:#x}", block);
  if (s.fault_for("GlobalLock")) {
    s.record("GlobalLock", detail, true);
    return nullptr;
  }
  auto it = s.blocks.find(block);
  if (it == s.blocks.end() || it->second.freed) {
    s.note_misuse(fmt::format("GlobalLock of block {:#x}, which is not allocated", block));
    s.record("GlobalLock", detail, true);
    return nullptr;
  }
  Block& b = it->second;
  // Locking a block the clipboard owns is noted as misuse but still succeeds.
  if (b.clipboard) s.note_misuse(fmt::format("GlobalLock of block {:#x} after it was handed to the clipboard", block));
  if (b.size == 0) {
    s.record("GlobalLock", detail, true);
    return nullptr;  // a zero-byte movable block is discarded
  }
  ++b.locks;
  s.record("GlobalLock", detail);
  return b.data.get();
}

bool Desktop::global_unlock(HGlobal block) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("block={:#x}", block);
  auto it = s.blocks.find(block);
  if (s.fault_for("GlobalUnlock") || it == s.blocks.end() || it->second.freed) {
    s.record("GlobalUnlock", detail, true);
    return false;
  }
  Block& b = it->second;
  // Unlocking a block below zero locks is misuse and fails.
  if (b.locks == 0) {
    s.note_misuse(fmt::format("GlobalUnlock of block {:#x}, which is not locked", block));
    s.record("GlobalUnlock", detail, true);
    return false;
  }
  --b.locks;
  s.record("GlobalUnlock", detail);
  return b.locks > 0;  // FALSE with NO_ERROR once the block is unlocked
}

// Freed blocks stay in the map marked freed, so a second free or a later lock is caught as misuse.
// Blocks owned by the clipboard cannot be freed by the caller.
bool Desktop::global_free(HGlobal block) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("block={:#x}", block);
  if (s.fault_for("GlobalFree")) {
    s.record("GlobalFree", detail, true);
    return false;
  }
  auto it = s.blocks.find(block);
  if (it == s.blocks.end() || it->second.freed) {
    s.note_misuse(fmt::format("GlobalFree of block {:#x}, which is not allocated", block));
    s.record("GlobalFree", detail, true);
    return false;
  }
  if (it->second.clipboard) {
    s.note_misuse(fmt::format("GlobalFree of block {:#x}, which belongs to the clipboard", block));
    s.record("GlobalFree", detail, true);
    return false;
  }
  it->second.freed = true;
  it->second.data.reset();
  s.record("GlobalFree", detail);
  return true;
}

// Fails with access denied while another program holds the clipboard (see hold_clipboard) or
// another thread has it open. Opening it again on the same thread succeeds.
ComResult<void> Desktop::open_clipboard(Hwnd owner) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("owner={:#x}", owner);
  if (auto f = s.fault_for("OpenClipboard")) {
    s.record("OpenClipboard", detail, true);
    return std::unexpected(ComError{f->hresult, f->description});
  }
  auto me = std::this_thread::get_id();
  if (s.clipboard_held_by_other || (s.clipboard_open_by && *s.clipboard_open_by != me)) {
    s.record("OpenClipboard", detail, true);
    return std::unexpected(ComError{hresult_from_win32(kERROR_ACCESS_DENIED), std::nullopt});
  }
  s.clipboard_open_by = me;
  s.record("OpenClipboard", detail);
  return {};
}

// True only on the thread that opened the clipboard.
bool Desktop::State::clipboard_open_here() const {
  return clipboard_open_by && *clipboard_open_by == std::this_thread::get_id();
}

// Frees every block the clipboard owns and forgets every format. The blocks stay in the map,
// marked freed.
void Desktop::State::release_clipboard_blocks() {
  for (auto& [format, h] : clipboard_data) {
    auto it = blocks.find(h);
    if (it != blocks.end()) {
      it->second.freed = true;
      it->second.data.reset();
    }
  }
  clipboard_data.clear();
}

bool Desktop::empty_clipboard() {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  if (s.fault_for("EmptyClipboard")) {
    s.record("EmptyClipboard", "", true);
    return false;
  }
  if (!s.clipboard_open_here()) {
    s.note_misuse("EmptyClipboard without an open clipboard");
    s.record("EmptyClipboard", "", true);
    return false;
  }
  s.release_clipboard_blocks();
  s.record("EmptyClipboard", "");
  return true;
}

// On success the block passes to the clipboard: the caller may no longer free it. The record
// copies the block's bytes as they are at this moment.
ComResult<void> Desktop::set_clipboard_data(std::uint32_t format, HGlobal block) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("format={} block={:#x}", format, block);
  if (auto f = s.fault_for("SetClipboardData")) {
    s.record("SetClipboardData", detail, true);
    return std::unexpected(ComError{f->hresult, f->description});
  }
  if (!s.clipboard_open_here()) {
    s.note_misuse("SetClipboardData without an open clipboard");
    s.record("SetClipboardData", detail, true);
    return std::unexpected(ComError{hresult_from_win32(kERROR_CLIPBOARD_NOT_OPEN), std::nullopt});
  }
  auto it = s.blocks.find(block);
  if (it == s.blocks.end() || it->second.freed || it->second.clipboard) {
    s.note_misuse(fmt::format("SetClipboardData with block {:#x}, which the caller does not own", block));
    s.record("SetClipboardData", detail, true);
    return std::unexpected(ComError{hresult_from_win32(6), std::nullopt});  // ERROR_INVALID_HANDLE
  }
  Block& b = it->second;
  if (b.locks > 0) s.note_misuse(fmt::format("SetClipboardData with block {:#x} still locked", block));
  ClipboardWrite w;
  w.format = format;
  w.bytes.assign(b.data.get(), b.data.get() + b.size);
  w.at = s.now();
  if (format == kCF_UNICODETEXT) {
    bool terminated = false;
    // CF_UNICODETEXT is read as little-endian 16-bit units up to the first zero unit, and an odd
    // trailing byte is ignored. Example: the bytes 48 00 69 00 00 00 give u"Hi".
    for (std::size_t i = 0; 2 * i + 1 < b.size; ++i) {
      auto u = static_cast<char16_t>(static_cast<unsigned>(b.data[2 * i]) |
                                     (static_cast<unsigned>(b.data[2 * i + 1]) << 8));
      if (u == 0) {
        terminated = true;
        break;
      }
      w.text.push_back(u);
    }
    if (!terminated) s.note_misuse("CF_UNICODETEXT without a terminating zero unit");
  }
  // A block already stored under the same format is freed before the new one takes its place.
  auto old = s.clipboard_data.find(format);
  if (old != s.clipboard_data.end()) {
    auto ob = s.blocks.find(old->second);
    if (ob != s.blocks.end()) {
      ob->second.freed = true;
      ob->second.data.reset();
    }
  }
  b.clipboard = true;
  s.clipboard_data[format] = block;
  s.clipboard_writes.push_back(std::move(w));
  s.record("SetClipboardData", detail);
  return {};
}

// Only the thread that opened the clipboard may close it.
bool Desktop::close_clipboard() {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  if (s.fault_for("CloseClipboard")) {
    s.record("CloseClipboard", "", true);
    return false;
  }
  if (!s.clipboard_open_here()) {
    s.note_misuse("CloseClipboard without an open clipboard");
    s.record("CloseClipboard", "", true);
    return false;
  }
  s.clipboard_open_by.reset();
  s.record("CloseClipboard", "");
  return true;
}

// Returns the thread's previous state with kES_CONTINUOUS always set. The stored state is replaced
// only when the new flags include kES_CONTINUOUS, but every successful call counts as a request.
std::uint32_t Desktop::set_thread_execution_state(std::uint32_t flags) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  std::string detail = fmt::format("flags={:#010x}", flags);
  if (s.fault_for("SetThreadExecutionState")) {
    s.record("SetThreadExecutionState", detail, true);
    return 0;
  }
  ThreadInfo& t = s.this_thread();
  std::uint32_t previous = t.execution_state | kES_CONTINUOUS;
  if ((flags & kES_CONTINUOUS) != 0) t.execution_state = flags;
  ++s.execution_state_requests;
  s.record("SetThreadExecutionState", detail);
  return previous;
}

// With no path set, the call is traced as failed and returns nullopt.
std::optional<std::filesystem::path> Desktop::executable_path() {
  std::lock_guard lock(state_->mu);
  if (state_->fault_for("GetModuleFileName")) {
    state_->record("GetModuleFileName", "", true);
    return std::nullopt;
  }
  state_->record("GetModuleFileName", "", !state_->executable_path.has_value());
  return state_->executable_path;
}

Hwnd Desktop::get_foreground_window() {
  std::lock_guard lock(state_->mu);
  state_->tick();
  state_->record("GetForegroundWindow", hwnd_text(state_->foreground));
  return state_->foreground;
}

// Uses the same hit test as window_at, so minimized and hidden windows, and the program window
// before its rects are usable, are never found. No hit gives 0.
Hwnd Desktop::window_from_point(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const Window* w = state_->window_at(x, y);
  Hwnd found = w != nullptr ? w->hwnd : 0;
  state_->record("WindowFromPoint", fmt::format("x={} y={} {}", x, y, hwnd_text(found)));
  return found;
}

bool Desktop::set_window_topmost(Hwnd hwnd, bool topmost) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.tick();
  std::string detail = fmt::format("{} {}", hwnd_text(hwnd), topmost ? "HWND_TOPMOST" : "HWND_NOTOPMOST");
  Window* w = s.window(hwnd);
  if (s.fault_for("SetWindowPos") || w == nullptr) {
    s.record("SetWindowPos", detail, true);
    return false;
  }
  s.record("SetWindowPos", detail);
  // The window moves to the top of its new band; the foreground stays where it is.
  w->topmost = topmost;
  Hwnd keep = s.foreground;
  s.bring_to_front(hwnd);
  s.foreground = keep;
  return true;
}

std::uint32_t Desktop::current_process_id() {
  std::lock_guard lock(state_->mu);
  return state_->scenario.own_pid;
}

// Reads the clock without the desktop lock, since the clock has its own mutex.
nanoseconds Desktop::monotonic_now() { return state_->clock.now(); }

// The trace entry is written under the desktop lock, which is released before the sleep, so a
// real-time sleep does not block other threads. ms is a double, so 1500 microseconds shows as
// ms=1.5.
void Desktop::sleep(nanoseconds duration) {
  {
    std::lock_guard lock(state_->mu);
    double ms = static_cast<double>(duration.count()) / 1e6;
    state_->record("Sleep", fmt::format("ms={}", ms));
  }
  state_->clock.sleep(duration);
}

nanoseconds Desktop::wall_clock_since_epoch() { return state_->clock.wall_since_epoch(); }

// ---------------------------------------------------------------------------
// Records

VirtualClock& Desktop::clock() { return state_->clock; }

std::vector<TraceEntry> Desktop::trace() const {
  std::lock_guard lock(state_->mu);
  return state_->trace;
}

std::vector<std::string> Desktop::trace_calls() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  out.reserve(state_->trace.size());
  for (const TraceEntry& e : state_->trace) out.push_back(e.call);
  return out;
}

void Desktop::clear_trace() {
  std::lock_guard lock(state_->mu);
  state_->trace.clear();
}

std::vector<SendInputCall> Desktop::send_input_calls() const {
  std::lock_guard lock(state_->mu);
  return state_->inputs;
}

std::vector<ClipboardWrite> Desktop::clipboard_writes() const {
  std::lock_guard lock(state_->mu);
  return state_->clipboard_writes;
}

std::vector<SleepRecord> Desktop::sleeps() const { return state_->clock.sleeps(); }
nanoseconds Desktop::total_slept() const { return state_->clock.total_slept(); }

// Clears the trace, the input calls, the clipboard writes and the clock's sleeps, but not the
// misuse notes, faults or program state.
void Desktop::clear_records() {
  std::lock_guard lock(state_->mu);
  state_->trace.clear();
  state_->inputs.clear();
  state_->clipboard_writes.clear();
  state_->clock.clear_sleeps();
}

// The counters are atomics read without the lock, one at a time, so together they need not
// describe a single instant.
LiveObjects Desktop::live_objects() const {
  const LiveCounters& c = state_->live;
  LiveObjects o;
  o.automations = c.automations.load();
  o.elements = c.elements.load();
  o.arrays = c.arrays.load();
  o.conditions = c.conditions.load();
  o.walkers = c.walkers.load();
  o.patterns = c.patterns.load();
  o.process_snapshots = c.process_snapshots.load();
  return o;
}

// Counts blocks that are neither freed nor owned by the clipboard.
std::size_t Desktop::leaked_global_blocks() const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(std::count_if(state_->blocks.begin(), state_->blocks.end(), [](const auto& kv) {
    return !kv.second.freed && !kv.second.clipboard;
  }));
}

std::vector<std::string> Desktop::misuse() const {
  std::lock_guard lock(state_->mu);
  return state_->misuse;
}

// ---------------------------------------------------------------------------
// The program's state

std::string Desktop::current_screen() const {
  // Empty while the program is not running or shows no screen.
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->shown != nullptr && state_->program_running ? state_->shown->screen->id : std::string();
}

bool Desktop::loading() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->loading;
}

std::string Desktop::current_heading_text() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->heading();
}

std::vector<std::string> Desktop::screen_history() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->history;
}

std::vector<std::string> Desktop::pressed_controls() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->presses;
}

std::vector<std::string> Desktop::pressed_frame_buttons() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->frame_presses;
}

// Names how a screen was left; a press names the control in quotes. "?" is returned only for a
// value outside LeftBy.
std::string describe_leaving(const LeftScreen& left) {
  switch (left.by) {
    case LeftBy::Press: return "\"" + left.control + "\"";
    case LeftBy::Time: return "a timed change";
    case LeftBy::Inputs: return "a change after inputs";
    case LeftBy::Search: return "a change after searches";
    case LeftBy::GoTo: return "go_to_screen";
    case LeftBy::Quit: return "the program quitting";
  }
  return "?";
}

std::vector<LeftScreen> Desktop::left_screens() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->left;
}

// The value is the one shown_value gives, and checked means the field's toggle is 1. Focus and
// open-list state come from comparing the node with the weak pointers kept in the state. bounds
// are the node's own, not shown_bounds.
ControlState state_of(const Desktop::State& s, const Node& n) {
  ControlState c;
  c.control_type = n.control_type;
  c.name = n.label;
  c.value = text::utf16_to_utf8(s.shown_value(n));
  c.checked = n.field && n.field->toggle == 1;
  c.focused = s.focused.lock().get() == &n;
  c.list_open = s.open_combo.lock().get() == &n;
  c.bounds = n.bounds;
  return c;
}

// Walks the document and then the assistant panel, leaving out each top node, so controls appear
// in walk order.
std::vector<ControlState> Desktop::controls() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  std::vector<ControlState> out;
  const State& s = *state_;
  if (!s.program_running) return out;
  for (const NodePtr& top : {s.doc, s.assistant}) {
    if (!top) continue;
    walk(top, [&](const NodePtr& n) {
      if (n != top) out.push_back(state_of(s, *n));
    });
  }
  return out;
}

// The first match by label, searching the document and then the assistant, wins. A plain Text node
// is skipped when a sibling Edit or Combo has the same label, so a search for a field's name finds
// the field and not its caption.
std::optional<ControlState> Desktop::control(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const State& s = *state_;
  std::optional<ControlState> found;
  if (!s.program_running) return found;
  for (const NodePtr& top : {s.doc, s.assistant}) {
    if (!top || found) continue;
    walk(top, [&](const NodePtr& n) {
      // Field captions share their field's name; the field itself is what callers mean.
      if (found || n == top || n->label != name) return;
      if (n->control_type == ControlType::Text && n->role == Role::Plain) {
        NodePtr parent = n->parent.lock();
        bool caption = false;
        if (parent) {
          for (const NodePtr& sib : parent->children) {
            if (sib != n && sib->label == n->label && (sib->role == Role::Edit || sib->role == Role::Combo)) {
              caption = true;
            }
          }
        }
        if (caption) return;
      }
      found = state_of(s, *n);
    });
  }
  return found;
}

// nullopt when nothing was entered under that label.
std::optional<std::string> Desktop::entry(std::string_view label) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->entries.find(label);
  if (it == state_->entries.end()) return std::nullopt;
  return it->second;
}

bool Desktop::assistant_open() const {
  std::lock_guard lock(state_->mu);
  return state_->assistant != nullptr;
}

// Decodes the text the same way set_clipboard_data does. nullopt when there is no text format or
// its block has been freed.
std::optional<std::u16string> Desktop::clipboard_text() const {
  std::lock_guard lock(state_->mu);
  const State& s = *state_;
  auto it = s.clipboard_data.find(kCF_UNICODETEXT);
  if (it == s.clipboard_data.end()) return std::nullopt;
  auto b = s.blocks.find(it->second);
  if (b == s.blocks.end() || b->second.freed) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; 2 * i + 1 < b->second.size; ++i) {
    auto u = static_cast<char16_t>(static_cast<unsigned>(b->second.data[2 * i]) |
                                   (static_cast<unsigned>(b->second.data[2 * i + 1]) << 8));
    if (u == 0) break;
    text.push_back(u);
  }
  return text;
}

// Counts as open when any thread has it open or another program holds it.
bool Desktop::clipboard_open() const {
  std::lock_guard lock(state_->mu);
  return state_->clipboard_open_by.has_value() || state_->clipboard_held_by_other;
}

Hwnd Desktop::foreground_window() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  return state_->foreground;
}

std::vector<Hwnd> Desktop::z_order() const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  std::vector<Hwnd> out;
  for (const Window& w : state_->windows) out.push_back(w.hwnd);
  return out;
}

bool Desktop::is_topmost(Hwnd hwnd) const {
  std::lock_guard lock(state_->mu);
  const Window* w = state_->window(hwnd);
  return w != nullptr && w->topmost;
}

bool Desktop::is_minimized(Hwnd hwnd) const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const Window* w = state_->window(hwnd);
  return w != nullptr && w->minimized;
}

bool Desktop::is_maximized(Hwnd hwnd) const {
  std::lock_guard lock(state_->mu);
  state_->tick();
  const Window* w = state_->window(hwnd);
  return w != nullptr && w->maximized;
}

// A window that received no input gives an empty WindowInput.
WindowInput Desktop::input_received(Hwnd hwnd) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->window_input.find(hwnd);
  return it == state_->window_input.end() ? WindowInput{} : it->second;
}

// 0 for a thread that never called into the desktop.
std::uint32_t Desktop::execution_state(std::thread::id thread) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->threads.find(thread);
  return it == state_->threads.end() ? 0 : it->second.execution_state;
}

std::size_t Desktop::execution_state_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->execution_state_requests;
}

bool Desktop::com_initialized(std::thread::id thread) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->threads.find(thread);
  return it != state_->threads.end() && it->second.com_initialized();
}

ComCalls Desktop::com_calls(std::thread::id thread) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->threads.find(thread);
  if (it == state_->threads.end()) return ComCalls{};
  return ComCalls{it->second.com_initializations, it->second.com_uninitializations};
}

std::pair<std::int32_t, std::int32_t> Desktop::cursor() const {
  std::lock_guard lock(state_->mu);
  return {state_->cursor_x, state_->cursor_y};
}

// ---------------------------------------------------------------------------
// Control of the world

void Desktop::inject_fault(Fault fault) {
  // The new slot goes after the existing ones, so an earlier slot for the same call wins when both
  // fire. Its count starts at zero, so calls are counted from now on.
  std::lock_guard lock(state_->mu);
  state_->faults.push_back(FaultSlot{std::move(fault), 0});
}

void Desktop::clear_faults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

// Resizes the primary monitor from its top-left corner, so the virtual-screen metrics change too.
void Desktop::set_screen_size(std::int32_t width, std::int32_t height) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.screen_width = width;
  s.screen_height = height;
  Rect& primary = s.monitors[s.primary].bounds;
  primary.right = primary.left + width;
  primary.bottom = primary.top + height;
}

void Desktop::set_wall_clock(nanoseconds since_epoch) { state_->clock.set_wall_clock(since_epoch); }

void Desktop::set_executable_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(state_->mu);
  state_->executable_path = std::move(path);
}

// Sets the clipboard as another program would: no open or close, no trace entry and no
// clipboard_writes record. The text is stored as UTF-16LE; the final zero unit comes from
// make_unique zero-filling the array.
void Desktop::set_clipboard_text(std::u16string text) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.release_clipboard_blocks();
  HGlobal h = s.next_block;
  s.next_block += 0x10;
  Block b;
  b.size = (text.size() + 1) * 2;
  b.flags = kGMEM_MOVEABLE;
  b.data = std::make_unique<std::byte[]>(b.size);
  for (std::size_t i = 0; i < text.size(); ++i) {
    b.data[2 * i] = static_cast<std::byte>(text[i] & 0xFF);
    b.data[2 * i + 1] = static_cast<std::byte>(text[i] >> 8);
  }
  b.clipboard = true;
  s.blocks.emplace(h, std::move(b));
  s.clipboard_data[kCF_UNICODETEXT] = h;
}

// While held, OpenClipboard fails with access denied on every thread.
void Desktop::hold_clipboard(bool held) {
  std::lock_guard lock(state_->mu);
  state_->clipboard_held_by_other = held;
}

void Desktop::go_to_screen(std::string_view id) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  state_->enter(id, LeftBy::GoTo);
}

void Desktop::open_assistant() {
  std::lock_guard lock(state_->mu);
  state_->open_assistant_panel();
}

void Desktop::close_program() {
  std::lock_guard lock(state_->mu);
  state_->quit_program();
}

// Stands for the user clicking a window: it comes to the front, and the last input no longer
// counts as ours, so foreground rules can refuse later requests.
void Desktop::user_activates(Hwnd hwnd) {
  std::lock_guard lock(state_->mu);
  state_->tick();
  if (state_->window(hwnd) == nullptr) return;
  state_->bring_to_front(hwnd);
  state_->last_input_ours = false;
}

// Unlike user_activates, this leaves last_input_ours unchanged.
void Desktop::set_foreground(Hwnd hwnd) {
  std::lock_guard lock(state_->mu);
  if (state_->window(hwnd) != nullptr) state_->bring_to_front(hwnd);
}

// Only the flag changes: there is no foreground handover, list closing or rect delay, unlike
// minimize_program and show_window.
void Desktop::set_minimized(Hwnd hwnd, bool minimized) {
  std::lock_guard lock(state_->mu);
  if (Window* w = state_->window(hwnd)) w->minimized = minimized;
}

void Desktop::set_visible(Hwnd hwnd, bool visible) {
  std::lock_guard lock(state_->mu);
  if (Window* w = state_->window(hwnd)) w->visible = visible;
}

// A thread marked this way gets RPC_E_CHANGED_MODE from co_initialize_multithreaded and is exempt
// from the missing-COM warning.
void Desktop::set_single_threaded_apartment(std::thread::id thread) {
  std::lock_guard lock(state_->mu);
  state_->threads[thread].single_threaded = true;
}

// Installs this desktop for the scope. The destructor installs null rather than whatever was
// installed before, so nested scopes do not restore the outer desktop.
ScopedDesktop::ScopedDesktop(Desktop& desktop) { install_os(&desktop); }
ScopedDesktop::~ScopedDesktop() { install_os(nullptr); }

}  // namespace tally::platform::sim
