// CPU cost of the driver's work on a screen of about 500 elements, on the simulated
// desktop. The virtual clock makes the fixed pauses free, so what is measured is the
// driver's own work plus the simulation's answers to its calls.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/windows_driver/fill_screen.h"
#include "automation/windows_driver/heading.h"
#include "automation/windows_driver/snapshot.h"
#include "platform/sim/desktop.h"

namespace {

namespace sim = tally::platform::sim;
namespace driver = tally::driver;

// A form with the heading, two fields, a drop-down whose list opens as a popup and
// Continue among ~500 other elements: texts, groups of check boxes, radio buttons,
// links and images.
sim::Scenario large_scenario() {
  sim::Scenario scenario;
  scenario.name = "bench";
  scenario.chrome = true;
  sim::Screen& screen = scenario.screen("main");
  screen.with_heading("Tell us about your donation to this charity");
  screen.add_edit("Charity name");
  screen.add_edit("Amount of donation", sim::FieldFormat::Amount);
  screen.add(sim::combo("State", {"Indiana", "Kentucky", "Michigan", "Ohio", "Pennsylvania", "West Virginia"})
                 .opening_popup());
  for (int g = 0; g < 45; ++g) {
    std::vector<sim::Control> children;
    children.push_back(sim::text("Section " + std::to_string(g) + " explains something about the items"));
    children.push_back(sim::checkbox("Option " + std::to_string(g)));
    children.push_back(sim::radio("Choice " + std::to_string(g), "group" + std::to_string(g)));
    children.push_back(sim::link("Learn more about " + std::to_string(g)));
    children.push_back(sim::element(tally::platform::ControlType::Image, "icon"));
    children.push_back(sim::element(tally::platform::ControlType::Custom, ""));
    children.push_back(sim::text("Details, " + std::to_string(g)));
    children.push_back(sim::edit("Note " + std::to_string(g)));
    children.push_back(sim::element(tally::platform::ControlType::Pane, ""));
    children.push_back(sim::text(""));
    screen.add(sim::group("Group " + std::to_string(g), std::move(children)));
  }
  screen.add_button("Back");
  screen.add_button("Continue", "main");
  screen.starts_new_entry();
  scenario.start_screen = "main";
  return scenario;
}

struct Bench {
  Bench() : desktop(large_scenario(), sim::DesktopOptions{sim::ClockMode::Virtual, false}), installed(desktop) {
    if (!driver::connect(drv)) {
      std::abort();
    }
  }
  sim::Desktop desktop;
  sim::ScopedDesktop installed;
  driver::WindowsDriver drv;
};

// Snapshots of the driver's window, one per iteration, with the snapshot's size as
// a counter. This loop and the heading loop serve the simulated desktop and the
// lean tree below alike.
void measure_snapshots(benchmark::State& state, driver::WindowsDriver& drv) {
  std::size_t elements = 0;
  for (auto _ : state) {
    auto snapshot = driver::get_elements(drv);
    elements = snapshot ? snapshot->size() : 0;
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["snapshot_elements"] = static_cast<double>(elements);
}

void BM_GetElements(benchmark::State& state) {
  Bench bench;
  measure_snapshots(state, bench.drv);
}
BENCHMARK(BM_GetElements)->Unit(benchmark::kMicrosecond);

// The heading of the driver's window, one per iteration; a window without one ends
// the benchmark with an error rather than measuring the failure.
void measure_headings(benchmark::State& state, driver::WindowsDriver& drv) {
  for (auto _ : state) {
    auto heading = driver::current_heading(drv);
    if (!heading || heading->empty()) {
      state.SkipWithError("no heading");
      break;
    }
    benchmark::DoNotOptimize(heading);
  }
}

void BM_CurrentHeading(benchmark::State& state) {
  Bench bench;
  measure_headings(state, bench.drv);
}
BENCHMARK(BM_CurrentHeading)->Unit(benchmark::kMicrosecond);

// The look before every click at a snapshot point: which element UI Automation
// shows there, compared with the element by runtime id.
void measure_click_point_checks(benchmark::State& state, driver::WindowsDriver& drv, std::string_view label) {
  auto snapshot = driver::get_elements(drv);
  if (!snapshot) {
    state.SkipWithError(snapshot.error().text.c_str());
    return;
  }
  auto field = driver::find_element(*snapshot, tally::platform::ControlType::Edit, label);
  if (!field) {
    state.SkipWithError(field.error().text.c_str());
    return;
  }
  const driver::ElementInfo& info = (*snapshot)[*field];
  for (auto _ : state) {
    auto here = driver::element_is_at(drv, *info.element, driver::click_point(info));
    if (!here || !here->here) {
      state.SkipWithError("the field is not at its point");
      break;
    }
    benchmark::DoNotOptimize(here);
  }
}

void BM_ClickPointCheck(benchmark::State& state) {
  Bench bench;
  measure_click_point_checks(state, bench.drv, "Charity name");
}
BENCHMARK(BM_ClickPointCheck)->Unit(benchmark::kMicrosecond);

// One fill of the form: two typed fields, the drop-down and Continue. Its nine
// snapshots: the working one, one check per typed field, the Select's right before
// and right after its click on the box, its confirmation and the refresh after it,
// the verification's, and the final click's.
void BM_FillScreen(benchmark::State& state) {
  Bench bench;
  std::vector<tally::guide::Action> actions(4);
  actions[0].type = tally::guide::ActionType::Type;
  actions[0].field_label = "Charity name";
  actions[0].value = "Helping Hands";
  actions[1].type = tally::guide::ActionType::Type;
  actions[1].field_label = "Amount of donation";
  actions[1].value = "25.00";
  actions[2].type = tally::guide::ActionType::Select;
  actions[2].field_label = "State";
  actions[2].value = "Ohio";
  actions[3].type = tally::guide::ActionType::Click;
  actions[3].target = "Continue";
  for (auto _ : state) {
    auto filled = driver::fill_screen(bench.drv, actions);
    if (!filled) {
      state.SkipWithError(filled.error().text.c_str());
      break;
    }
    state.PauseTiming();
    bench.desktop.clear_records();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FillScreen)->Unit(benchmark::kMillisecond);

// The same work over a lean in-process element tree that answers every call at
// once, so that the figures show the driver's own cost without the simulation's
// bookkeeping (fault matching, call records, locking).
namespace lean {

using tally::platform::ComError;
using tally::platform::ComResult;
using tally::platform::Ref;
namespace platform = tally::platform;

struct Node {
  std::u16string name;
  std::int32_t type = 0;
  platform::Rect rect;
  std::optional<std::u16string> value;  // a Value pattern when present
  std::optional<std::int32_t> toggle;   // a Toggle pattern when present
};

ComError none() { return ComError{platform::kE_FAIL, std::nullopt}; }

class Value final : public platform::UiaValuePattern {
 public:
  explicit Value(std::u16string v) : v_(std::move(v)) {}
  ComResult<std::u16string> current_value() const override { return v_; }

 private:
  std::u16string v_;
};

class Toggle final : public platform::UiaTogglePattern {
 public:
  explicit Toggle(std::int32_t s) : s_(s) {}
  ComResult<std::int32_t> current_toggle_state() const override { return s_; }

 private:
  std::int32_t s_;
};

class Element final : public platform::UiaElement {
 public:
  Element(const Node* node, const std::vector<Node>* all) : node_(node), all_(all) {}
  ComResult<Ref<platform::UiaElementArray>> find_all(platform::TreeScope, const platform::UiaCondition&) const override;
  ComResult<Ref<platform::UiaElement>> find_first(platform::TreeScope, const platform::UiaCondition&) const override {
    return std::unexpected(none());
  }
  ComResult<platform::Variant> get_current_property_value(std::int32_t) const override {
    return platform::Variant{std::int32_t{platform::kHeadingLevel_None}};
  }
  ComResult<Ref<platform::UiaInvokePattern>> get_invoke_pattern() const override { return std::unexpected(none()); }
  ComResult<Ref<platform::UiaValuePattern>> get_value_pattern() const override {
    if (!node_->value) return std::unexpected(none());
    return std::make_unique<Value>(*node_->value);
  }
  ComResult<Ref<platform::UiaTogglePattern>> get_toggle_pattern() const override {
    if (!node_->toggle) return std::unexpected(none());
    return std::make_unique<Toggle>(*node_->toggle);
  }
  ComResult<std::u16string> current_name() const override { return node_->name; }
  ComResult<platform::ControlType> current_control_type() const override {
    return static_cast<platform::ControlType>(node_->type);
  }
  ComResult<std::u16string> current_localized_control_type() const override { return u"text"; }
  ComResult<platform::Rect> current_bounding_rectangle() const override { return node_->rect; }
  ComResult<std::u16string> current_automation_id() const override { return u""; }
  ComResult<std::u16string> current_class_name() const override { return u""; }
  ComResult<std::u16string> current_aria_role() const override { return u""; }
  ComResult<std::vector<std::int32_t>> get_runtime_id() const override {
    const bool listed = node_ >= all_->data() && node_ < all_->data() + all_->size();
    return std::vector<std::int32_t>{3, listed ? static_cast<std::int32_t>(node_ - all_->data()) : -1};
  }

 private:
  const Node* node_;
  const std::vector<Node>* all_;
};

// Holds the elements of the ten snapshot kinds, as the combined condition would find them.
class Array final : public platform::UiaElementArray {
 public:
  explicit Array(const std::vector<Node>* all) : all_(all) {
    for (const Node& node : *all) {
      switch (node.type) {
        case 50020: case 50000: case 50004: case 50002: case 50013:
        case 50003: case 50007: case 50011: case 50026: case 50005:
          found_.push_back(&node);
          break;
        default:
          break;
      }
    }
  }
  ComResult<std::int32_t> length() const override { return static_cast<std::int32_t>(found_.size()); }
  ComResult<Ref<platform::UiaElement>> get_element(std::int32_t index) const override {
    return std::make_unique<Element>(found_[static_cast<std::size_t>(index)], all_);
  }

 private:
  const std::vector<Node>* all_;
  std::vector<const Node*> found_;
};

ComResult<Ref<platform::UiaElementArray>> Element::find_all(platform::TreeScope, const platform::UiaCondition&) const {
  return std::make_unique<Array>(all_);
}

class Condition final : public platform::UiaCondition {
 public:
  ComResult<Ref<platform::UiaCondition>> query_condition() const override { return std::make_unique<Condition>(); }
};

class Automation final : public platform::UiaAutomation {
 public:
  explicit Automation(const std::vector<Node>* all) : all_(all) {}
  ComResult<Ref<platform::UiaElement>> element_from_handle(platform::Hwnd) override {
    return std::make_unique<Element>(&root_, all_);
  }
  ComResult<Ref<platform::UiaCondition>> create_property_condition(std::int32_t, const platform::Variant&) override {
    return std::make_unique<Condition>();
  }
  ComResult<Ref<platform::UiaCondition>> create_or_condition(const platform::UiaCondition&,
                                                             const platform::UiaCondition&) override {
    return std::make_unique<Condition>();
  }
  ComResult<Ref<platform::UiaCondition>> create_true_condition() override { return std::make_unique<Condition>(); }
  ComResult<Ref<platform::UiaTreeWalker>> raw_view_walker() override { return std::unexpected(none()); }
  // The element whose centre the point is: every element is where its snapshot saw it.
  ComResult<Ref<platform::UiaElement>> element_from_point(std::int32_t x, std::int32_t y) override {
    for (const Node& node : *all_) {
      if ((node.rect.left + node.rect.right) / 2 == x && (node.rect.top + node.rect.bottom) / 2 == y) {
        return std::make_unique<Element>(&node, all_);
      }
    }
    return std::make_unique<Element>(&root_, all_);
  }

 private:
  const std::vector<Node>* all_;
  Node root_{u"Tax program", 50032, {}, std::nullopt, std::nullopt};
};

// 500 elements in the mix of a typical interview screen with its window frame.
std::vector<Node> typical_tree() {
  std::vector<Node> nodes;
  auto add = [&](std::u16string name, std::int32_t type, std::optional<std::u16string> value = std::nullopt,
                 std::optional<std::int32_t> toggle = std::nullopt) {
    const std::int32_t top = static_cast<std::int32_t>(nodes.size()) * 7;
    nodes.push_back(Node{std::move(name), type, {100, top, 700, top + 20}, std::move(value), toggle});
  };
  add(u"Tell us about your donation to this charity", 50020);
  for (int g = 0; nodes.size() < 500; ++g) {
    const std::u16string n(u"item " + std::u16string(1, static_cast<char16_t>(u'a' + g % 26)));
    add(u"Section " + n + u" explains something about the items", 50020);
    add(u"Option " + n, 50002, std::nullopt, 0);
    add(u"Choice " + n, 50013);
    add(u"Learn more about " + n, 50005);
    add(u"icon", 50006);
    add(u"", 50025);
    add(u"Note " + n, 50004, u"");
    add(u"", 50033);
    add(u"", 50020);
    add(u"Group " + n, 50026);
  }
  return nodes;
}

}  // namespace lean

struct LeanBench {
  LeanBench() : nodes(lean::typical_tree()), drv(1, std::make_unique<lean::Automation>(&nodes)) {}
  std::vector<lean::Node> nodes;
  driver::WindowsDriver drv;
};

void BM_GetElements_LeanTree(benchmark::State& state) {
  LeanBench bench;
  measure_snapshots(state, bench.drv);
}
BENCHMARK(BM_GetElements_LeanTree)->Unit(benchmark::kMicrosecond);

void BM_CurrentHeading_LeanTree(benchmark::State& state) {
  LeanBench bench;
  measure_headings(state, bench.drv);
}
BENCHMARK(BM_CurrentHeading_LeanTree)->Unit(benchmark::kMicrosecond);

void BM_ClickPointCheck_LeanTree(benchmark::State& state) {
  LeanBench bench;
  measure_click_point_checks(state, bench.drv, "Note item a");
}
BENCHMARK(BM_ClickPointCheck_LeanTree)->Unit(benchmark::kMicrosecond);

}  // namespace
