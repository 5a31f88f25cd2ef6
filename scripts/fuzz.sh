#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for 60
# seconds on a copy of its seed corpus. A crash, leak, hang or failed check makes
# the fuzzer stop with a non-zero status, and so this script; the input that did
# it is left in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-env.sh
bash scripts/setup-deps.sh build fuzz

# std::expected needs clang 16 or newer with libstdc++ 12 (see fuzz/guide).
cc=clang
cxx=clang++
for v in 19 18 17 16; do
  if command -v "clang++-$v" >/dev/null 2>&1; then
    cc="clang-$v"
    cxx="clang++-$v"
    break
  fi
done

# The sanitizers' reports name functions and lines with the matching symbolizer.
symbolizer=$(command -v "llvm-symbolizer${cxx#clang++}" || command -v llvm-symbolizer || true)
if [[ -n $symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi

build=build/fuzz
CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLY_BUILD_FUZZERS=ON -DTALLY_BUILD_TESTS=OFF
cmake --build "$build" -j "$TALLY_JOBS" --target guide_fuzzer

run_fuzzer() {  # run_fuzzer NAME BINARY SEED_DIR
  local name=$1 binary=$2 seeds=$3
  local corpus=$build/corpus/$name findings=$build/findings/$name
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  cp "$seeds"/* "$corpus"/
  echo "== fuzzing $name for 60 s"
  # The fuzzer's progress lines go to a file; only a failure shows them.
  local output=$build/$name-fuzz.log status=0
  "$binary" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$output" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 80 "$output"
    return "$status"
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$output" || tail -n 3 "$output"
}

run_fuzzer guide "$build/fuzz/guide/guide_fuzzer" fuzz/guide/corpus
