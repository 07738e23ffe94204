#!/usr/bin/env bash
# The main job: installs what is needed, builds, and renders the built-in terrain in each
# style, a coloured surface and the built-in point cloud to out/*.png, printing what each
# frame drew. Extra zelvik-render options can be passed in ZELVIK_DEMO_ARGS, another build
# directory in ZELVIK_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${ZELVIK_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target zelvik-render
cmake --build "$build" -j"$(nproc)" --target zelvik-view || echo "(zelvik-view not built)"
mkdir -p out
render=$build/apps/zelvik-render

picture() {
  local name=$1
  shift
  echo "== out/$name.png: zelvik-render $*"
  # shellcheck disable=SC2086
  "$render" "$@" ${ZELVIK_DEMO_ARGS:-} -o "out/$name.png"
}

picture grid-surface --style surface --frames 2
# The scene file holds the grid at full resolution: a small grid keeps it small.
picture grid-small --style surface --terrain-size 256x192 --write out/grid-small.iv
picture grid-lines --style lines --terrain-size 200x150 --elevation 45
picture grid-points --style points --terrain-size 200x150 --elevation 45
picture grid-tile-boxes --style boxes
picture grid-colour-table --style surface --colour table
picture grid-colour-ramp --style surface --colour ramp --azimuth 200 --elevation 40
picture grid-near-first --style surface --subsampling on --sorting on --budget 40000 \
  --zoom 2.5 --elevation 20
picture points --synthetic cloud --frames 2
picture points-buckets --synthetic cloud --point-style boxes
picture points-budget --synthetic cloud --subsampling on --sorting on --max-points 300000 \
  --zoom 2 --elevation 25
echo "== pictures in out/:"
ls -l out/*.png
