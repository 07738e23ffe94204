#!/bin/bash
# A billion points in zelvik-render: builds a LAS file of POINTS points (point format 0, one
# scan of 2e7 points tiled side by side, coordinates in UTM metres) with make_las_tiles, then
# measures `cat FILE > /dev/null`, the first open (bounds scan and bucketing, the cloud filed
# into its index when larger than a quarter of memory), the bucketing alone (bounds kept, no
# index), the second open (bounds and buckets kept), each with its first frame and peak
# resident memory (/usr/bin/time -v, mapped pages counted). Each step starts with the file's
# and the index's pages dropped from the page cache (posix_fadvise on these files only).
#   bench/big_cloud.sh BUILD_DIR WORK_DIR [POINTS]   (POINTS: 1000000000 or 200000000)
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
points=${3:-1000000000}
mkdir -p "$work"
render=$build/apps/zelvik-render
base=20000000
tiles=$((points / base))
las=$work/tiles-$points.las
index=$work/index-$points
if [ ! -f "$las" ]; then
  tilesX=$((tiles >= 10 ? 10 : tiles))
  "$build/bench/make_las_tiles" 0 $base 2000 $tilesX $((tiles / tilesX)) "$las"
fi

# Drops the page cache of the named files.
uncache() {
  python3 -c 'import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$@"
}

# One run of zelvik-render: load time, first frame, wall time, peak RSS.
measure() {
  local label=$1 out=$work/render.txt times=$work/time.txt
  shift
  /usr/bin/time -v -o "$times" "$render" "$las" --max-points 500000 --image 800x600 \
    -o "$work/picture.png" --index-dir "$index" "$@" > "$out" 2>&1
  local loaded frame wall rss
  loaded=$(grep -o 'loaded and tiled in [0-9.]* ms' "$out" | grep -o '[0-9.]* ms')
  frame=$(grep -o 'frame 1: [0-9.]* ms' "$out" | grep -o '[0-9.]* ms')
  wall=$(grep 'Elapsed (wall clock)' "$times" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$times" | awk '{printf "%.0f MiB", $NF / 1024}')
  printf '%-34s open %10s  first frame %10s  wall %8s  peak %s\n' "$label" "$loaded" "$frame" \
    "$wall" "$rss"
}

echo "cores: $(nproc), memory: $(free -g | awk '/Mem:/ {print $2}') GiB, $points points," \
  "$(stat -c %s "$las" | awk '{printf "%.1f GB", $1 / 1e9}')"
uncache "$las"
start=$(date +%s.%N)
cat "$las" > /dev/null
echo "cat FILE > /dev/null: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
rm -rf "$index"
uncache "$las"
measure "first open"
rm -f "$index"/*.cloud.idx
uncache "$las"
measure "bucketing only (bounds kept)"
uncache "$las" "$index"/*.idx
measure "second open, nothing cached"
measure "second open, cached"
