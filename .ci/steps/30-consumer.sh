#!/usr/bin/env bash
# Installs the library into a temporary prefix, then builds and runs a host project
# outside the tree against it, through the CMake package and through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZELVIK_BUILD_TESTS=OFF \
  -DZELVIK_BUILD_BENCH=OFF -DZELVIK_BUILD_APPS=OFF -DZELVIK_WARNINGS_AS_ERRORS=ON
cmake --build "$work/build" -j"$(nproc)" --target ZelvikNodes
cmake --install "$work/build" --prefix "$work/prefix"

echo "-- installed files"
(cd "$work/prefix" && find . -type f -o -type l | sort)

cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/consumer" -j"$(nproc)"
(cd "$work/consumer" && ctest --output-on-failure)

echo "-- pkg-config"
pc_dir=$(dirname "$(find "$work/prefix" -name ZelvikNodes.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs ZelvikNodes)
echo "pkg-config --cflags --libs ZelvikNodes: $flags"
osmesa=$(pkg-config --libs osmesa)
# shellcheck disable=SC2086
g++ -std=c++17 tests/consumer/main.cpp -o "$work/consumer-pc" $osmesa $flags \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir ZelvikNodes)"
"$work/consumer-pc"
echo "-- consumer passed"
