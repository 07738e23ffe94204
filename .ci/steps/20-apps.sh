#!/usr/bin/env bash
# The README's main command, scripts/demo.sh, at a reduced size: every picture it promises
# must be written and show something other than the background.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -rf out
ZELVIK_BUILD_DIR=build-demo-ci \
  ZELVIK_DEMO_ARGS="--image 320x240 --terrain-size 512x384 --cloud-points 200000" \
  scripts/demo.sh
for picture in grid-surface grid-small grid-lines grid-points grid-tile-boxes \
  grid-colour-table grid-colour-ramp grid-near-first points points-buckets points-budget; do
  file=out/$picture.png
  deviation=$(convert "$file" -colorspace Gray -format "%[fx:standard_deviation]" info:)
  echo "$file: deviation $deviation"
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }' || {
    echo "$file shows nothing" >&2
    exit 1
  }
done
[ -s out/grid-small.iv ]
echo "-- demo pictures written"
