#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan+UBSan, libFuzzer) and runs each on a scratch copy of
# its seed corpus: fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
# The known reproducers in fuzz/regressions/<target>/ are replayed first. New findings land
# in build-fuzz/findings/<target>/; the script exits non-zero if any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_grid fuzz_points fuzz_loaders)
build=${ZELVIK_FUZZ_BUILD:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVIK_SANITIZE=ON -DZELVIK_BUILD_FUZZ=ON -DZELVIK_BUILD_TESTS=OFF \
  -DZELVIK_BUILD_BENCH=OFF -DZELVIK_BUILD_APPS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
pids=()
for target in "${targets[@]}"; do
  work="$build/fuzzwork/$target"
  findings="$build/findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp -r "fuzz/corpus/$target/." "$work/" 2>/dev/null || true
  regressions=()
  if [ -n "$(ls -A "fuzz/regressions/$target" 2>/dev/null)" ]; then
    regressions=("fuzz/regressions/$target")
  fi
  echo "== $target: ${seconds}s on $(ls "$work" | wc -l) seeds, log $build/$target.log"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "${regressions[@]}" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
for k in "${!pids[@]}"; do
  if ! wait "${pids[$k]}"; then
    echo "!! ${targets[$k]} found a fault: see $build/${targets[$k]}.log and $build/findings/${targets[$k]}/"
    grep -m5 -E "ERROR|runtime error|SUMMARY|fuzz:" "$build/${targets[$k]}.log" || true
    status=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/${targets[$k]}.log" | tail -2 || true
  fi
done
exit $status
