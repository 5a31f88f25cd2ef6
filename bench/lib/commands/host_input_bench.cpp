// The headless host binary against input built to cost it dearly, each case one run of
// the host binary with the input as its standard input: the wall time of the whole
// run and the host's peak resident memory (counters peak_MB, and peak_per_byte:
// the peak over the size of the file or line that the case is about).
//
//   - ReadFile: read_file of a 200 MB text file, answer written to /dev/null;
//   - the lines: a line of 100 MB of "[" (over-deep), a line of 100 MB of one string
//     (over-long), and lines just under the longest message: one string argument
//     (a large call that is served) and an array of zeros (too many values).
//
// Every case ends with a get_platform call whose answer is checked, so that a case
// counts only when the host went on after the hostile line.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
// The longest line the host reads as a call (lib/commands/messages.h).
constexpr std::size_t kLongestMessage = 64 * kMiB;
constexpr std::string_view kLastCall = R"({"id":99,"cmd":"get_platform"})";
constexpr std::string_view kLastAnswer = R"({"id":99,"ok":"windows"})";

// The inputs and the file read, removed when the program ends.
class ScratchFolder {
 public:
  ScratchFolder() : path_(fs::temp_directory_path() / fmt::format("tally-host-bench-{}", ::getpid())) {
    fs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& scratch_folder() {
  static const ScratchFolder folder;
  return folder.path();
}

struct HostRun {
  bool ok = false;
  double seconds = 0;
  double peak_bytes = 0;
};

// Runs the host with `input` as its standard input; its output goes to a file whose
// last line must be the answer to kLastCall.
HostRun run_host(const fs::path& input) {
  const fs::path output = scratch_folder() / "host.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string binary = TALLY_HOST_BINARY;
  char* argv[] = {binary.data(), nullptr};
  HostRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, TALLY_HOST_BINARY, &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    struct rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The last line only: a read_file answer may be hundreds of megabytes.
  std::ifstream out(output, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::streamoff>(out.tellg());
  const auto tail = static_cast<std::streamoff>(kLastAnswer.size() + 1);
  std::string last(static_cast<std::size_t>(tail), '\0');
  if (size >= tail) {
    out.seekg(size - tail);
    out.read(last.data(), tail);
  }
  run.ok = run.ok && last == std::string(kLastAnswer) + "\n";
  return run;
}

void measure(benchmark::State& state, const fs::path& input, double weight) {
  for (auto _ : state) {
    const HostRun run = run_host(input);
    if (!run.ok) {
      state.SkipWithError("the host did not answer the call after the hostile one");
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["peak_MB"] = run.peak_bytes / static_cast<double>(kMiB);
    state.counters["peak_per_byte"] = run.peak_bytes / weight;
  }
}

// An input file of the calls, made once per case.
fs::path input_file(const std::string& name, const std::function<void(std::ofstream&)>& write) {
  const fs::path path = scratch_folder() / (name + ".in");
  if (!fs::exists(path)) {
    std::ofstream in(path, std::ios::binary);
    write(in);
    in << kLastCall << '\n';
  }
  return path;
}

void write_repeated(std::ofstream& out, std::string_view piece, std::size_t bytes) {
  std::string block;
  while (block.size() < kMiB) block += piece;
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out << block;
  }
}

void BM_ReadFile200MB(benchmark::State& state) {
  constexpr std::size_t kSize = 200 * kMiB;
  const fs::path file = scratch_folder() / "large.json";
  if (!fs::exists(file)) {
    std::ofstream out(file, std::ios::binary);
    // Text as a guide holds it: names, numbers, a few quotes and line breaks.
    write_repeated(out, "{ \"charityName\": \"Food Bank \\u2013 \\\"Downtown\\\"\", \"value\": \"125.00\" },\n", kSize);
  }
  const double size = static_cast<double>(fs::file_size(file));
  const fs::path input = input_file("read-file", [&file](std::ofstream& in) {
    in << R"({"id":1,"cmd":"read_file","args":{"path":")" << file.string() << "\"}}\n";
  });
  measure(state, input, size);
}

void BM_LineOfOpenBrackets100MB(benchmark::State& state) {
  const fs::path input = input_file("brackets", [](std::ofstream& in) {
    write_repeated(in, "[", 100 * kMiB);
    in << '\n';
  });
  measure(state, input, 100.0 * kMiB);
}

void string_call(std::ofstream& in, std::size_t bytes) {
  in << R"({"id":1,"cmd":"get_platform","args":{"x":")";
  write_repeated(in, "abcdefgh", bytes);
  in << "\"}}\n";
}

void BM_LineOfOneString100MB(benchmark::State& state) {
  const fs::path input = input_file("string-100", [](std::ofstream& in) { string_call(in, 100 * kMiB); });
  measure(state, input, 100.0 * kMiB);
}

void BM_LineOfOneStringUnderTheLimit(benchmark::State& state) {
  const std::size_t bytes = kLongestMessage - 2 * kMiB;
  const fs::path input = input_file("string-under", [bytes](std::ofstream& in) { string_call(in, bytes); });
  measure(state, input, static_cast<double>(bytes));
}

void BM_LineOfZerosUnderTheLimit(benchmark::State& state) {
  const std::size_t bytes = kLongestMessage - 2 * kMiB;
  const fs::path input = input_file("zeros", [bytes](std::ofstream& in) {
    in << R"({"id":1,"cmd":"get_platform","args":{"x":[0)";
    write_repeated(in, ",0", bytes);
    in << "]}}\n";
  });
  measure(state, input, static_cast<double>(bytes));
}

BENCHMARK(BM_ReadFile200MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineOfOpenBrackets100MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineOfOneString100MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineOfOneStringUnderTheLimit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineOfZerosUnderTheLimit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
