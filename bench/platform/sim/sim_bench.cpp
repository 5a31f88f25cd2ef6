// The simulated desktop's speed where tests lean on it: a snapshot-sized search
// over a large tree, and a whole snapshot of the default interview read element by
// element.
#include <benchmark/benchmark.h>

#include "platform/sim/desktop.h"

namespace {

using namespace tally::platform;
using namespace tally::platform::sim;

// A screen of about `n` elements: groups of a text, an edit, a check box and a
// button, nested one level.
Scenario large(int n) {
  Scenario s;
  s.chrome = false;
  Screen& screen = s.screen("big").with_heading("A very large screen for measuring searches");
  for (int i = 0; i < n / 5; ++i) {
    std::string k = std::to_string(i);
    screen.add(group("Group " + k, {text("Text " + k), edit("Field " + k), checkbox("Box " + k), button("Press " + k)}));
  }
  return s;
}

// The OR of the ten control types of a snapshot, combined left to right.
Ref<UiaCondition> snapshot_condition(UiaAutomation& uia) {
  const std::int32_t types[] = {50020, 50000, 50004, 50002, 50013, 50003, 50007, 50011, 50026, 50005};
  Ref<UiaCondition> combined;
  for (std::int32_t t : types) {
    auto c = std::move(*uia.create_property_condition(kUIA_ControlTypePropertyId, Variant{t}));
    combined = combined ? std::move(*uia.create_or_condition(*combined, *c)) : std::move(c);
  }
  return combined;
}

void BM_FindAllSnapshotCondition(benchmark::State& state) {
  Desktop desktop(large(static_cast<int>(state.range(0))), DesktopOptions{ClockMode::Virtual, false});
  desktop.co_initialize_multithreaded();
  auto uia = std::move(*desktop.create_uia_automation());
  auto root = std::move(*uia->element_from_handle(kProgramHwnd));
  auto condition = snapshot_condition(*uia);
  std::int32_t found = 0;
  for (auto _ : state) {
    auto array = root->find_all(TreeScope::Descendants, *condition);
    found = *(*array)->length();
    benchmark::DoNotOptimize(found);
  }
  state.counters["elements"] = static_cast<double>(found);
}
BENCHMARK(BM_FindAllSnapshotCondition)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A full snapshot as the driver takes one: the search, then per element its control
// type, name, value pattern (or toggle pattern) and rectangle.
void BM_SnapshotOfTheDefaultInterview(benchmark::State& state) {
  Desktop desktop(default_scenario(), DesktopOptions{ClockMode::Virtual, state.range(0) != 0});
  desktop.co_initialize_multithreaded();
  auto uia = std::move(*desktop.create_uia_automation());
  auto root = std::move(*uia->element_from_handle(kProgramHwnd));
  for (auto _ : state) {
    auto condition = snapshot_condition(*uia);
    auto array = std::move(*root->find_all(TreeScope::Descendants, *condition));
    std::int32_t n = *array->length();
    for (std::int32_t i = 0; i < n; ++i) {
      auto e = std::move(*array->get_element(i));
      benchmark::DoNotOptimize(e->current_control_type());
      benchmark::DoNotOptimize(e->current_name());
      if (auto v = e->get_value_pattern()) {
        benchmark::DoNotOptimize((*v)->current_value());
      } else if (auto t = e->get_toggle_pattern()) {
        benchmark::DoNotOptimize((*t)->current_toggle_state());
      }
      benchmark::DoNotOptimize(e->current_bounding_rectangle());
    }
    if (state.range(0) != 0) desktop.clear_trace();
  }
}
BENCHMARK(BM_SnapshotOfTheDefaultInterview)->Arg(0)->Arg(1)->ArgNames({"trace"})->Unit(benchmark::kMicrosecond);

}  // namespace
