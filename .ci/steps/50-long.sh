#!/usr/bin/env bash
# Long tests on very large data, once, in the CI's normal build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build-ci -j"$(nproc)"
cd build-ci
ctest -L long --output-on-failure
