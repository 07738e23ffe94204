#!/bin/bash
# LAZ against LAS in zelvik-render: file sizes, load time, first frame and peak memory
# (/usr/bin/time -v) on airborne-shaped scans written by make_las_scan and compressed by
# zelvik-convert; with --huge also a 1e8-point LAZ.
#   bench/laz_load.sh BUILD_DIR WORK_DIR [--huge]
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
huge=${3:-}
mkdir -p "$work"
render=$build/apps/zelvik-render
convert=$build/apps/zelvik-convert
make=$build/bench/make_las_scan

# One run of zelvik-render on $1: prints size, load time, first frame, wall time, peak RSS.
measure() {
  local file=$1 out=$work/render.txt times=$work/time.txt
  /usr/bin/time -v -o "$times" "$render" "$file" --image 800x600 -o "$work/picture.png" > "$out" 2>&1
  local loaded frame wall rss size
  loaded=$(grep -o 'loaded and tiled in [0-9.]* ms' "$out" | grep -o '[0-9.]* ms')
  frame=$(grep -o 'frame 1: [0-9.]* ms' "$out" | grep -o '[0-9.]* ms')
  wall=$(grep 'Elapsed (wall clock)' "$times" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$times" | awk '{printf "%.0f MiB", $NF / 1024}')
  size=$(stat -c %s "$file" | awk '{printf "%.1f MB", $1 / 1e6}')
  printf '%-28s %10s  load %10s  first frame %9s  wall %8s  peak %s\n' \
    "$(basename "$file")" "$size" "$loaded" "$frame" "$wall" "$rss"
}

# make_las_scan FORMAT POINTS LINE_LENGTH, then the LAZ of it; measures both.
scan() {
  local format=$1 points=$2 line=$3 name=$work/scan-f$1-$2
  [ -f "$name.las" ] || "$make" "$format" "$points" "$line" "$name.las"
  [ -f "$name.laz" ] || "$convert" "$name.las" "$name.laz" > /dev/null
  measure "$name.las"
  measure "$name.laz"
  awk -v a="$(stat -c %s "$name.laz")" -v b="$(stat -c %s "$name.las")" \
    'BEGIN { printf "  LAZ / LAS size: %.3f\n", a / b }'
}

echo "cores: $(nproc), memory: $(free -g | awk '/Mem:/ {print $2}') GiB"
scan 3 5000000 1000
scan 7 2000000 1000
if [ "$huge" = "--huge" ]; then
  name=$work/scan-f3-100000000
  [ -f "$name.laz" ] || { "$make" 3 100000000 2000 "$name.las" && "$convert" "$name.las" "$name.laz" > /dev/null && rm -f "$name.las"; }
  measure "$name.laz"
fi
