// Many failing runs in a row through the headless host: 100,000 run_automation
// calls against a desktop without the tax program, each sent once the one before
// has been answered, as the page sends them. What the host holds must not grow
// with the number of runs: the counters give its thread count at the busiest, and
// its mappings and resident memory after the first 1,000 runs and after the last.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

#include "host.h"
#include "lib/log/log.h"
#include "lib/log/program_paths.h"
#include "platform/sim/desktop.h"
#include "platform/sim/scenario.h"

namespace {

namespace fs = std::filesystem;
using namespace tally;

// One number of /proc/self/status ("Threads", "VmRSS" in KiB).
double status_field(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) {
      return std::stod(line.substr(name.size() + 1));
    }
  }
  return 0;
}

double mapping_count() {
  std::ifstream maps("/proc/self/maps");
  double count = 0;
  for (std::string line; std::getline(maps, line);) {
    ++count;
  }
  return count;
}

// The host's output: counts its lines and lets the input wait for them.
class Answers final : public std::streambuf {
 public:
  void wait_for(std::size_t lines) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lines_ >= lines; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') {
      {
        std::lock_guard lock(mutex_);
        ++lines_;
      }
      changed_.notify_all();
    }
    return traits_type::not_eof(c);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t lines_ = 0;
};

// The host's input: the next call only once the call before it has been answered,
// sampling the host's threads and memory between calls.
class PacedCalls final : public std::streambuf {
 public:
  PacedCalls(Answers& answers, std::size_t calls) : answers_(answers), calls_(calls) {}

  double peak_threads = 0;
  double maps_early = 0;
  double maps_late = 0;
  double rss_early_kib = 0;
  double rss_late_kib = 0;

 protected:
  int_type underflow() override {
    if (sent_ == calls_) {
      return traits_type::eof();
    }
    answers_.wait_for(sent_);
    peak_threads = std::max(peak_threads, status_field("Threads"));
    if (sent_ == 1000 || sent_ + 1 == calls_) {
      (sent_ == 1000 ? maps_early : maps_late) = mapping_count();
      (sent_ == 1000 ? rss_early_kib : rss_late_kib) = status_field("VmRSS");
    }
    ++sent_;
    line_ = R"({"id":)" + std::to_string(sent_) + R"(,"cmd":"run_automation","args":{"json":)" + kGuide + "}}\n";
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  static constexpr const char* kGuide =
      R"("{\"version\":\"1\",\"year\":2024,\"generatedAt\":\"now\",\"totalCharities\":0,)"
      R"(\"totalScreens\":0,\"totalValue\":0,\"charities\":[]}")";
  Answers& answers_;
  std::size_t calls_;
  std::size_t sent_ = 0;
  std::string line_;
};

void BM_FailingRunsInARow(benchmark::State& state) {
  const auto calls = static_cast<std::size_t>(state.range(0));
  auto previous_logger = log::replace_for_testing(nullptr);
  const fs::path folder = fs::temp_directory_path() / "tally-host-runs-bench";
  platform::sim::Scenario scenario = platform::sim::default_scenario();
  scenario.processes.clear();  // no tax program: every run fails at once
  scenario.executable_path = folder / "tally-desk.exe";
  platform::sim::Desktop desktop(std::move(scenario), platform::sim::DesktopOptions{.trace = false});
  platform::sim::ScopedDesktop installed(desktop);
  for (auto _ : state) {
    Answers answers;
    PacedCalls paced(answers, calls);
    std::istream in(&paced);
    std::ostream out(&answers);
    host::serve(in, out, program_paths_in(folder));
    state.counters["peak_threads"] = paced.peak_threads;
    state.counters["maps_after_1000"] = paced.maps_early;
    state.counters["maps_at_end"] = paced.maps_late;
    state.counters["rss_kib_after_1000"] = paced.rss_early_kib;
    state.counters["rss_kib_at_end"] = paced.rss_late_kib;
  }
  state.counters["runs"] = static_cast<double>(calls);
  log::replace_for_testing(std::move(previous_logger));
}
BENCHMARK(BM_FailingRunsInARow)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
