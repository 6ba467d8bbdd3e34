#!/usr/bin/env bash
# The window without a display: one line that says so and exit status 1,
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
  [ "$message" = "bytequill: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); bytequill-cli converts without one" ] ||
    fail "without a display: $message"
done
message=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:77 "$program" 2>&1)
status=$?
[ "$status" = 1 ] || fail "an unreachable display: exit $status: $message"
[ "$message" = "bytequill: no display to open a window on (DISPLAY :77 cannot be reached); bytequill-cli converts without one" ] ||
  fail "an unreachable display: $message"

help=$(run "$program" --help-all)
status=$?
[ "$status" = 0 ] || fail "--help-all: exit $status"
[[ $help == *"--help-all"* && $help == *"-platform"* ]] || fail "--help-all lacks Qt's options: $help"
echo "without a display the window says so"
