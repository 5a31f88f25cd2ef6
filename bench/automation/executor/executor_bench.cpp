// A long run on the virtual clock: 50 charities made from the sample guide's screens
// against the default interview. The run's virtual time is made of its fixed pauses
// and is the floor of any real run; the CPU time is the work of the program (and of
// the in-process simulation, which a real desktop would do elsewhere). The ratio
// says how much the program adds on top of the pauses; the aim is under 0.5 %.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "automation/executor/run.h"
#include "guide/guide.h"
#include "lib/commands/progress_json.h"
#include "lib/log/log.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"

namespace {

namespace fs = std::filesystem;
using namespace tally;

// Writes each event's JSON as the commands would, and drops it.
class NullSink final : public executor::ProgressSink {
 public:
  void progress(const executor::ProgressPayload& payload) override {
    bytes += commands::progress_payload_to_json(payload).size();
    ++events;
  }
  std::size_t bytes = 0;
  std::size_t events = 0;
};

// The sample's three charities in turn; the third gets the charity-list screen the
// other two end with, so that the next charity starts where it should.
guide::Guide fifty_charities() {
  std::ifstream in(fs::path(TALLY_SOURCE_DIR) / "examples/sample-guide.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto sample = guide::guide_from_json(text.str());
  if (!sample) {
    std::fprintf(stderr, "sample guide: %s\n", sample.error().c_str());
    std::abort();
  }
  sample->charities[2].screens.push_back(sample->charities[0].screens.back());
  guide::Guide guide = *sample;
  guide.charities.clear();
  for (std::size_t i = 0; i < 50; ++i) {
    guide.charities.push_back(sample->charities[i % 3]);
  }
  guide.total_charities = guide.charities.size();
  return guide;
}

std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void BM_FiftyCharityRun(benchmark::State& state) {
  const guide::Guide guide = fifty_charities();
  // No log file: records are dropped, as before the program's set-up.
  auto previous_logger = log::replace_for_testing(nullptr);
  std::chrono::nanoseconds virtual_total{0};
  std::chrono::nanoseconds cpu_total{0};
  std::uint64_t succeeded = 0;
  for (auto _ : state) {
    platform::sim::Scenario scenario = platform::sim::default_scenario();
    scenario.executable_path = fs::temp_directory_path() / "tally-executor-bench" / "tally-desk.exe";
    platform::sim::Desktop desktop(std::move(scenario), platform::sim::DesktopOptions{.trace = false});
    platform::sim::ScopedDesktop installed(desktop);
    NullSink sink;
    std::atomic<bool> stop{false};
    const auto virtual_start = desktop.monotonic_now();
    const auto cpu_start = process_cpu_time();
    const executor::ExecutionResult result = executor::run_guide(guide, std::nullopt, stop, sink,
                                                                 program_paths_for(platform::os().executable_path()));
    cpu_total += process_cpu_time() - cpu_start;
    virtual_total += desktop.monotonic_now() - virtual_start;
    succeeded = result.succeeded;
    benchmark::DoNotOptimize(sink.bytes);
  }
  log::replace_for_testing(std::move(previous_logger));
  const double runs = static_cast<double>(state.iterations());
  const double virtual_s = std::chrono::duration<double>(virtual_total).count() / runs;
  const double cpu_s = std::chrono::duration<double>(cpu_total).count() / runs;
  state.counters["charities_succeeded"] = static_cast<double>(succeeded);
  state.counters["virtual_s"] = virtual_s;
  state.counters["cpu_s"] = cpu_s;
  state.counters["cpu_per_virtual_pct"] = 100.0 * cpu_s / virtual_s;
}
BENCHMARK(BM_FiftyCharityRun)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
