#!/usr/bin/env bash
# Our nodes beside the toolkit's own, in a GLX window on a private Xvfb display:
#   scripts/bench-vs-coin.sh [BUILD_DIR] [RESULTS_DIR]
# Builds the two comparison programs (Release), runs them one after the other, keeps their
# tables in RESULTS_DIR (default BUILD_DIR/bench-vs-coin) and draws the plots into docs/.
# Extra arguments for both programs can be passed in ZELVIK_BENCH_ARGS (e.g. "--frames 5");
# ZELVIK_GRID_SIZES and ZELVIK_POINT_SIZES override the sizes (comma separated).
# Both programs run three times: on every core, pinned to 2 cores (taskset -c 0,1; the
# library's threads follow the mask) and pinned to 2 cores with the library on one thread;
# cores.md sets the three side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
results=${2:-$build/bench-vs-coin}
mkdir -p "$results" docs
scripts/install-deps.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_grid_vs_coin bench_points_vs_coin

display=""
for number in $(seq 90 199); do
  if [ ! -e "/tmp/.X${number}-lock" ] && [ ! -e "/tmp/.X11-unix/X${number}" ]; then
    display=$number
    break
  fi
done
if [ -z "$display" ]; then
  echo "no free X display number between 90 and 199" >&2
  exit 1
fi
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$results/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done
export DISPLAY=":$display"

grid_sizes=${ZELVIK_GRID_SIZES:-1024,4096,8192}
point_sizes=${ZELVIK_POINT_SIZES:-2000000,20000000}
{
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "memory: $(free -g | awk '/^Mem:/ {print $2 " GB"}'), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
} | tee "$results/machine.txt"

# run NAME PREFIX... : both programs under PREFIX, tables and CSV files named after NAME.
run() {
  local name=$1
  shift
  # shellcheck disable=SC2086
  "$@" "$build/bench/bench_grid_vs_coin" --sizes "$grid_sizes" --csv "$results/grid$name.csv" \
    --images "$results" ${ZELVIK_BENCH_ARGS:-} | tee "$results/grid$name.md"
  # shellcheck disable=SC2086
  "$@" "$build/bench/bench_points_vs_coin" --sizes "$point_sizes" --csv "$results/points$name.csv" \
    --images "$results" ${ZELVIK_BENCH_ARGS:-} | tee "$results/points$name.md"
}
run "" env
run "-2cores" taskset -c 0,1
ZELVIK_BENCH_ARGS="${ZELVIK_BENCH_ARGS:-} --threads 1" run "-2cores-1thread" taskset -c 0,1
{
  echo "## Grid"
  /usr/bin/python3 scripts/cores_table.py "$results/grid.csv" "$results/grid-2cores.csv" \
    "$results/grid-2cores-1thread.csv"
  echo
  echo "## Points"
  /usr/bin/python3 scripts/cores_table.py "$results/points.csv" "$results/points-2cores.csv" \
    "$results/points-2cores-1thread.csv"
} | tee "$results/cores.md"

/usr/bin/python3 scripts/plot_performance.py --grid "$results/grid.csv" \
  --points "$results/points.csv" --out docs
echo "tables in $results/grid.md, $results/points.md and $results/cores.md, plots in docs/"
