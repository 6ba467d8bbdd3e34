#!/usr/bin/env bash
# Installs the library from a build tree into a scratch prefix and builds
# the example against it as a program of one's own would: with CMake's
# find_package and with pkg-config, seeing the installed headers alone.
# Each public header compiles on its own, and none reaches into the
# source tree. The example then merges three inputs of three formats made
# by srec_cat and objcopy, and its output is checked with srec_cmp.
# Usage: library_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1
source=$2
cxx=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-library-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in pkg-config srec_cat srec_cmp objcopy python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 0; }
done

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --component dev >/dev/null || fail "cmake --install"
headers=$(cd "$prefix/include" && find bytequill -name '*.h' | sort)
[ -n "$headers" ] || fail "no headers installed"

# Only what the public face declares: no header of the source tree's
# own folders, and the save path only where a save is declared.
for header in $headers; do
  if grep -n '#include "\(platform\|conversion\|cli\|window\)/' "$prefix/include/$header"; then
    fail "$header includes a header that is not installed"
  fi
  case $header in
    bytequill/write.h | bytequill/bytequill.h) ;;
    *) if grep -q 'save_report\.h' "$prefix/include/$header"; then fail "$header includes the save path"; fi ;;
  esac
  echo "#include <$header>" >"$scratch/alone.cpp"
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
    "$scratch/alone.cpp" || fail "$header does not compile on its own"
done

# The package gives the core alone: the internal target that the project's
# own programs and tests link, and the source tree's folders, stay out.
package_files=$(find "$prefix" -name '*.cmake' -o -name '*.pc')
[ -n "$package_files" ] || fail "no CMake or pkg-config files installed"
# shellcheck disable=SC2086
if grep -n 'internal' $package_files; then fail "the package names the internal target"; fi
# shellcheck disable=SC2086
if grep -nF "$source" $package_files; then fail "the package leads into the source tree"; fi

# The readers read: none of their units reaches the save path, through any
# header.
for unit in intel_hex_reader srecord_reader elf_reader loading record_input; do
  included=$("$cxx" -std=c++20 -fsyntax-only -H -I"$source/include" -I"$source" \
    "$source/conversion/$unit.cpp" 2>&1 >/dev/null) || fail "conversion/$unit.cpp does not compile"
  if grep -E 'replacing_file_stream\.h|save_report\.h|bytequill/write\.h' <<<"$included"; then
    fail "conversion/$unit.cpp includes the save path"
  fi
done

# The example, built twice on the installed package only, by a project that
# sets no C++ standard of its own: bytequill::core brings C++20.
cp -r "$source/examples" "$scratch/examples"
if grep -q CMAKE_CXX_STANDARD "$scratch/examples/CMakeLists.txt"; then
  fail "the example's project sets a C++ standard, so the package's own is not tested"
fi
cmake -S "$scratch/examples" -B "$scratch/cmake-build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log"; fail "find_package(bytequill)"; }
cmake --build "$scratch/cmake-build" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "CMake build"; }
pcdir=$(dirname "$(find "$prefix" -name bytequill.pc)")
export PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir
[ "$(pkg-config --modversion bytequill)" = "$(sed -n 's/^project(bytequill VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] ||
  fail "pkg-config version"
# shellcheck disable=SC2046
# No -std=: the package's Cflags carry the standard its headers need.
"$cxx" $(pkg-config --cflags bytequill) "$scratch/examples/merge_and_sign.cpp" \
  -o "$scratch/pkg-config-example" $(pkg-config --libs bytequill) || fail "pkg-config build"

# Intel HEX at 0, S-records after it, an ELF section after those.
cd "$scratch"
srec_cat -generate 0 0x100 -repeat-data 1 2 3 4 5 -o a.hex -intel
srec_cat -generate 0x100 0x180 -constant 0x5A -o b.s19 -motorola
head -c 64 /dev/urandom >c.bin
objcopy -I binary -O elf32-little --change-section-address .data=0x180 c.bin c.elf
crc=$(srec_cat a.hex -intel b.s19 -motorola c.bin -binary -offset 0x180 -o - -binary 2>/dev/null |
  python3 -c 'import sys, binascii; print(binascii.crc32(sys.stdin.buffer.read()))')
srec_cat a.hex -intel b.s19 -motorola c.bin -binary -offset 0x180 \
  -generate 0x1C0 0x1C4 -l-e-constant "$crc" 4 -o expected.s19 -motorola 2>/dev/null
for program in cmake-build/example pkg-config-example; do
  "./$program" a.hex b.s19 c.elf out.s19 >out.txt || fail "$program failed"
  grep -q "at 0x000001C0" out.txt || fail "$program: $(cat out.txt)"
  srec_cmp expected.s19 -motorola out.s19 -motorola 2>/dev/null || fail "$program wrote other data"
done
# Inputs that give one address different bytes are refused, and the output
# is not written.
srec_cat -generate 0xF0 0x110 -constant 0x11 -o d.hex -intel
rm -f out.s19
if ./cmake-build/example a.hex d.hex out.s19 2>err.txt; then fail "an overlap was taken"; fi
grep -q overlaps err.txt || fail "overlap message: $(cat err.txt)"
[ ! -e out.s19 ] || fail "written despite the overlap"
echo "library checked: $(echo "$headers" | wc -l) headers, two builds of the example"
