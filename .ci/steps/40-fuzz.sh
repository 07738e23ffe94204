#!/usr/bin/env bash
# Fuzz targets, about a minute each (run side by side), on a copy of the seed corpus; the
# known reproducers are replayed first. Non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
fuzz/run.sh 60
