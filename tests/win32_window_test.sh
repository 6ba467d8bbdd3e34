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
server=0 watcher=0
# A Wine prefix and server of the test's own, on the test's X server, so
# that Wine's desktop is on this display whatever else runs in the build's
# prefix meanwhile.
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
cleanup() {
  [ "$watcher" = 0 ] || kill "$watcher" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [ "$server" = 0 ] || kill "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$scratch/display")
mkdir -p "$WINEPREFIX"
"$wineserver" -p
started=$(date +%s.%N)
"$wine" wineboot --init </dev/null >/dev/null 2>&1
# With no window manager on the server, Wine would wait for one to let
# each closed window go: its windows are told to manage themselves.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
echo "a new Wine prefix in $(echo "$(date +%s.%N) - $started" | bc) s"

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

windows() { local path; path=$(readlink -f "$1"); echo "Z:${path//\//\\}"; }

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
