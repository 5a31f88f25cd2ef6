// The platform seam: the only way the driver, the executor and the commands reach
// the operating system. It mirrors the Windows calls the program makes, one method
// per call, so that the code above it can make exactly those calls in their order
// and see exactly their failures. Two implementations exist: the real Windows one
// (platform/win32) and an in-process simulated desktop (platform/sim).
//
// Conventions of the seam:
// - A COM call that fails reports its HRESULT and, when the thread's COM error
//   information held one, its description. A call that reports success but hands
//   back no object is reported as a failure with HRESULT 0 (S_OK).
// - Win32 calls whose failure the program reports give the HRESULT made from the
//   thread's last-error code (HRESULT_FROM_WIN32).
// - Texts cross the seam as they arrive from Windows: UTF-16 code units, possibly
//   holding unpaired surrogates. Decoding is done above the seam.
// - Every owned COM reference is a Ref<T>: destroying it releases the reference.
// - Error texts are formed above the seam from what it reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tally::platform {

// ---------------------------------------------------------------------------
// Failures

// A failed COM or Win32 call, as the calling thread saw it.
struct ComError {
  std::int32_t hresult = 0;
  // The description left in the thread's COM error information (IErrorInfo),
  // UTF-8; absent when there was none.
  std::optional<std::string> description;

  friend bool operator==(const ComError&, const ComError&) = default;
};

template <class T>
using ComResult = std::expected<T, ComError>;

// HRESULTs and codes the program names.
inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kS_FALSE = 1;
inline constexpr std::int32_t kRPC_E_CHANGED_MODE = static_cast<std::int32_t>(0x80010106u);
inline constexpr std::int32_t kE_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kREGDB_E_CLASSNOTREG = static_cast<std::int32_t>(0x80040154u);
inline constexpr std::int32_t kUIA_E_ELEMENTNOTAVAILABLE = static_cast<std::int32_t>(0x80040201u);

// HRESULT_FROM_WIN32.
constexpr std::int32_t hresult_from_win32(std::uint32_t code) {
  return code == 0 || (code & 0x80000000u) != 0
             ? static_cast<std::int32_t>(code)
             : static_cast<std::int32_t>((code & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// ---------------------------------------------------------------------------
// Owned COM references

template <class T>
using Ref = std::unique_ptr<T>;

// ---------------------------------------------------------------------------
// UI Automation client

// UIA identifiers used by the program.
inline constexpr std::int32_t kUIA_InvokePatternId = 10000;
inline constexpr std::int32_t kUIA_ValuePatternId = 10002;
inline constexpr std::int32_t kUIA_TogglePatternId = 10015;
inline constexpr std::int32_t kUIA_ControlTypePropertyId = 30003;
// VT_BOOL: whether the element has the keyboard focus now.
inline constexpr std::int32_t kUIA_HasKeyboardFocusPropertyId = 30008;
inline constexpr std::int32_t kUIA_AutomationIdPropertyId = 30011;
// VT_BOOL: whether a selectable element (a radio button, a list item) is selected;
// false for an element that cannot be selected.
inline constexpr std::int32_t kUIA_SelectionItemIsSelectedPropertyId = 30079;
inline constexpr std::int32_t kUIA_HeadingLevelPropertyId = 30173;
inline constexpr std::int32_t kHeadingLevel_None = 80050;

// The UI Automation control type ids (UIA_ButtonControlTypeId, ...), the one
// vocabulary of control kinds for the driver, the simulation and the tree dump.
// An element of a kind this list does not name still arrives with its number as
// the value (a newer Windows may add kinds).
enum class ControlType : std::int32_t {
  Button = 50000,
  Calendar = 50001,
  CheckBox = 50002,
  ComboBox = 50003,
  Edit = 50004,
  Hyperlink = 50005,
  Image = 50006,
  ListItem = 50007,
  List = 50008,
  Menu = 50009,
  MenuBar = 50010,
  MenuItem = 50011,
  ProgressBar = 50012,
  RadioButton = 50013,
  ScrollBar = 50014,
  Slider = 50015,
  Spinner = 50016,
  StatusBar = 50017,
  Tab = 50018,
  TabItem = 50019,
  Text = 50020,
  ToolBar = 50021,
  ToolTip = 50022,
  Tree = 50023,
  TreeItem = 50024,
  Custom = 50025,
  Group = 50026,
  Thumb = 50027,
  DataGrid = 50028,
  DataItem = 50029,
  Document = 50030,
  SplitButton = 50031,
  Window = 50032,
  Pane = 50033,
  Header = 50034,
  HeaderItem = 50035,
  Table = 50036,
  TitleBar = 50037,
  Separator = 50038,
  SemanticZoom = 50039,
  AppBar = 50040,
};
inline constexpr ControlType kFirstControlType = ControlType::Button;
inline constexpr ControlType kLastControlType = ControlType::AppBar;

// The id's name as UI Automation spells it ("Button", "CheckBox", "AppBar"); empty
// for an id outside the list.
std::string_view control_type_name(ControlType type);

enum class TreeScope : std::int32_t {
  Element = 1,
  Children = 2,
  Descendants = 4,
  Subtree = 7,
};

// The ToggleState values.
inline constexpr std::int32_t kToggleState_Off = 0;
inline constexpr std::int32_t kToggleState_On = 1;
inline constexpr std::int32_t kToggleState_Indeterminate = 2;

// A RECT in screen pixels, as CurrentBoundingRectangle gives it.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A VARIANT, reduced to the types the program creates or inspects. Anything else
// arrives as VariantOther with its VARTYPE; the Windows side clears the VARIANT.
struct VariantEmpty {
  friend bool operator==(const VariantEmpty&, const VariantEmpty&) = default;
};
struct VariantOther {
  std::uint16_t vartype = 0;
  friend bool operator==(const VariantOther&, const VariantOther&) = default;
};
// VT_EMPTY, VT_I4, VT_BOOL, VT_BSTR, other.
using Variant = std::variant<VariantEmpty, std::int32_t, bool, std::u16string, VariantOther>;

// IUIAutomationCondition.
class UiaCondition {
 public:
  virtual ~UiaCondition() = default;
  // QueryInterface for IUIAutomationCondition on the object a Create... call returned.
  virtual ComResult<Ref<UiaCondition>> query_condition() const = 0;
};

class UiaElementArray;
class UiaInvokePattern;
class UiaValuePattern;
class UiaTogglePattern;

// IUIAutomationElement.
class UiaElement {
 public:
  virtual ~UiaElement() = default;
  virtual ComResult<Ref<UiaElementArray>> find_all(TreeScope scope, const UiaCondition& condition) const = 0;
  virtual ComResult<Ref<UiaElement>> find_first(TreeScope scope, const UiaCondition& condition) const = 0;
  virtual ComResult<Variant> get_current_property_value(std::int32_t property_id) const = 0;
  // GetCurrentPatternAs with UIA_InvokePatternId / UIA_ValuePatternId / UIA_TogglePatternId.
  virtual ComResult<Ref<UiaInvokePattern>> get_invoke_pattern() const = 0;
  virtual ComResult<Ref<UiaValuePattern>> get_value_pattern() const = 0;
  virtual ComResult<Ref<UiaTogglePattern>> get_toggle_pattern() const = 0;
  virtual ComResult<std::u16string> current_name() const = 0;
  virtual ComResult<ControlType> current_control_type() const = 0;
  virtual ComResult<std::u16string> current_localized_control_type() const = 0;
  virtual ComResult<Rect> current_bounding_rectangle() const = 0;
  virtual ComResult<std::u16string> current_automation_id() const = 0;
  virtual ComResult<std::u16string> current_class_name() const = 0;
  virtual ComResult<std::u16string> current_aria_role() const = 0;
  // GetRuntimeId: the numbers that tell this element from every other element on
  // the desktop while it exists (the same element found twice has the same id).
  virtual ComResult<std::vector<std::int32_t>> get_runtime_id() const = 0;
};

// IUIAutomationElementArray.
class UiaElementArray {
 public:
  virtual ~UiaElementArray() = default;
  virtual ComResult<std::int32_t> length() const = 0;
  virtual ComResult<Ref<UiaElement>> get_element(std::int32_t index) const = 0;
};

// IUIAutomationTreeWalker.
class UiaTreeWalker {
 public:
  virtual ~UiaTreeWalker() = default;
  virtual ComResult<Ref<UiaElement>> get_first_child_element(const UiaElement& element) const = 0;
  virtual ComResult<Ref<UiaElement>> get_next_sibling_element(const UiaElement& element) const = 0;
  // GetParentElement; no object for the desktop's own element.
  virtual ComResult<Ref<UiaElement>> get_parent_element(const UiaElement& element) const = 0;
};

// IUIAutomationInvokePattern.
class UiaInvokePattern {
 public:
  virtual ~UiaInvokePattern() = default;
  virtual ComResult<void> invoke() = 0;
};

// IUIAutomationValuePattern.
class UiaValuePattern {
 public:
  virtual ~UiaValuePattern() = default;
  virtual ComResult<std::u16string> current_value() const = 0;
};

// IUIAutomationTogglePattern.
class UiaTogglePattern {
 public:
  virtual ~UiaTogglePattern() = default;
  virtual ComResult<std::int32_t> current_toggle_state() const = 0;
};

// A window handle, by value. 0 is no window.
using Hwnd = std::uintptr_t;

// IUIAutomation.
class UiaAutomation {
 public:
  virtual ~UiaAutomation() = default;
  virtual ComResult<Ref<UiaElement>> element_from_handle(Hwnd hwnd) = 0;
  virtual ComResult<Ref<UiaCondition>> create_property_condition(std::int32_t property_id, const Variant& value) = 0;
  virtual ComResult<Ref<UiaCondition>> create_or_condition(const UiaCondition& first, const UiaCondition& second) = 0;
  virtual ComResult<Ref<UiaCondition>> create_true_condition() = 0;
  virtual ComResult<Ref<UiaTreeWalker>> raw_view_walker() = 0;
  // ElementFromPoint: the element shown at this screen pixel, the innermost one
  // there (a part of a control may answer for the control).
  virtual ComResult<Ref<UiaElement>> element_from_point(std::int32_t x, std::int32_t y) = 0;
};

// ---------------------------------------------------------------------------
// Win32 input

inline constexpr std::uint32_t kINPUT_MOUSE = 0;
inline constexpr std::uint32_t kINPUT_KEYBOARD = 1;

inline constexpr std::uint32_t kMOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t kMOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t kMOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t kMOUSEEVENTF_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t kMOUSEEVENTF_ABSOLUTE = 0x8000;

inline constexpr std::uint32_t kKEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint32_t kKEYEVENTF_UNICODE = 0x0004;

inline constexpr std::uint16_t kVK_TAB = 9;
inline constexpr std::uint16_t kVK_CONTROL = 17;
inline constexpr std::uint16_t kVK_ESCAPE = 27;
inline constexpr std::uint16_t kVK_A = 65;
inline constexpr std::uint16_t kVK_V = 86;

// sizeof(INPUT) on 64-bit Windows: the record size handed to SendInput.
inline constexpr std::int32_t kInputRecordSize = 40;

struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uintptr_t extra_info = 0;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uintptr_t extra_info = 0;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

// One INPUT record: type kINPUT_MOUSE uses `mouse`, kINPUT_KEYBOARD uses `keyboard`.
struct Input {
  std::uint32_t type = kINPUT_MOUSE;
  MouseInput mouse;
  KeyboardInput keyboard;
  friend bool operator==(const Input&, const Input&) = default;
};

inline constexpr std::int32_t kSM_CXSCREEN = 0;
inline constexpr std::int32_t kSM_CYSCREEN = 1;
// The virtual screen: the rectangle that holds every monitor, in screen pixels
// (its left and top edges may be negative).
inline constexpr std::int32_t kSM_XVIRTUALSCREEN = 76;
inline constexpr std::int32_t kSM_YVIRTUALSCREEN = 77;
inline constexpr std::int32_t kSM_CXVIRTUALSCREEN = 78;
inline constexpr std::int32_t kSM_CYVIRTUALSCREEN = 79;

// An HMONITOR, by value. 0 is no monitor.
using Hmonitor = std::uintptr_t;

inline constexpr std::int32_t kSW_RESTORE = 9;

// ---------------------------------------------------------------------------
// Clipboard and global memory

inline constexpr std::uint32_t kGMEM_MOVEABLE = 0x0002;
inline constexpr std::uint32_t kCF_UNICODETEXT = 13;

// An HGLOBAL, by value. 0 is none.
using HGlobal = std::uintptr_t;

// ---------------------------------------------------------------------------
// Power

inline constexpr std::uint32_t kES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr std::uint32_t kES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr std::uint32_t kES_CONTINUOUS = 0x80000000u;

// ---------------------------------------------------------------------------
// Processes

// One PROCESSENTRY32W of a Toolhelp snapshot.
struct ProcessEntry {
  std::uint32_t process_id = 0;
  // szExeFile up to (not including) its first zero unit; at most 260 units.
  std::u16string exe_file;
};

// A Toolhelp process snapshot (CreateToolhelp32Snapshot with TH32CS_SNAPPROCESS).
class ProcessSnapshot {
 public:
  virtual ~ProcessSnapshot() = default;
  // Process32FirstW / Process32NextW: the entry, or none when the call fails
  // (the end of the list included).
  virtual std::optional<ProcessEntry> first() = 0;
  virtual std::optional<ProcessEntry> next() = 0;
  // CloseHandle; false when it fails. The destructor closes a snapshot not closed yet.
  virtual bool close() = 0;
};

// EnumWindows callback: return true to go on, false to stop.
using EnumWindowsProc = bool (*)(Hwnd hwnd, std::intptr_t lparam);

// A child process: the program, arguments as a list (quoted by the standard
// command-line rules on Windows), the program's own environment plus the added
// variables; standard streams inherited, and no other handle. A bare program name
// is a program of the system: on Windows it is looked for only in the system's own
// folders (explorer in the Windows folder, powershell in its folder under the
// system folder, any other name in the system folder), never beside the
// executable or in the current folder; elsewhere through the PATH. A program name,
// argument or added name or value that the system could not take as it stands
// (files::unpassable_process_text) keeps the child from starting, with that error.
struct ChildProcess {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> added_environment;
  // When set, written on the command line after the program exactly as it stands,
  // in place of `arguments`: for a program that reads its own command line rather
  // than the C runtime's argument list (Explorer). Elsewhere it is the one argument.
  std::optional<std::string> raw_arguments = std::nullopt;
};

// Why the child cannot be started as given, or nothing (checked by every
// implementation before anything is started).
std::optional<std::error_code> unpassable_child(const ChildProcess& child);

// ---------------------------------------------------------------------------
// The operating system

class Os {
 public:
  virtual ~Os() = default;

  // COM: CoInitializeEx(nullptr, COINIT_MULTITHREADED) on the calling thread; its HRESULT.
  virtual std::int32_t co_initialize_multithreaded() = 0;
  // CoUninitialize on the calling thread: the match of one CoInitializeEx that
  // succeeded there (S_OK or S_FALSE), never of one that failed.
  virtual void co_uninitialize() = 0;
  // CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation).
  virtual ComResult<Ref<UiaAutomation>> create_uia_automation() = 0;
  // The system's message for an HRESULT (FormatMessageW), UTF-8, as the system gives it
  // (trailing line break included); empty when the system has none.
  virtual std::string system_message(std::int32_t hresult) = 0;

  // Processes and windows.
  virtual ComResult<Ref<ProcessSnapshot>> create_process_snapshot() = 0;
  // EnumWindows; its BOOL result (false also when the callback stopped the enumeration).
  virtual bool enum_windows(EnumWindowsProc proc, std::intptr_t lparam) = 0;
  // GetWindowThreadProcessId: the window's process id (0 for an invalid window).
  virtual std::uint32_t get_window_thread_process_id(Hwnd hwnd) = 0;
  virtual bool is_window_visible(Hwnd hwnd) = 0;
  virtual bool is_iconic(Hwnd hwnd) = 0;
  virtual bool show_window(Hwnd hwnd, std::int32_t command) = 0;
  virtual bool set_foreground_window(Hwnd hwnd) = 0;
  // GetForegroundWindow; 0 when no window is in the foreground.
  virtual Hwnd get_foreground_window() = 0;
  // WindowFromPoint, then GetAncestor(GA_ROOT): the top-level window that a click at
  // this screen pixel reaches; 0 for none.
  virtual Hwnd window_from_point(std::int32_t x, std::int32_t y) = 0;
  // SetWindowPos with HWND_TOPMOST or HWND_NOTOPMOST, without moving, sizing or
  // activating the window.
  virtual bool set_window_topmost(Hwnd hwnd, bool topmost) = 0;
  // GetCurrentProcessId.
  virtual std::uint32_t current_process_id() = 0;

  // Input: SendInput; the number of records inserted.
  virtual std::uint32_t send_input(std::span<const Input> inputs, std::int32_t record_size) = 0;
  virtual std::int32_t get_system_metrics(std::int32_t index) = 0;
  // MonitorFromPoint with MONITOR_DEFAULTTONULL: the monitor that shows this screen
  // pixel; 0 for a point that lies on no monitor.
  virtual Hmonitor monitor_from_point(std::int32_t x, std::int32_t y) = 0;

  // Clipboard and global memory, in the calls' own terms.
  virtual ComResult<HGlobal> global_alloc(std::uint32_t flags, std::size_t bytes) = 0;
  // GlobalLock: the block's memory, or nullptr on failure.
  virtual void* global_lock(HGlobal block) = 0;
  // GlobalUnlock's BOOL: true while the block stays locked, false once it is
  // unlocked (and on failure).
  virtual bool global_unlock(HGlobal block) = 0;
  // GlobalFree: true when the block was freed.
  virtual bool global_free(HGlobal block) = 0;
  virtual ComResult<void> open_clipboard(Hwnd owner) = 0;
  virtual bool empty_clipboard() = 0;
  // SetClipboardData; on success the block belongs to the system.
  virtual ComResult<void> set_clipboard_data(std::uint32_t format, HGlobal block) = 0;
  virtual bool close_clipboard() = 0;

  // Power: SetThreadExecutionState; the previous state (0 on failure).
  virtual std::uint32_t set_thread_execution_state(std::uint32_t flags) = 0;

  // The full path of the running executable; none when it cannot be determined.
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  // Starts the child and waits for its end: its exit code, or why it could not start.
  virtual std::expected<std::uint32_t, std::error_code> run_process(const ChildProcess& child) = 0;
  // Starts the child without waiting; its handles are closed at once.
  virtual std::expected<void, std::error_code> spawn_detached(const ChildProcess& child) = 0;

  // Time: a monotonic clock, a blocking sleep of the calling thread, and the wall
  // clock as the time since 1970-01-01 UTC (negative before 1970).
  virtual std::chrono::nanoseconds monotonic_now() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
  virtual std::chrono::nanoseconds wall_clock_since_epoch() = 0;
};

// The process-wide operating system the program talks to. The program installs the
// Windows implementation at start; tests and the headless host install a simulated
// desktop. Installing replaces the previous one; the caller keeps ownership.
void install_os(Os* os);
Os& os();

}  // namespace tally::platform
