#!/usr/bin/env bash
# The Win32 window under Wine on a virtual X server: the driver plays the
# window's scenarios through Win32 messages and compares every output with
# the command line's. Fixtures are made with srec_cat; screenshots of the
# main window, the questions, the progress and the details are kept in
# SHOTS (the driver asks for each one when its state is on the screen).
# Usage: win32_window_test.sh WINE DRIVER BYTEQUILL CLI SOURCE SHOTS
set -euo pipefail
wine=$1 driver=$2 program=$3 cli=$4 source=$5 shots=$6
for tool in Xvfb import srec_cat; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 0; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-win32-XXXXXX")
watcher=0
source "$(dirname "$0")/wine_display.sh"
full=0
cleanup() {
  [ "$watcher" = 0 ] || kill "$watcher" 2>/dev/null || true
  [ "$full" = 0 ] || umount "$scratch/full" 2>/dev/null || true
  wine_display_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
wine_display_start "$wine" "$scratch"

fixtures=$scratch/fixtures out=$scratch/out
mkdir -p "$fixtures" "$out"
rm -rf "$shots" && mkdir -p "$shots"
LC_ALL=C awk 'BEGIN { for (i = 0; i < 300; i++) printf "%c", (i * 7 + 3) % 256 }' >"$fixtures/data.bin"
srec_cat "$fixtures/data.bin" -binary -offset 0x100 -o "$fixtures/fw.hex" -intel
srec_cat "$fixtures/data.bin" -binary -offset 0x200 -o "$fixtures/fw.s19" -motorola
srec_cat "$fixtures/data.bin" -binary -offset 0x90000000 -o "$fixtures/high.hex" -intel
srec_cat -generate 0 1 -constant 0x11 -generate 0x7FFFFFFF 0x80000000 -constant 0x22 \
  -o "$fixtures/far.hex" -intel
# Records with no end (neither a count nor a start record).
srec_cat -generate 0 4 -repeat-data 0x11 0x22 0x33 0x44 -generate 0x10 0x12 -repeat-data 0xAA 0xBB \
  -o - -motorola | grep -v '^S[5-9]' >"$fixtures/no-end.s19"
printf ':0100000041BF\r\n:00000001FF\r\n' >"$fixtures/bad.hex"
cp "$source/tests/fixtures/elf/cortex_m.elf" "$fixtures/"
# Two banks 2 GiB apart, the top of the address space, and maps of 100
# and 10 000 runs of 16 bytes.
srec_cat "$fixtures/data.bin" -binary -offset 0x08000000 "$fixtures/data.bin" -binary -offset 0x88000000 \
  -o "$fixtures/two-banks.hex" -intel
printf 'top of the space' >"$fixtures/top.bin"
srec_cat "$fixtures/top.bin" -binary -offset 0xFFFFFFF0 -o "$fixtures/top.hex" -intel
runs() {
  local count=$1 step=$2 i address args=()
  for ((i = 0; i < count; i++)); do
    address=$((0x08000000 + i * step))
    args+=(-generate "$address" "$((address + 16))" -repeat-data "$((i % 256))" 0x42)
  done
  srec_cat "${args[@]}" -o - -intel
}
runs 100 0x400 >"$fixtures/runs-100.hex"
runs 10000 0x100 >"$fixtures/runs-10000.hex"
# 40 000 bytes: their Intel HEX does not fit the small file system below.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 40000; i++) printf "%c", (i * 13 + 1) % 256 }' >"$fixtures/wide.bin"

windows() { wine_display_path "$1"; }
# A full disk: a 64 KiB file system of the test's own, where it may mount one.
mkdir -p "$scratch/full"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k tmpfs "$scratch/full" 2>/dev/null; then
  full=1
  export BYTEQUILL_FULL_DISK=$(windows "$scratch/full")
fi

# Screenshots on the driver's request, as soon as it asks, until it ends.
(
  until [ -e "$scratch/done" ]; do
    for want in "$shots"/*.want; do
      [ -e "$want" ] || continue
      name=${want%.want}
      import -window root "$name.tmp.png" && mv "$name.tmp.png" "$name.png"
      rm -f "$want"
    done
    sleep 0.05
  done
) &
watcher=$!
# Wine's note that a Z: drive has no volume label is left out.
status=0
"$wine" "$driver" "$(windows "$program")" "$(windows "$cli")" "$(windows "$fixtures")" \
  "$(windows "$out")" "$(windows "$shots")" ${BYTEQUILL_DRIVER_ONLY:+"$BYTEQUILL_DRIVER_ONLY"} 2>&1 | grep -v --line-buffered 'FS volume label' ||
  status=${PIPESTATUS[0]}
touch "$scratch/done"
wait "$watcher" || true
watcher=0
echo "screenshots in $shots: $(cd "$shots" && echo *.png)"
exit "$status"
