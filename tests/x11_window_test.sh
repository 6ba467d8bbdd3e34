#!/usr/bin/env bash
# The window on a real X server (Xvfb): a file named at start is loaded, and
# the checksum prompt's title bar reads "HEX loader" with no suffix.
# Usage: x11_window_test.sh BYTEQUILL
set -euo pipefail
program=$1
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 0; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-x11-XXXXXX")
# The server picks a free display itself and writes its number to fd 3, so
# that the test never attaches to another X server on a shared machine.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
server=$!
window=0
trap 'kill "$window" "$server" 2>/dev/null || true; rm -rf "$scratch"' EXIT
# Waits as long as the server lives: a loaded machine may start it late,
# and ctest's own time limit ends a server that never answers.
until [ -s "$scratch/display" ]; do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$scratch/display") XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config
unset QT_QPA_PLATFORM
mkdir -m 700 "$XDG_RUNTIME_DIR"
xwininfo -root >/dev/null 2>&1 || { echo "no X server on $DISPLAY"; exit 1; }

printf ':0100000041BF\r\n:00000001FF\r\n' >"$scratch/bad.hex"
"$program" "$scratch/bad.hex" >"$scratch/log" 2>&1 &
window=$!
titles=
# The prompt comes once the window has loaded the file, which a sanitizer
# build on a loaded machine may take long to do: waited for while both run.
while :; do
  kill -0 "$server" 2>/dev/null || { echo "the X server is gone"; exit 1; }
  titles=$(xwininfo -root -tree | sed -n 's/^ *0x[0-9a-f]* "\([^"]*\)": (.*/\1/p')
  grep -qx 'HEX loader' <<<"$titles" && break
  kill -0 "$window" 2>/dev/null || { echo "the window ended:"; cat "$scratch/log"; exit 1; }
  sleep 0.1
done
grep -qx 'HEX loader' <<<"$titles" || { echo "no window titled 'HEX loader':"; echo "$titles"; exit 1; }
grep -qx 'bytequill' <<<"$titles" || { echo "no window titled 'bytequill':"; echo "$titles"; exit 1; }
if grep -q -- '—' <<<"$titles"; then echo "a title carries a suffix:"; echo "$titles"; exit 1; fi
echo "titles: $(tr '\n' ',' <<<"$titles")"
