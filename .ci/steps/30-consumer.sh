#!/usr/bin/env bash
# Installs the library, its headless component and the programs into a temporary prefix,
# then builds and runs a host project outside the tree against it, through the CMake package
# and through pkg-config; the installed programs start from the tree, also after it moved.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- the README's host example is tests/consumer/host_example.cpp"
awk '/^## A host program/ {section = 1} section && /^```cpp/ {code = 1; next}
     code && /^```/ {exit} code {print}' README.md > "$work/readme-host.cpp"
diff -u tests/consumer/host_example.cpp "$work/readme-host.cpp"

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZELVIK_BUILD_TESTS=OFF \
  -DZELVIK_BUILD_BENCH=OFF -DZELVIK_WARNINGS_AS_ERRORS=ON
cmake --build "$work/build" -j"$(nproc)"
cmake --install "$work/build" --prefix "$work/prefix"

echo "-- installed files"
(cd "$work/prefix" && find . -type f -o -type l | sort)

cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/consumer" -j"$(nproc)"
(cd "$work/consumer" && ctest --output-on-failure)
# Both installed programs were there to be tested (grep reads all, so that ctest sees no
# broken pipe).
ctest --test-dir "$work/consumer" -N | grep installed_zelvik_view > /dev/null

echo "-- pkg-config"
pc_dir=$(dirname "$(find "$work/prefix" -name ZelvikNodes.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs ZelvikNodes)
echo "pkg-config --cflags --libs ZelvikNodes: $flags"
osmesa=$(pkg-config --libs osmesa)
# shellcheck disable=SC2086
g++ -std=c++17 tests/consumer/main.cpp -o "$work/consumer-pc" $osmesa $flags \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir ZelvikNodes)"
"$work/consumer-pc"
headless=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs ZelvikHeadless)
echo "pkg-config --cflags --libs ZelvikHeadless: $headless"
# shellcheck disable=SC2086
g++ -std=c++17 tests/consumer/host_example.cpp -o "$work/host-example-pc" $headless \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir ZelvikHeadless)"
"$work/host-example-pc" "$work/host-example-pc.png"
test -s "$work/host-example-pc.png"

echo "-- the installed programs start after the tree moved"
mv "$work/prefix" "$work/moved"
"$work/moved/bin/zelvik-render" --synthetic cloud --image 160x120 -o "$work/moved.png"
test -s "$work/moved.png"
"$work/moved/bin/zelvik-view" --help > /dev/null
"$work/moved/bin/zelvik-convert" --help > /dev/null
echo "-- consumer passed"
