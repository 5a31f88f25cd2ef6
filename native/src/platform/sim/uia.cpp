// The UI Automation client of the simulated desktop: elements, conditions, arrays,
// the raw-view walker and the three patterns, all answering from the live tree.
#include <fmt/format.h>

#include <atomic>

#include "platform/sim/internal.h"

namespace tally::platform::sim {

// Hands out node serials from one process-wide atomic counter, so the first call returns 1 and
// every desktop in the process draws from the same sequence, even when calls come from several
// threads.
std::int32_t next_node_serial() {
  static std::atomic<std::int32_t> last{0};
  return ++last;
}

namespace {

using State = Desktop::State;
using StatePtr = std::shared_ptr<State>;

// Records one call when it goes out of scope, with its outcome.
struct CallScope {
  // Callers declare the scope after taking the lock, so the scope is destroyed first and the
  // record is written while the lock is still held. Every return path is recorded once, successful
  // or not.
  State& s;
  std::string call;
  std::string detail;
  bool failed = false;
  CallScope(State& state, std::string name, std::string text)
      : s(state), call(std::move(name)), detail(std::move(text)) {}
  // Recording in the destructor means an early return through fail, or a plain success, both leave
  // exactly one trace entry with the outcome set by then.
  ~CallScope() { s.record(std::move(call), std::move(detail), failed); }
  // Copying is deleted because two copies would record the same call twice.
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Marks the call as failed for the trace and builds the error the caller returns. With hresult 0
  // this gives the "S_OK but nothing" answer that the pattern and find calls use.
  std::unexpected<ComError> fail(std::int32_t hresult, std::optional<std::string> description = std::nullopt) {
    failed = true;
    return std::unexpected(ComError{hresult, std::move(description)});
  }
};

// The label, not the UTF-16 name, so trace details and fault filters compare the same UTF-8 text.
std::string element_detail(const Node& n) { return fmt::format("element=\"{}\"", n.label); }

// UiaAppendRuntimeId (3) and the node's serial, as a provider builds its ids.
std::vector<std::int32_t> runtime_id(const Node& n) { return {3, n.serial}; }

// The element of a window that is not the program's, or of the desktop (hwnd 0):
// named by its title, the same element each time it is asked for.
NodePtr window_node(const Window* w) {
  // A fresh node each time, but with the same serial and labels for the same window, so runtime
  // ids compare equal across calls.
  auto n = std::make_shared<Node>();
  n->role = Role::Root;
  n->control_type = w != nullptr ? ControlType::Window : ControlType::Pane;
  n->label = w != nullptr ? w->title : std::string("Desktop");
  n->name = text::utf8_to_utf16(n->label);
  n->localized = w != nullptr ? u"window" : u"pane";
  if (w != nullptr) n->bounds = w->bounds;
  // Synthesized nodes get negative serials taken from the handle (hwnd 0x30142 gives -0x30142, the
  // desktop uses 1 and gives -1), which keeps them apart from the positive serials
  // next_node_serial hands out.
  n->serial = -static_cast<std::int32_t>((w != nullptr ? w->hwnd : 1) & 0x7fffffff);
  return n;
}

// Begins a call on a node: the lock is held by the caller. Returns the failure of
// an injected fault or of a node that has left the screen.
// Every UI Automation call costs the scenario's virtual time.
void spend(State& s) {
  // A zero or negative cost leaves the virtual clock where it is.
  if (s.scenario.uia_call_cost.count() > 0) s.clock.advance(s.scenario.uia_call_cost);
}

// Runs cost, tick and the COM check before any answer. The injected fault is looked up, filtered
// by this node's label, before the alive check, so a fault wins over an element that has left the
// screen.
std::optional<std::unexpected<ComError>> check_node(State& s, CallScope& scope, const Node& n) {
  spend(s);
  s.tick();
  s.require_com(scope.call);
  if (auto f = s.fault_for(scope.call, &n.label)) return scope.fail(f->hresult, f->description);
  if (!n.alive) return scope.fail(kUIA_E_ELEMENTNOTAVAILABLE);
  return std::nullopt;
}

// Same order as check_node for calls not made on an element; the fault lookup has no element name,
// so a fault filtered by element does not match here.
std::optional<std::unexpected<ComError>> check_plain(State& s, CallScope& scope) {
  spend(s);
  s.tick();
  s.require_com(scope.call);
  if (auto f = s.fault_for(scope.call)) return scope.fail(f->hresult, f->description);
  return std::nullopt;
}

// A condition's meaning, shared by the objects that hand it around.
struct CondData {
  // True matches every node, Property compares one field, and Or combines two shared
  // sub-conditions. Property ids the search cannot compare are stored as 0 and match nothing.
  enum class Kind { True, Property, Or };
  Kind kind = Kind::True;
  std::int32_t property = 0;
  Variant value;
  std::shared_ptr<const CondData> first;
  std::shared_ptr<const CondData> second;
};

constexpr std::int32_t kNameProperty = 30005;
constexpr std::int32_t kLocalizedControlTypeProperty = 30004;
constexpr std::int32_t kClassNameProperty = 30012;
constexpr std::int32_t kIsEnabledProperty = 30010;
constexpr std::int32_t kIsOffscreenProperty = 30022;
constexpr std::int32_t kValueValueProperty = 30045;
constexpr std::int32_t kAriaRoleProperty = 30101;
constexpr std::int32_t kBoundingRectangleProperty = 30001;

// Or evaluates its first branch before its second and stops at the first match. Property
// conditions read the node's live fields at search time, not when the condition was built.
bool matches(const CondData& c, const Node& n) {
  switch (c.kind) {
    case CondData::Kind::True:
      return true;
    case CondData::Kind::Or:
      return matches(*c.first, n) || matches(*c.second, n);
    case CondData::Kind::Property:
      break;
  }
  // The value's type was checked when the condition was made, so these std::get calls see the
  // alternative they expect. Property 0 lands in default and never matches.
  switch (c.property) {
    case kUIA_ControlTypePropertyId:
      return std::get<std::int32_t>(c.value) == std::to_underlying(n.control_type);
    case kUIA_AutomationIdPropertyId:
      return std::get<std::u16string>(c.value) == n.automation_id;
    case kNameProperty:
      return std::get<std::u16string>(c.value) == n.name;
    case kClassNameProperty:
      return std::get<std::u16string>(c.value) == n.class_name;
    default:
      return false;
  }
}

// Renders a Variant for trace details: text is quoted UTF-8, so an automation id of Continue
// appears as "Continue", and unknown kinds show their vartype.
std::string variant_text(const Variant& v) {
  struct Visitor {
    std::string operator()(const VariantEmpty&) const { return "empty"; }
    std::string operator()(std::int32_t i) const { return fmt::format("{}", i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::u16string& s) const { return fmt::format("\"{}\"", text::utf16_to_utf8(s)); }
    std::string operator()(const VariantOther& o) const { return fmt::format("vt={}", o.vartype); }
  };
  return std::visit(Visitor{}, v);
}

// The condition's data is immutable and shared, so copies from query_condition and Or conditions
// built on it all see the same meaning.
class SimCondition final : public UiaCondition {
 public:
  SimCondition(StatePtr s, std::shared_ptr<const CondData> data)
      : s_(std::move(s)), data_(std::move(data)), token_(s_->live.conditions) {}

  // Returns a new object over the same data; it counts as one more live condition until released.
  ComResult<Ref<UiaCondition>> query_condition() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "QueryCondition", "");
    if (auto e = check_plain(*s_, scope)) return *e;
    return Ref<UiaCondition>(std::make_unique<SimCondition>(s_, data_));
  }

  const std::shared_ptr<const CondData>& data() const { return data_; }
  const State* owner() const { return s_.get(); }

 private:
  StatePtr s_;
  std::shared_ptr<const CondData> data_;
  LiveToken token_;
};

// A condition from another desktop's state, or from a different implementation, yields nullptr,
// which the callers turn into E_INVALIDARG.
const SimCondition* sim_condition(const State& s, const UiaCondition& c) {
  auto* sc = dynamic_cast<const SimCondition*>(&c);
  return sc != nullptr && sc->owner() == &s ? sc : nullptr;
}

class SimElement;

// Holds the nodes found when FindAll ran. Later tree changes do not change its length or contents,
// though calls on the elements handed out still see each node's current state.
class SimArray final : public UiaElementArray {
 public:
  SimArray(StatePtr s, std::vector<NodePtr> nodes)
      : s_(std::move(s)), nodes_(std::move(nodes)), token_(s_->live.arrays) {}

  // Reports the stored count and never checks whether the nodes are still alive.
  ComResult<std::int32_t> length() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "Length", "");
    if (auto e = check_plain(*s_, scope)) return *e;
    return static_cast<std::int32_t>(nodes_.size());
  }

  ComResult<Ref<UiaElement>> get_element(std::int32_t index) const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "GetElement", fmt::format("index={}", index));
    spend(*s_);
    s_->tick();
    s_->require_com(scope.call);
    // The range check comes before the fault lookup because the fault filter needs the node's
    // label. With three nodes, index 3 or -1 fails with E_INVALIDARG.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return scope.fail(kE_INVALIDARG);
    const NodePtr& n = nodes_[static_cast<std::size_t>(index)];
    if (auto f = s_->fault_for(scope.call, &n->label)) return scope.fail(f->hresult, f->description);
    // A node that has since left the screen is still handed out; calls on the new element then
    // fail with UIA_E_ELEMENTNOTAVAILABLE.
    return make_element(s_, n);
  }

 private:
  StatePtr s_;
  std::vector<NodePtr> nodes_;
  LiveToken token_;
};

class SimInvoke final : public UiaInvokePattern {
 public:
  SimInvoke(StatePtr s, NodePtr n) : s_(std::move(s)), n_(std::move(n)), token_(s_->live.patterns) {}
  ComResult<void> invoke() override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "Invoke", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    // While a modal dialog of the program is shown, Windows keeps its main window
    // disabled: no control in it can be invoked.
    const Window* program = s_->program_window();
    const bool blocked = program != nullptr && s_->modal_dialog_of(program->hwnd) != nullptr;
    if (!n_->enabled || blocked) return scope.fail(kUIA_E_ELEMENTNOTENABLED);
    // With latency, the activation becomes a pending event due later on the virtual clock (now 1 s
    // plus latency 200 ms gives due 1.2 s) and runs when time reaches it; the call itself already
    // reports success.
    if (s_->scenario.invoke_latency.count() > 0) {
      Pending p;
      p.due = s_->now() + s_->scenario.invoke_latency;
      p.invoked = n_;
      s_->schedule(std::move(p));
    } else {
      // Without latency the program reacts inside this call, under the same lock.
      s_->activate(n_);
    }
    return {};
  }

 private:
  StatePtr s_;
  NodePtr n_;
  LiveToken token_;
};

class SimValue final : public UiaValuePattern {
 public:
  SimValue(StatePtr s, NodePtr n) : s_(std::move(s)), n_(std::move(n)), token_(s_->live.patterns) {}
  // Reads the value through shown_value each time, so it follows the program's current state
  // rather than a value captured when the pattern was taken.
  ComResult<std::u16string> current_value() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CurrentValue", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    return s_->shown_value(*n_);
  }

 private:
  StatePtr s_;
  NodePtr n_;
  LiveToken token_;
};

class SimToggle final : public UiaTogglePattern {
 public:
  SimToggle(StatePtr s, NodePtr n) : s_(std::move(s)), n_(std::move(n)), token_(s_->live.patterns) {}
  // Asks the state for the toggle state on each call, as get_current_property_value does for radio
  // selection.
  ComResult<std::int32_t> current_toggle_state() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CurrentToggleState", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    return s_->toggle_state(*n_);
  }

 private:
  StatePtr s_;
  NodePtr n_;
  LiveToken token_;
};

class SimElement final : public UiaElement {
 public:
  SimElement(StatePtr s, NodePtr n) : s_(std::move(s)), n_(std::move(n)), token_(s_->live.elements) {}

  const NodePtr& node() const { return n_; }
  const State* owner() const { return s_.get(); }

  // Fails before searching if the node is gone or faulted. A foreign condition or a bad scope
  // comes back from search as E_INVALIDARG.
  ComResult<Ref<UiaElementArray>> find_all(TreeScope scope_arg, const UiaCondition& condition) const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "FindAll",
                    fmt::format("{} scope={}", element_detail(*n_), static_cast<std::int32_t>(scope_arg)));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    const SimCondition* c = sim_condition(*s_, condition);
    auto found = search(scope_arg, c, false);
    if (!found) return scope.fail(found.error());
    auto array = Ref<UiaElementArray>(std::make_unique<SimArray>(s_, std::move(*found)));
    // Only searches from a Root-role node, which includes the synthesized window and desktop
    // nodes, trigger after_find_all, and only once the array exists.
    if (n_->role == Role::Root) s_->after_find_all();
    return array;
  }

  ComResult<Ref<UiaElement>> find_first(TreeScope scope_arg, const UiaCondition& condition) const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "FindFirst",
                    fmt::format("{} scope={}", element_detail(*n_), static_cast<std::int32_t>(scope_arg)));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    const SimCondition* c = sim_condition(*s_, condition);
    auto found = search(scope_arg, c, true);
    if (!found) return scope.fail(found.error());
    if (found->empty()) return scope.fail(kS_OK);  // S_OK and no element
    return make_element(s_, found->front());
  }

  // Each property answers from the node or the state at call time. Ids not listed, including those
  // accepted by create_property_condition but not matchable, give an empty Variant.
  ComResult<Variant> get_current_property_value(std::int32_t property_id) const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "GetCurrentPropertyValue", fmt::format("{} property={}", element_detail(*n_), property_id));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    const Node& n = *n_;
    switch (property_id) {
      case kUIA_ControlTypePropertyId:
        return Variant{std::to_underlying(n.control_type)};
      case kUIA_AutomationIdPropertyId:
        return Variant{n.automation_id};
      case kUIA_HeadingLevelPropertyId:
        return n.heading_level;
      case kNameProperty:
        return Variant{n.name};
      case kClassNameProperty:
        return Variant{n.class_name};
      case kLocalizedControlTypeProperty:
        return Variant{n.localized};
      case kAriaRoleProperty:
        return Variant{n.aria_role};
      case kIsEnabledProperty:
        return Variant{n.enabled};
      case kUIA_HasKeyboardFocusPropertyId: {
        // The focused control of the program, while its window is the foreground window.
        const Window* w = s_->program_window();
        // All three must hold: this node is the focused one, the program has a window, and that
        // window is the foreground.
        return Variant{s_->focused.lock().get() == &n && w != nullptr && s_->foreground == w->hwnd};
      }
      case kUIA_SelectionItemIsSelectedPropertyId:
        return Variant{n.role == Role::Radio && s_->toggle_state(n) == kToggleState_On};
      case kIsOffscreenProperty:
        // Empty or inverted bounds count as offscreen: left 10 with right 10 gives true. The same
        // is true whenever the program's rectangles are not usable.
        return Variant{n.bounds.right <= n.bounds.left || n.bounds.bottom <= n.bounds.top ||
                       !s_->program_rects_usable()};
      case kValueValueProperty:
        // Elements without a Value pattern report empty rather than an empty string.
        return n.has_value ? Variant{s_->shown_value(n)} : Variant{VariantEmpty{}};
      case kBoundingRectangleProperty:
        return Variant{VariantOther{0x2005}};  // VT_ARRAY | VT_R8
      default:
        return Variant{VariantEmpty{}};
    }
  }

  ComResult<Ref<UiaInvokePattern>> get_invoke_pattern() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "GetCurrentPatternAs(Invoke)", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    // A missing pattern is the "succeeded but handed back nothing" answer (HRESULT 0), the same
    // case Fault::null_result injects. The value and toggle getters follow it.
    if (!n_->has_invoke) return scope.fail(kS_OK);
    return Ref<UiaInvokePattern>(std::make_unique<SimInvoke>(s_, n_));
  }

  ComResult<Ref<UiaValuePattern>> get_value_pattern() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "GetCurrentPatternAs(Value)", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    if (!n_->has_value) return scope.fail(kS_OK);
    return Ref<UiaValuePattern>(std::make_unique<SimValue>(s_, n_));
  }

  ComResult<Ref<UiaTogglePattern>> get_toggle_pattern() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "GetCurrentPatternAs(Toggle)", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    if (!n_->has_toggle) return scope.fail(kS_OK);
    return Ref<UiaTogglePattern>(std::make_unique<SimToggle>(s_, n_));
  }

  ComResult<std::u16string> current_name() const override {
    return text_property("CurrentName", [](const Node& n) { return n.name; });
  }

  ComResult<ControlType> current_control_type() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CurrentControlType", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    return n_->control_type;
  }

  ComResult<std::u16string> current_localized_control_type() const override {
    return text_property("CurrentLocalizedControlType", [](const Node& n) { return n.localized; });
  }

  ComResult<Rect> current_bounding_rectangle() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CurrentBoundingRectangle", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    // The unreadable check comes after the alive and fault checks, so a gone element still reports
    // UIA_E_ELEMENTNOTAVAILABLE first.
    if (n_->bounds_unreadable) return scope.fail(kE_FAIL);
    return s_->shown_bounds(*n_);
  }

  ComResult<std::u16string> current_automation_id() const override {
    return text_property("CurrentAutomationId", [](const Node& n) { return n.automation_id; });
  }

  ComResult<std::u16string> current_class_name() const override {
    return text_property("CurrentClassName", [](const Node& n) { return n.class_name; });
  }

  ComResult<std::u16string> current_aria_role() const override {
    return text_property("CurrentAriaRole", [](const Node& n) { return n.aria_role; });
  }

  ComResult<std::vector<std::int32_t>> get_runtime_id() const override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "GetRuntimeId", element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    // A fixed first entry followed by the serial, so two elements over the same node give equal
    // ids.
    return runtime_id(*n_);
  }

 private:
  template <class Get>
  ComResult<std::u16string> text_property(const char* call, Get get) const {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, call, element_detail(*n_));
    if (auto e = check_node(*s_, scope, *n_)) return *e;
    return get(*n_);
  }

  // The nodes a search finds, in depth-first order.
  std::expected<std::vector<NodePtr>, std::int32_t> search(TreeScope scope_arg, const SimCondition* c,
                                                           bool first_only) const {
    // Scope bits must lie between 1 and 7. Zero, negative or higher values, or a condition this
    // state did not create, fail with E_INVALIDARG.
    auto bits = static_cast<std::int32_t>(scope_arg);
    if (c == nullptr || bits <= 0 || bits > 7) return std::unexpected(kE_INVALIDARG);
    const CondData& cond = *c->data();
    std::vector<NodePtr> out;
    auto consider = [&](const NodePtr& n) {
      // With first_only, later matches are ignored, but the walk still visits the rest of the
      // subtree.
      if (first_only && !out.empty()) return;
      if (matches(cond, *n)) out.push_back(n);
    };
    // The element itself is considered before any child, so with Element in the scope it can be
    // the first result.
    if ((bits & static_cast<std::int32_t>(TreeScope::Element)) != 0) consider(n_);
    // When Descendants is set, Children adds nothing, since the walk from each child already
    // covers them.
    if ((bits & static_cast<std::int32_t>(TreeScope::Descendants)) != 0) {
      for (const NodePtr& child : n_->children) walk(child, consider);
    } else if ((bits & static_cast<std::int32_t>(TreeScope::Children)) != 0) {
      for (const NodePtr& child : n_->children) consider(child);
    }
    return out;
  }

  StatePtr s_;
  NodePtr n_;
  LiveToken token_;
};

// As sim_condition: elements from another state or implementation yield nullptr.
const SimElement* sim_element(const State& s, const UiaElement& e) {
  auto* se = dynamic_cast<const SimElement*>(&e);
  return se != nullptr && se->owner() == &s ? se : nullptr;
}

class SimWalker final : public UiaTreeWalker {
 public:
  explicit SimWalker(StatePtr s) : s_(std::move(s)), token_(s_->live.walkers) {}

  // The walker is a raw view: it follows the node's own children list, with no filtering, and a
  // node without children gives S_OK and no element.
  ComResult<Ref<UiaElement>> get_first_child_element(const UiaElement& element) const override {
    std::lock_guard lock(s_->mu);
    const SimElement* e = sim_element(*s_, element);
    CallScope scope(*s_, "GetFirstChildElement", e != nullptr ? element_detail(*e->node()) : std::string());
    // A foreign element fails before check_node, so it costs no virtual time, no tick and no fault
    // lookup, and is recorded with an empty detail.
    if (e == nullptr) return scope.fail(kE_INVALIDARG);
    if (auto err = check_node(*s_, scope, *e->node())) return *err;
    if (e->node()->children.empty()) return scope.fail(kS_OK);
    return make_element(s_, e->node()->children.front());
  }

  ComResult<Ref<UiaElement>> get_next_sibling_element(const UiaElement& element) const override {
    std::lock_guard lock(s_->mu);
    const SimElement* e = sim_element(*s_, element);
    CallScope scope(*s_, "GetNextSiblingElement", e != nullptr ? element_detail(*e->node()) : std::string());
    if (e == nullptr) return scope.fail(kE_INVALIDARG);
    if (auto err = check_node(*s_, scope, *e->node())) return *err;
    // A node with no live parent, such as a tree root, has no next sibling and gives S_OK and
    // nothing.
    NodePtr parent = e->node()->parent.lock();
    if (!parent) return scope.fail(kS_OK);
    const auto& siblings = parent->children;
    // Finds the node by pointer identity in its parent's list. If the parent no longer lists it,
    // the node has been detached and the call fails as unavailable.
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i] == e->node()) {
        if (i + 1 < siblings.size()) return make_element(s_, siblings[i + 1]);
        return scope.fail(kS_OK);
      }
    }
    return scope.fail(kUIA_E_ELEMENTNOTAVAILABLE);
  }

  // Returns the live parent when there is one. Otherwise only a root of Window type climbs to a
  // new desktop element; the desktop itself, a Pane, has no parent.
  ComResult<Ref<UiaElement>> get_parent_element(const UiaElement& element) const override {
    std::lock_guard lock(s_->mu);
    const SimElement* e = sim_element(*s_, element);
    CallScope scope(*s_, "GetParentElement", e != nullptr ? element_detail(*e->node()) : std::string());
    if (e == nullptr) return scope.fail(kE_INVALIDARG);
    if (auto err = check_node(*s_, scope, *e->node())) return *err;
    if (NodePtr parent = e->node()->parent.lock()) return make_element(s_, parent);
    // A window's parent is the desktop, which has none.
    if (e->node()->role == Role::Root && e->node()->control_type == ControlType::Window) {
      return make_element(s_, window_node(nullptr));
    }
    return scope.fail(kS_OK);
  }

 private:
  StatePtr s_;
  LiveToken token_;
};

class SimAutomation final : public UiaAutomation {
 public:
  explicit SimAutomation(StatePtr s) : s_(std::move(s)), token_(s_->live.automations) {}

  // An unknown handle fails with the HRESULT form of ERROR_INVALID_WINDOW_HANDLE. The program's
  // window maps to its live tree root when one exists; any other window gets a synthesized node.
  ComResult<Ref<UiaElement>> element_from_handle(Hwnd hwnd) override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "ElementFromHandle", fmt::format("hwnd={:#x}", hwnd));
    if (auto e = check_plain(*s_, scope)) return *e;
    const Window* w = s_->window(hwnd);
    if (w == nullptr) return scope.fail(hresult_from_win32(kERROR_INVALID_WINDOW_HANDLE));
    if (w->program && s_->root) return make_element(s_, s_->root);
    return make_element(s_, window_node(w));
  }

  ComResult<Ref<UiaElement>> element_from_point(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "ElementFromPoint", fmt::format("x={} y={}", x, y));
    if (auto e = check_plain(*s_, scope)) return *e;
    // What a click there would reach: the topmost window under the point, and in
    // the program's window its innermost element there.
    const Window* w = s_->window_at(x, y);
    // No window under the point yields the desktop element rather than an error.
    if (w == nullptr) return make_element(s_, window_node(nullptr));
    if (!w->program || !s_->root) return make_element(s_, window_node(w));
    NodePtr hit = s_->element_at(x, y);
    // When no element of the tree lies under the point, the tree root stands in.
    return make_element(s_, hit ? hit : s_->root);
  }

  ComResult<Ref<UiaCondition>> create_property_condition(std::int32_t property_id, const Variant& value) override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CreatePropertyCondition",
                    fmt::format("property={} value={}", property_id, variant_text(value)));
    if (auto e = check_plain(*s_, scope)) return *e;
    // Only ControlType and the three text properties can be matched. Their value must carry the
    // right type, so Name with an int fails. Other ids within 30000 to 30300 are accepted with any
    // value, but their condition, such as IsEnabled with true, matches nothing.
    bool wants_int = property_id == kUIA_ControlTypePropertyId;
    bool wants_text = property_id == kUIA_AutomationIdPropertyId || property_id == kNameProperty ||
                      property_id == kClassNameProperty;
    if ((wants_int && !std::holds_alternative<std::int32_t>(value)) ||
        (wants_text && !std::holds_alternative<std::u16string>(value)) || property_id < 30000 ||
        property_id > 30300) {
      return scope.fail(kE_INVALIDARG);
    }
    auto data = std::make_shared<CondData>();
    data->kind = CondData::Kind::Property;
    data->property = wants_int || wants_text ? property_id : 0;
    data->value = value;
    return Ref<UiaCondition>(std::make_unique<SimCondition>(s_, std::move(data)));
  }

  ComResult<Ref<UiaCondition>> create_or_condition(const UiaCondition& first, const UiaCondition& second) override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CreateOrCondition", "");
    if (auto e = check_plain(*s_, scope)) return *e;
    const SimCondition* a = sim_condition(*s_, first);
    const SimCondition* b = sim_condition(*s_, second);
    // Both operands must come from this state; the new condition shares their data, so releasing
    // the operands does not affect it.
    if (a == nullptr || b == nullptr) return scope.fail(kE_INVALIDARG);
    auto data = std::make_shared<CondData>();
    data->kind = CondData::Kind::Or;
    data->first = a->data();
    data->second = b->data();
    return Ref<UiaCondition>(std::make_unique<SimCondition>(s_, std::move(data)));
  }

  ComResult<Ref<UiaCondition>> create_true_condition() override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "CreateTrueCondition", "");
    if (auto e = check_plain(*s_, scope)) return *e;
    // A default CondData has kind True, which matches every node.
    return Ref<UiaCondition>(std::make_unique<SimCondition>(s_, std::make_shared<CondData>()));
  }

  // The walker keeps only the state pointer, so it answers from the tree as it is at each call.
  ComResult<Ref<UiaTreeWalker>> raw_view_walker() override {
    std::lock_guard lock(s_->mu);
    CallScope scope(*s_, "RawViewWalker", "");
    if (auto e = check_plain(*s_, scope)) return *e;
    return Ref<UiaTreeWalker>(std::make_unique<SimWalker>(s_));
  }

 private:
  StatePtr s_;
  LiveToken token_;
};

}  // namespace

// Entry point for the seam. Every object it leads to holds the shared state, which therefore stays
// alive until the last of them is released.
Ref<UiaAutomation> make_automation(const std::shared_ptr<Desktop::State>& state) {
  return std::make_unique<SimAutomation>(state);
}

// Used by arrays, walkers and searches to wrap a node; each element adds to live.elements until
// released.
Ref<UiaElement> make_element(const std::shared_ptr<Desktop::State>& state, NodePtr node) {
  return std::make_unique<SimElement>(state, std::move(node));
}

}  // namespace tally::platform::sim
