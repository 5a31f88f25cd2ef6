#include "platform/win32/uia.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <uiautomationclient.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"

namespace tally::platform::win32 {

namespace {

static_assert(static_cast<int>(TreeScope::Element) == TreeScope_Element);
static_assert(static_cast<int>(TreeScope::Children) == TreeScope_Children);
static_assert(static_cast<int>(TreeScope::Descendants) == TreeScope_Descendants);
static_assert(static_cast<int>(TreeScope::Subtree) == TreeScope_Subtree);
static_assert(kUIA_InvokePatternId == UIA_InvokePatternId);
static_assert(kUIA_ValuePatternId == UIA_ValuePatternId);
static_assert(kUIA_TogglePatternId == UIA_TogglePatternId);
static_assert(kUIA_ControlTypePropertyId == UIA_ControlTypePropertyId);
static_assert(kUIA_AutomationIdPropertyId == UIA_AutomationIdPropertyId);
static_assert(kUIA_HasKeyboardFocusPropertyId == UIA_HasKeyboardFocusPropertyId);
static_assert(kUIA_SelectionItemIsSelectedPropertyId == UIA_SelectionItemIsSelectedPropertyId);
static_assert(kUIA_HeadingLevelPropertyId == UIA_HeadingLevelPropertyId);
static_assert(kToggleState_Off == ToggleState_Off && kToggleState_On == ToggleState_On &&
              kToggleState_Indeterminate == ToggleState_Indeterminate);

// Every control type the platform interface names is the SDK's own id.
#define TALLY_SAME_CONTROL_TYPE(name) \
  static_assert(std::to_underlying(ControlType::name) == UIA_##name##ControlTypeId, #name);
TALLY_SAME_CONTROL_TYPE(Button)
TALLY_SAME_CONTROL_TYPE(Calendar)
TALLY_SAME_CONTROL_TYPE(CheckBox)
TALLY_SAME_CONTROL_TYPE(ComboBox)
TALLY_SAME_CONTROL_TYPE(Edit)
TALLY_SAME_CONTROL_TYPE(Hyperlink)
TALLY_SAME_CONTROL_TYPE(Image)
TALLY_SAME_CONTROL_TYPE(ListItem)
TALLY_SAME_CONTROL_TYPE(List)
TALLY_SAME_CONTROL_TYPE(Menu)
TALLY_SAME_CONTROL_TYPE(MenuBar)
TALLY_SAME_CONTROL_TYPE(MenuItem)
TALLY_SAME_CONTROL_TYPE(ProgressBar)
TALLY_SAME_CONTROL_TYPE(RadioButton)
TALLY_SAME_CONTROL_TYPE(ScrollBar)
TALLY_SAME_CONTROL_TYPE(Slider)
TALLY_SAME_CONTROL_TYPE(Spinner)
TALLY_SAME_CONTROL_TYPE(StatusBar)
TALLY_SAME_CONTROL_TYPE(Tab)
TALLY_SAME_CONTROL_TYPE(TabItem)
TALLY_SAME_CONTROL_TYPE(Text)
TALLY_SAME_CONTROL_TYPE(ToolBar)
TALLY_SAME_CONTROL_TYPE(ToolTip)
TALLY_SAME_CONTROL_TYPE(Tree)
TALLY_SAME_CONTROL_TYPE(TreeItem)
TALLY_SAME_CONTROL_TYPE(Custom)
TALLY_SAME_CONTROL_TYPE(Group)
TALLY_SAME_CONTROL_TYPE(Thumb)
TALLY_SAME_CONTROL_TYPE(DataGrid)
TALLY_SAME_CONTROL_TYPE(DataItem)
TALLY_SAME_CONTROL_TYPE(Document)
TALLY_SAME_CONTROL_TYPE(SplitButton)
TALLY_SAME_CONTROL_TYPE(Window)
TALLY_SAME_CONTROL_TYPE(Pane)
TALLY_SAME_CONTROL_TYPE(Header)
TALLY_SAME_CONTROL_TYPE(HeaderItem)
TALLY_SAME_CONTROL_TYPE(Table)
TALLY_SAME_CONTROL_TYPE(TitleBar)
TALLY_SAME_CONTROL_TYPE(Separator)
TALLY_SAME_CONTROL_TYPE(SemanticZoom)
TALLY_SAME_CONTROL_TYPE(AppBar)
#undef TALLY_SAME_CONTROL_TYPE

// The object and interface a call was made through: the only ones whose word
// (ISupportErrorInfo) lets a failure take the thread's error description.
struct Origin {
  IUnknown* object;
  const IID& iid;
};

// Makes one call with the thread's error information cleared first, so that a
// description found after a failure can only be the call's own.
template <class Call>
HRESULT fresh_call(Call&& call) {
  clear_error_info();
  return call();
}

ComError failure(HRESULT hr, const Origin& origin) { return com_failure(hr, origin.object, origin.iid); }

// Wraps an interface pointer that a call handed back: a null pointer after a
// successful call is the seam's "no object" failure.
template <class Wrapper, class Interface>
ComResult<Ref<typename Wrapper::Seam>> wrap(HRESULT hr, ComPtr<Interface> object, const Origin& origin) {
  if (FAILED(hr)) {
    return std::unexpected(failure(hr, origin));
  }
  if (!object) {
    return std::unexpected(null_object());
  }
  return Ref<typename Wrapper::Seam>(std::make_unique<Wrapper>(std::move(object)));
}

// A BSTR property read: the text's units (a null BSTR is the empty text).
template <class Call>
ComResult<std::u16string> read_text(const Origin& origin, Call&& call) {
  Bstr text;
  const HRESULT hr = fresh_call([&] { return call(text.put()); });
  if (FAILED(hr)) {
    return std::unexpected(failure(hr, origin));
  }
  return text.units();
}

// The seam's Variant from a VARIANT that a property read filled in.
Variant from_variant(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return VariantEmpty{};
    case VT_I4:
      return static_cast<std::int32_t>(value.lVal);
    case VT_BOOL:
      return value.boolVal != VARIANT_FALSE;
    case VT_BSTR:
      return value.bstrVal == nullptr
                 ? std::u16string()
                 : std::u16string(value.bstrVal, value.bstrVal + SysStringLen(value.bstrVal));
    default:
      return VariantOther{value.vt};
  }
}

class Condition final : public UiaCondition {
 public:
  using Seam = UiaCondition;
  explicit Condition(ComPtr<IUIAutomationCondition> condition) : condition_(std::move(condition)) {}

  ComResult<Ref<UiaCondition>> query_condition() const override {
    ComPtr<IUIAutomationCondition> queried;
    const HRESULT hr =
        fresh_call([&] { return condition_->QueryInterface(IID_IUIAutomationCondition, queried.put_void()); });
    return wrap<Condition>(hr, std::move(queried), {condition_.get(), IID_IUIAutomationCondition});
  }

  IUIAutomationCondition* get() const { return condition_.get(); }

 private:
  ComPtr<IUIAutomationCondition> condition_;
};

// The COM condition behind a seam condition; only conditions of this layer can be
// handed to its calls.
IUIAutomationCondition* native(const UiaCondition& condition) {
  const auto* ours = dynamic_cast<const Condition*>(&condition);
  return ours == nullptr ? nullptr : ours->get();
}

class InvokePattern final : public UiaInvokePattern {
 public:
  using Seam = UiaInvokePattern;
  explicit InvokePattern(ComPtr<IUIAutomationInvokePattern> pattern) : pattern_(std::move(pattern)) {}

  ComResult<void> invoke() override {
    const HRESULT hr = fresh_call([&] { return pattern_->Invoke(); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, {pattern_.get(), IID_IUIAutomationInvokePattern}));
    }
    return {};
  }

 private:
  ComPtr<IUIAutomationInvokePattern> pattern_;
};

class ValuePattern final : public UiaValuePattern {
 public:
  using Seam = UiaValuePattern;
  explicit ValuePattern(ComPtr<IUIAutomationValuePattern> pattern) : pattern_(std::move(pattern)) {}

  ComResult<std::u16string> current_value() const override {
    return read_text({pattern_.get(), IID_IUIAutomationValuePattern},
                     [&](BSTR* out) { return pattern_->get_CurrentValue(out); });
  }

 private:
  ComPtr<IUIAutomationValuePattern> pattern_;
};

class TogglePattern final : public UiaTogglePattern {
 public:
  using Seam = UiaTogglePattern;
  explicit TogglePattern(ComPtr<IUIAutomationTogglePattern> pattern) : pattern_(std::move(pattern)) {}

  ComResult<std::int32_t> current_toggle_state() const override {
    ToggleState state = ToggleState_Off;
    const HRESULT hr = fresh_call([&] { return pattern_->get_CurrentToggleState(&state); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, {pattern_.get(), IID_IUIAutomationTogglePattern}));
    }
    return static_cast<std::int32_t>(state);
  }

 private:
  ComPtr<IUIAutomationTogglePattern> pattern_;
};

class Element;

class ElementArray final : public UiaElementArray {
 public:
  using Seam = UiaElementArray;
  explicit ElementArray(ComPtr<IUIAutomationElementArray> array) : array_(std::move(array)) {}

  ComResult<std::int32_t> length() const override {
    int length = 0;
    const HRESULT hr = fresh_call([&] { return array_->get_Length(&length); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, {array_.get(), IID_IUIAutomationElementArray}));
    }
    return static_cast<std::int32_t>(length);
  }

  ComResult<Ref<UiaElement>> get_element(std::int32_t index) const override;

 private:
  ComPtr<IUIAutomationElementArray> array_;
};

class Element final : public UiaElement {
 public:
  using Seam = UiaElement;
  explicit Element(ComPtr<IUIAutomationElement> element) : element_(std::move(element)) {}

  ComResult<Ref<UiaElementArray>> find_all(TreeScope scope, const UiaCondition& condition) const override {
    IUIAutomationCondition* com_condition = native(condition);
    if (com_condition == nullptr) {
      return std::unexpected(ComError{static_cast<std::int32_t>(E_INVALIDARG), std::nullopt});
    }
    ComPtr<IUIAutomationElementArray> found;
    const HRESULT hr =
        fresh_call([&] { return element_->FindAll(static_cast<::TreeScope>(scope), com_condition, found.put()); });
    return wrap<ElementArray>(hr, std::move(found), origin());
  }

  ComResult<Ref<UiaElement>> find_first(TreeScope scope, const UiaCondition& condition) const override {
    IUIAutomationCondition* com_condition = native(condition);
    if (com_condition == nullptr) {
      return std::unexpected(ComError{static_cast<std::int32_t>(E_INVALIDARG), std::nullopt});
    }
    ComPtr<IUIAutomationElement> found;
    const HRESULT hr =
        fresh_call([&] { return element_->FindFirst(static_cast<::TreeScope>(scope), com_condition, found.put()); });
    return wrap<Element>(hr, std::move(found), origin());
  }

  ComResult<Variant> get_current_property_value(std::int32_t property_id) const override {
    UniqueVariant value;
    const HRESULT hr = fresh_call([&] { return element_->GetCurrentPropertyValue(property_id, value.put()); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, origin()));
    }
    return from_variant(value.get());
  }

  ComResult<Ref<UiaInvokePattern>> get_invoke_pattern() const override {
    return pattern<InvokePattern, IUIAutomationInvokePattern>(UIA_InvokePatternId, IID_IUIAutomationInvokePattern);
  }
  ComResult<Ref<UiaValuePattern>> get_value_pattern() const override {
    return pattern<ValuePattern, IUIAutomationValuePattern>(UIA_ValuePatternId, IID_IUIAutomationValuePattern);
  }
  ComResult<Ref<UiaTogglePattern>> get_toggle_pattern() const override {
    return pattern<TogglePattern, IUIAutomationTogglePattern>(UIA_TogglePatternId, IID_IUIAutomationTogglePattern);
  }

  ComResult<std::u16string> current_name() const override {
    return read_text(origin(), [&](BSTR* out) { return element_->get_CurrentName(out); });
  }

  ComResult<ControlType> current_control_type() const override {
    CONTROLTYPEID type = 0;
    const HRESULT hr = fresh_call([&] { return element_->get_CurrentControlType(&type); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, origin()));
    }
    return static_cast<ControlType>(type);
  }

  ComResult<std::u16string> current_localized_control_type() const override {
    return read_text(origin(), [&](BSTR* out) { return element_->get_CurrentLocalizedControlType(out); });
  }

  ComResult<Rect> current_bounding_rectangle() const override {
    RECT rect{};
    const HRESULT hr = fresh_call([&] { return element_->get_CurrentBoundingRectangle(&rect); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, origin()));
    }
    return Rect{static_cast<std::int32_t>(rect.left), static_cast<std::int32_t>(rect.top),
                static_cast<std::int32_t>(rect.right), static_cast<std::int32_t>(rect.bottom)};
  }

  ComResult<std::u16string> current_automation_id() const override {
    return read_text(origin(), [&](BSTR* out) { return element_->get_CurrentAutomationId(out); });
  }
  ComResult<std::u16string> current_class_name() const override {
    return read_text(origin(), [&](BSTR* out) { return element_->get_CurrentClassName(out); });
  }
  ComResult<std::u16string> current_aria_role() const override {
    return read_text(origin(), [&](BSTR* out) { return element_->get_CurrentAriaRole(out); });
  }

  ComResult<std::vector<std::int32_t>> get_runtime_id() const override {
    SAFEARRAY* ids = nullptr;
    const HRESULT hr = fresh_call([&] { return element_->GetRuntimeId(&ids); });
    if (FAILED(hr)) {
      return std::unexpected(failure(hr, origin()));
    }
    if (ids == nullptr) {
      return std::unexpected(null_object());
    }
    // A one-dimensional array of VT_I4, the caller's to destroy.
    std::vector<std::int32_t> out;
    LONG lower = 0;
    LONG upper = -1;
    void* data = nullptr;
    HRESULT read = SafeArrayGetLBound(ids, 1, &lower);
    if (SUCCEEDED(read)) {
      read = SafeArrayGetUBound(ids, 1, &upper);
    }
    if (SUCCEEDED(read)) {
      read = SafeArrayAccessData(ids, &data);
    }
    if (SUCCEEDED(read)) {
      const auto* values = static_cast<const LONG*>(data);
      for (LONG i = 0; i <= upper - lower; ++i) {
        out.push_back(static_cast<std::int32_t>(values[i]));
      }
      SafeArrayUnaccessData(ids);
    }
    SafeArrayDestroy(ids);
    if (FAILED(read)) {
      return std::unexpected(ComError{static_cast<std::int32_t>(read), std::nullopt});
    }
    return out;
  }

  IUIAutomationElement* get() const { return element_.get(); }

 private:
  Origin origin() const { return {element_.get(), IID_IUIAutomationElement}; }

  template <class Wrapper, class Interface>
  ComResult<Ref<typename Wrapper::Seam>> pattern(PATTERNID id, REFIID iid) const {
    ComPtr<Interface> found;
    const HRESULT hr = fresh_call([&] { return element_->GetCurrentPatternAs(id, iid, found.put_void()); });
    return wrap<Wrapper>(hr, std::move(found), origin());
  }

  ComPtr<IUIAutomationElement> element_;
};

ComResult<Ref<UiaElement>> ElementArray::get_element(std::int32_t index) const {
  ComPtr<IUIAutomationElement> element;
  const HRESULT hr = fresh_call([&] { return array_->GetElement(index, element.put()); });
  return wrap<Element>(hr, std::move(element), {array_.get(), IID_IUIAutomationElementArray});
}

IUIAutomationElement* native(const UiaElement& element) {
  const auto* ours = dynamic_cast<const Element*>(&element);
  return ours == nullptr ? nullptr : ours->get();
}

class TreeWalker final : public UiaTreeWalker {
 public:
  using Seam = UiaTreeWalker;
  explicit TreeWalker(ComPtr<IUIAutomationTreeWalker> walker) : walker_(std::move(walker)) {}

  ComResult<Ref<UiaElement>> get_first_child_element(const UiaElement& element) const override {
    IUIAutomationElement* com_element = native(element);
    if (com_element == nullptr) {
      return std::unexpected(ComError{static_cast<std::int32_t>(E_INVALIDARG), std::nullopt});
    }
    ComPtr<IUIAutomationElement> child;
    const HRESULT hr = fresh_call([&] { return walker_->GetFirstChildElement(com_element, child.put()); });
    return wrap<Element>(hr, std::move(child), {walker_.get(), IID_IUIAutomationTreeWalker});
  }

  ComResult<Ref<UiaElement>> get_next_sibling_element(const UiaElement& element) const override {
    IUIAutomationElement* com_element = native(element);
    if (com_element == nullptr) {
      return std::unexpected(ComError{static_cast<std::int32_t>(E_INVALIDARG), std::nullopt});
    }
    ComPtr<IUIAutomationElement> sibling;
    const HRESULT hr = fresh_call([&] { return walker_->GetNextSiblingElement(com_element, sibling.put()); });
    return wrap<Element>(hr, std::move(sibling), {walker_.get(), IID_IUIAutomationTreeWalker});
  }

  ComResult<Ref<UiaElement>> get_parent_element(const UiaElement& element) const override {
    IUIAutomationElement* com_element = native(element);
    if (com_element == nullptr) {
      return std::unexpected(ComError{static_cast<std::int32_t>(E_INVALIDARG), std::nullopt});
    }
    ComPtr<IUIAutomationElement> parent;
    const HRESULT hr = fresh_call([&] { return walker_->GetParentElement(com_element, parent.put()); });
    return wrap<Element>(hr, std::move(parent), {walker_.get(), IID_IUIAutomationTreeWalker});
  }

 private:
  ComPtr<IUIAutomationTreeWalker> walker_;
};

// Fills a VARIANT for a condition value. Only the types the seam names can be made.
HRESULT to_variant(const Variant& value, UniqueVariant& out) {
  VARIANT& variant = *out.put();
  if (std::holds_alternative<VariantEmpty>(value)) {
    variant.vt = VT_EMPTY;
  } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
    variant.vt = VT_I4;
    variant.lVal = *number;
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    variant.vt = VT_BOOL;
    variant.boolVal = *flag ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (const auto* text = std::get_if<std::u16string>(&value)) {
    Bstr bstr(*text);
    if (bstr.get() == nullptr) {
      return E_OUTOFMEMORY;
    }
    variant.vt = VT_BSTR;
    variant.bstrVal = bstr.release();
  } else {
    return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

class Automation final : public UiaAutomation {
 public:
  using Seam = UiaAutomation;
  explicit Automation(ComPtr<IUIAutomation> automation) : automation_(std::move(automation)) {}

  ComResult<Ref<UiaElement>> element_from_handle(Hwnd hwnd) override {
    ComPtr<IUIAutomationElement> element;
    const HRESULT hr =
        fresh_call([&] { return automation_->ElementFromHandle(reinterpret_cast<UIA_HWND>(hwnd), element.put()); });
    return wrap<Element>(hr, std::move(element), origin());
  }

  ComResult<Ref<UiaCondition>> create_property_condition(std::int32_t property_id, const Variant& value) override {
    UniqueVariant variant;
    if (const HRESULT made = to_variant(value, variant); FAILED(made)) {
      return std::unexpected(ComError{static_cast<std::int32_t>(made), std::nullopt});
    }
    ComPtr<IUIAutomationCondition> condition;
    // The VARIANT stays the caller's: it is cleared here afterwards.
    const HRESULT hr = fresh_call(
        [&] { return automation_->CreatePropertyCondition(property_id, variant.get(), condition.put()); });
    return wrap<Condition>(hr, std::move(condition), origin());
  }

  ComResult<Ref<UiaCondition>> create_or_condition(const UiaCondition& first, const UiaCondition& second) override {
    IUIAutomationCondition* com_first = native(first);
    IUIAutomationCondition* com_second = native(second);
    if (com_first == nullptr || com_second == nullptr) {
      return std::unexpected(ComError{static_cast<std::int32_t>(E_INVALIDARG), std::nullopt});
    }
    ComPtr<IUIAutomationCondition> condition;
    const HRESULT hr =
        fresh_call([&] { return automation_->CreateOrCondition(com_first, com_second, condition.put()); });
    return wrap<Condition>(hr, std::move(condition), origin());
  }

  ComResult<Ref<UiaCondition>> create_true_condition() override {
    ComPtr<IUIAutomationCondition> condition;
    const HRESULT hr = fresh_call([&] { return automation_->CreateTrueCondition(condition.put()); });
    return wrap<Condition>(hr, std::move(condition), origin());
  }

  ComResult<Ref<UiaTreeWalker>> raw_view_walker() override {
    ComPtr<IUIAutomationTreeWalker> walker;
    const HRESULT hr = fresh_call([&] { return automation_->get_RawViewWalker(walker.put()); });
    return wrap<TreeWalker>(hr, std::move(walker), origin());
  }

  ComResult<Ref<UiaElement>> element_from_point(std::int32_t x, std::int32_t y) override {
    ComPtr<IUIAutomationElement> element;
    const POINT point{static_cast<LONG>(x), static_cast<LONG>(y)};
    const HRESULT hr = fresh_call([&] { return automation_->ElementFromPoint(point, element.put()); });
    return wrap<Element>(hr, std::move(element), origin());
  }

 private:
  Origin origin() const { return {automation_.get(), IID_IUIAutomation}; }

  ComPtr<IUIAutomation> automation_;
};

}  // namespace

ComResult<Ref<UiaAutomation>> create_uia_automation() {
  ComPtr<IUIAutomation> automation;
  // No object to ask: a failure carries its HRESULT alone.
  const HRESULT hr = fresh_call([&] {
    return CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                            automation.put_void());
  });
  return wrap<Automation>(hr, std::move(automation), {nullptr, IID_NULL});
}

}  // namespace tally::platform::win32
