#!/usr/bin/env bash
# Installs libbytequill-dev into a clean Debian 12 system (debootstrap,
# minbase) with nothing but a compiler, CMake and pkg-config, and builds
# and runs the example there, with find_package and with pkg-config: the
# package holds everything a program of one's own needs.
# Usage: dev_package_chroot_test.sh BUILD_DIR SOURCE_DIR VERSION
# Needs root and debootstrap; a mirror that cannot be reached skips.
set -euo pipefail
build=$1
source=$2
version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: debootstrap and chroot want root"; exit 0; }
command -v debootstrap >/dev/null || { echo "SKIP: no debootstrap"; exit 0; }
command -v srec_cat >/dev/null || { echo "SKIP: no srec_cat"; exit 0; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-chroot-XXXXXX")
root=$scratch/root
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
arch=$(dpkg --print-architecture)
mirror=${BYTEQUILL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$scratch/packages/libbytequill-dev_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb")"

if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$scratch/debootstrap.log" 2>&1; then
  tail -5 "$scratch/debootstrap.log"
  echo "SKIP: debootstrap could not make a Debian 12 system from $mirror"
  exit 0
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
if ! in_root apt-get update >"$scratch/apt.log" 2>&1 ||
  ! in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    g++ cmake make pkg-config >>"$scratch/apt.log" 2>&1; then
  tail -5 "$scratch/apt.log"
  echo "SKIP: the tools could not be installed from $mirror"
  exit 0
fi

mkdir -p "$root/work"
cp "$deb" "$root/work/"
cp -r "$source/examples" "$root/work/examples"
in_root dpkg -i "/work/$(basename "$deb")" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "libbytequill-dev does not install"; }
srec_cat -generate 0 0x100 -repeat-data 1 2 3 -o "$root/work/a.hex" -intel
srec_cat -generate 0x100 0x140 -constant 0x5A -o "$root/work/b.s19" -motorola
in_root sh -c 'cd /work && cmake -S examples -B build >/dev/null && cmake --build build >/dev/null' \
  >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "find_package build in the chroot"; }
in_root sh -c 'cd /work && g++ $(pkg-config --cflags bytequill) examples/merge_and_sign.cpp \
  -o pkg-config-example $(pkg-config --libs bytequill)' >"$scratch/pkg.log" 2>&1 ||
  { cat "$scratch/pkg.log"; fail "pkg-config build in the chroot"; }
for program in build/example pkg-config-example; do
  in_root sh -c "cd /work && ./$program a.hex b.s19 out.s19" >"$scratch/run.log" 2>&1 ||
    { cat "$scratch/run.log"; fail "$program in the chroot"; }
  grep -q 'at 0x00000140' "$scratch/run.log" || fail "$program: $(cat "$scratch/run.log")"
  srec_cat "$root/work/out.s19" -motorola -crop 0 0x140 -o "$scratch/out.bin" -binary 2>/dev/null
  srec_cat "$root/work/a.hex" -intel "$root/work/b.s19" -motorola -o "$scratch/in.bin" -binary 2>/dev/null
  cmp -s "$scratch/out.bin" "$scratch/in.bin" || fail "$program wrote other data in the chroot"
done
echo "libbytequill-dev installed and built the example in a clean Debian 12 system"
