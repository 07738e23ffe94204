#!/usr/bin/env bash
# The main job: installs what is needed, builds, and renders the examples to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
mkdir -p out
build/apps/zelvik-hello out/hello.png
