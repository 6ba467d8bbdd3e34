#!/usr/bin/env bash
# A second checkout of the same sources, in another folder and with other
# file times, builds the same three Debian packages byte for byte as the
# build under test.
# Usage: reproducible_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-reproducible-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)

# The checkout: the tracked files where git knows them, the tree without
# its build folder otherwise; every file a day older than in the first.
other="$scratch/another/checkout"
mkdir -p "$other"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z | xargs -0 cp --parents -t "$other")
else
  (cd "$source_dir" && find . -path ./build -prune -o -type f -print0 | xargs -0 cp --parents -t "$other")
fi
find "$other" -exec touch -h -d "yesterday" {} +

# The same generator as the build under test: Ninja and Make name the
# sources to the compiler differently, and so their debug information.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
generator=$(sed -n 's/^CMAKE_GENERATOR:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S "$other" -B "$other/build" -G "$generator" -DCMAKE_BUILD_TYPE="$build_type" -DBYTEQUILL_WINDOW=ON \
  -DBYTEQUILL_TESTS=OFF -DBYTEQUILL_BENCH=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; fail "configure"; }
cmake --build "$other/build" -j"$(nproc)" >"$scratch/build.log" 2>&1 ||
  { tail -50 "$scratch/build.log"; fail "build"; }
for tree in "$build" "$other/build"; do
  name=$([ "$tree" = "$build" ] && echo first || echo second)
  env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$scratch/$name" \
    >"$scratch/cpack-$name.log" 2>&1 || { cat "$scratch/cpack-$name.log"; fail "cpack"; }
done
for package in "bytequill-cli_${version}_$arch.deb" "bytequill_${version}_$arch.deb" \
  "libbytequill-dev_${version}_$arch.deb"; do
  cmp -s "$scratch/first/$package" "$scratch/second/$package" ||
    fail "$package differs between checkouts: $(cmp "$scratch/first/$package" "$scratch/second/$package")"
done
