#!/usr/bin/env bash
# The window without a display: a message that says so and exit status 1,
# not Qt's advice to reinstall and an abort; the help, --help-all with Qt's
# options among it, needs no display.
# Usage: window_no_display_test.sh BYTEQUILL
set -uo pipefail
program=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

for arguments in "" "fw.hex"; do
  # shellcheck disable=SC2086
  message=$(run "$program" $arguments 2>&1)
  status=$?
  [ "$status" = 1 ] || fail "'bytequill $arguments' without a display: exit $status: $message"
  [ "$message" = "bytequill: no window can be opened: no display is set (DISPLAY or WAYLAND_DISPLAY)
bytequill-cli converts files without a display." ] || fail "without a display: $message"
done
message=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:77 "$program" 2>&1)
status=$?
[ "$status" = 1 ] || fail "an unreachable display: exit $status: $message"
[[ $message == "bytequill: no window can be opened: the display :77 cannot be reached"* ]] ||
  fail "an unreachable display: $message"

help=$(run "$program" --help-all)
status=$?
[ "$status" = 0 ] || fail "--help-all: exit $status"
[[ $help == *"--help-all"* && $help == *"-platform"* ]] || fail "--help-all lacks Qt's options: $help"
echo "without a display the window says so"
