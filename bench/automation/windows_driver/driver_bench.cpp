// CPU cost of the driver's work on a screen of about 500 elements, on the simulated
// desktop. The virtual clock makes the fixed pauses free, so what is measured is the
// driver's own work plus the simulation's answers to its calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "automation/windows_driver/fill_screen.h"
#include "automation/windows_driver/heading.h"
#include "automation/windows_driver/snapshot.h"
#include "platform/sim/desktop.h"

namespace {

namespace sim = tally::platform::sim;
namespace driver = tally::driver;

// A form with the heading, two fields and Continue among ~500 other elements:
// texts, groups of check boxes, radio buttons, links and images.
sim::Scenario large_scenario() {
  sim::Scenario scenario;
  scenario.name = "bench";
  scenario.chrome = true;
  sim::Screen& screen = scenario.screen("main");
  screen.with_heading("Tell us about your donation to this charity");
  screen.add_edit("Charity name");
  screen.add_edit("Amount of donation", sim::FieldFormat::Amount);
  for (int g = 0; g < 45; ++g) {
    std::vector<sim::Control> children;
    children.push_back(sim::text("Section " + std::to_string(g) + " explains something about the items"));
    children.push_back(sim::checkbox("Option " + std::to_string(g)));
    children.push_back(sim::radio("Choice " + std::to_string(g), "group" + std::to_string(g)));
    children.push_back(sim::link("Learn more about " + std::to_string(g)));
    children.push_back(sim::element(sim::uia_type::kImage, "icon"));
    children.push_back(sim::element(sim::uia_type::kCustom, ""));
    children.push_back(sim::text("Details, " + std::to_string(g)));
    children.push_back(sim::edit("Note " + std::to_string(g)));
    children.push_back(sim::element(sim::uia_type::kPane, ""));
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

void BM_GetElements(benchmark::State& state) {
  Bench bench;
  std::size_t elements = 0;
  for (auto _ : state) {
    auto snapshot = driver::get_elements(bench.drv);
    elements = snapshot ? snapshot->size() : 0;
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["snapshot_elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_GetElements)->Unit(benchmark::kMicrosecond);

void BM_CurrentHeading(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    auto heading = driver::current_heading(bench.drv);
    if (!heading || heading->empty()) {
      state.SkipWithError("no heading");
      break;
    }
    benchmark::DoNotOptimize(heading);
  }
}
BENCHMARK(BM_CurrentHeading)->Unit(benchmark::kMicrosecond);

void BM_FillScreen(benchmark::State& state) {
  Bench bench;
  std::vector<tally::guide::Action> actions(3);
  actions[0].type = tally::guide::ActionType::Type;
  actions[0].field_label = "Charity name";
  actions[0].value = "Helping Hands";
  actions[1].type = tally::guide::ActionType::Type;
  actions[1].field_label = "Amount of donation";
  actions[1].value = "25.00";
  actions[2].type = tally::guide::ActionType::Click;
  actions[2].target = "Continue";
  for (auto _ : state) {
    auto filled = driver::fill_screen(bench.drv, actions);
    if (!filled) {
      state.SkipWithError(filled.error().c_str());
      break;
    }
    state.PauseTiming();
    bench.desktop.clear_records();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FillScreen)->Unit(benchmark::kMillisecond);

}  // namespace
