#!/usr/bin/env bash
# The Windows bytequill-cli.exe under Wine: the same conversions as the
# Linux program, byte for byte, and a save path that leaves targets as they
# were when it cannot finish.
#   windows_cli_test.sh WINE WINDOWS-EXE LINUX-CLI
set -uo pipefail
wine=$1 exe=$2 linux=$3
if [ ! -x "$linux" ]; then
  echo "SKIP: no Linux program to compare with at $linux (build the regular build first)"
  exit 0
fi
export WINEDEBUG=-all
work=$(mktemp -d /tmp/bytequill-wine-cli-XXXXXX)
trap 'umount "$work/tiny" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
own_files() {
  find "${1:-.}" -maxdepth 1 -name '.bytequill-*' | sort
}

# Inputs made by srec_cat: two Intel HEX regions across a 64 KiB block,
# S3 records high up, a binary with every byte value, and a checksum error.
srec_cat -generate 0x1000 0x5000 -repeat-string bytequill -generate 0x12000 0x12100 -constant 0x5A \
  -o a.hex -intel
srec_cat -generate 0x08000000 0x08000400 -repeat-string s-records -o b.s19 -motorola -address-length=4
head -c 70000 /dev/urandom > c.bin
srec_cat -generate 0 0x40 -repeat-string bytequill -o bad.hex -intel
sed -i '2s/..\r\?$/00/' bad.hex
# ELF programs of two tool chains, 32-bit and 64-bit.
cp "$(dirname "$0")/fixtures/elf/cortex_m.elf" fw.elf
cp "$(dirname "$0")/fixtures/elf/riscv64.elf" rv.elf

# INPUTS|OPTIONS: each row is converted by both programs into a file of
# the same name in a folder of each's own (S-records carry the name), and
# their exit codes, outputs and messages must agree.
mkdir linux windows
cases=(
  "a.hex|-s 1"
  "a.hex|-s 255"
  "a.hex|--fill=zero -s 16"
  "a.hex|--fill=gaps -s 32"
  "a.hex|--fill=none -s 32"
  "a.hex|-O s-records -s 32"
  "a.hex|-O binary"
  "a.hex|-O binary --fill=zero --fill-byte=0x00"
  "b.s19|--fill=none -s 255"
  "b.s19|-O s-records --address-length=4 -s 1"
  "-I binary --offset=0x2000 c.bin|-s 16"
  "a.hex b.s19|--fill=none --overlap=error"
  "a.hex --place-at=0x08010000 c.bin|--fill=none --crop=0x1000+8K --crop=0x08010000-0x0801FFFF"
  "a.hex|--fill=gaps --exclude=0x2000+0x100 --fill-range=0x11000-0x11FFF --swap=4 -s 16"
  "b.s19|-O binary --pad-to=0x08001000 --start-address=0x08000101"
  "a.hex|--crop=0x5000-0x4000"
  "bad.hex|-s 16"
  "bad.hex|--checksum-errors=ignore -s 16"
  "a.hex|--fill=bogus"
  "a.hex|--no-such-option"
  "a.hex|-s"
  "fw.elf|-s 16"
  "rv.elf|--elf-addresses=virtual -O s-records"
)
for row in "${cases[@]}"; do
  inputs=${row%%|*} options=${row#*|}
  # shellcheck disable=SC2086
  "$linux" $options $inputs linux/out 2> err.linux
  linux_status=$?
  # shellcheck disable=SC2086
  "$wine" "$exe" $options $inputs windows/out 2> err.windows
  windows_status=$?
  # A Windows console's messages end their lines with CR LF.
  sed -i 's/\r$//; s|windows/out|linux/out|g' err.windows
  [ "$linux_status" = "$windows_status" ] ||
    fail "$row: exit $windows_status on Windows, $linux_status on Linux"
  if [ -e linux/out ] || [ -e windows/out ]; then
    cmp -s linux/out windows/out || fail "$row: the outputs differ"
  fi
  cmp -s err.linux err.windows || fail "$row: the messages differ: $(diff err.linux err.windows)"
  rm -f linux/out windows/out
done

# The comparison's report and exit status, for files that differ and are
# the same.
"$linux" -q fw.elf fw.hex
for pair in "fw.elf fw.hex" "fw.elf a.hex" "--empty=0xFF b.s19 a.hex"; do
  # shellcheck disable=SC2086
  "$linux" --compare $pair > out.linux 2> err.linux
  linux_status=$?
  # shellcheck disable=SC2086
  "$wine" "$exe" --compare $pair > out.windows 2> err.windows
  windows_status=$?
  sed -i 's/\r$//' out.windows err.windows
  [ "$linux_status" = "$windows_status" ] ||
    fail "--compare $pair: exit $windows_status on Windows, $linux_status on Linux"
  cmp -s out.linux out.windows || fail "--compare $pair: $(diff out.linux out.windows)"
  cmp -s err.linux err.windows || fail "--compare $pair: $(diff err.linux err.windows)"
done

# Standard input to standard output, as bytes: no line end is changed.
"$linux" - - < a.hex > stdout.linux 2>/dev/null
"$wine" "$exe" - - < a.hex > stdout.windows 2>/dev/null
cmp -s stdout.linux stdout.windows || fail "standard input to standard output differs"
"$linux" -I binary -O binary - - < c.bin > binary.linux 2>/dev/null
"$wine" "$exe" -I binary -O binary - - < c.bin > binary.windows 2>/dev/null
cmp -s c.bin binary.windows || fail "a binary through standard input and output changed"
cmp -s binary.linux binary.windows || fail "binary standard output differs"

# A file name in UTF-8 that no ANSI code page spells, written and read back.
"$linux" a.hex expected.hex 2>/dev/null
"$wine" "$exe" a.hex "prüfung-äöü-Ωμέγα.hex" 2>/dev/null || fail "the UTF-8 name was not written"
cmp -s expected.hex "prüfung-äöü-Ωμέγα.hex" || fail "the UTF-8 name holds other bytes"
"$wine" "$exe" "prüfung-äöü-Ωμέγα.hex" again.hex 2>/dev/null || fail "the UTF-8 name was not read"
cmp -s expected.hex again.hex || fail "the UTF-8 name read back differs"

# On a console the checksum question is asked there: Wine makes the
# terminal that tmux gives it the program's console. A tmux server of this
# run's own, so that runs side by side do not meet.
console="tmux -L bytequill-wine-$$"
for answer in ok cancel; do
  rm -f asked.hex
  $console new-session -d -x 150 -y 20 -c "$work" \
    "'$wine' '$exe' bad.hex asked.hex; echo \$? > asked.status; sleep 60"
  for _ in $(seq 100); do
    $console capture-pane -p 2> /dev/null | grep -q "OK/Cancel" && break
    sleep 0.1
  done
  $console capture-pane -p | grep -q "HEX loader: A checksum error" ||
    fail "the checksum question was not asked on the console"
  $console send-keys "$answer" Enter
  for _ in $(seq 600); do
    [ -s asked.status ] && break
    sleep 0.1
  done
  # Lines joined where the pane's width broke them.
  $console capture-pane -p -J > asked.err
  $console kill-server 2> /dev/null
  if [ "$answer" = ok ]; then
    [ "$(cat asked.status)" = 0 ] && [ -s asked.hex ] || fail "OK on the console: $(cat asked.err)"
  else
    [ "$(cat asked.status)" = 1 ] && [ ! -e asked.hex ] || fail "Cancel on the console wrote"
    grep -q "stopped by Cancel" asked.err || fail "Cancel on the console: $(cat asked.err)"
  fi
  rm -f asked.status
done

# Messages reach the console as UTF-16, as the question does: a name
# outside ASCII shows as it was typed, not as its UTF-8 bytes in the
# console's code page; a pipe gets the UTF-8 bytes.
$console new-session -d -x 150 -y 20 -c "$work" \
  "'$wine' '$exe' fïrm.hex out.hex; echo \$? > named.status; sleep 60"
for _ in $(seq 600); do
  [ -s named.status ] && $console capture-pane -p -J | grep -q "^bytequill-cli: " && break
  sleep 0.1
done
$console capture-pane -p -J > named.err
$console kill-server 2> /dev/null
grep -q "^bytequill-cli: fïrm.hex: " named.err || fail "a name on the console: $(cat named.err)"
"$wine" "$exe" fïrm.hex out.hex 2> err && fail "a missing input was taken"
grep -q "^bytequill-cli: fïrm.hex: " err || fail "a name through a pipe: $(cat err)"
rm -f named.status

# A read-only target and a missing folder: a clear message, and nothing
# touched or left.
echo "keep me" > ro.hex
chmod 444 ro.hex
"$wine" "$exe" a.hex ro.hex 2> err && fail "a read-only target was written"
grep -q "ro.hex: .*the file is read-only" err || fail "read-only: $(cat err)"
[ "$(cat ro.hex)" = "keep me" ] || fail "the read-only target changed"
"$wine" "$exe" a.hex missing/out.hex 2> err && fail "a file in a missing folder was written"
grep -q "^bytequill-cli: missing/out.hex: " err || fail "missing folder: $(cat err)"
[ -z "$(own_files)" ] || fail "files left beside the targets: $(own_files)"

# A full disk, where a small one can be mounted.
mkdir tiny
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k tmpfs tiny 2>/dev/null; then
  echo "keep me" > tiny/out.hex
  "$wine" "$exe" a.hex --fill=zero -s 1 tiny/out.hex 2> err && fail "a full disk took the output"
  grep -q "tiny/out.hex: " err || fail "full disk: $(cat err)"
  [ "$(cat tiny/out.hex)" = "keep me" ] || fail "the target on the full disk changed"
  [ -z "$(own_files tiny)" ] || fail "files left on the full disk: $(own_files tiny)"
  umount tiny
else
  echo "note: not root, the full disk is not tried"
fi

# Ctrl+C (Wine turns SIGINT into the console's control event) and a kill
# during a write of about a GB: the target stays, and the new content goes.
printf ':020000042000DA\r\n:0400000001020304F2\r\n:00000001FF\r\n' > big.hex
for signal in INT KILL; do
  echo "keep me" > stopped.hex
  "$wine" "$exe" --no-sync --fill=zero big.hex "$work/stopped.hex" 2> err &
  writer=$!
  for _ in $(seq 200); do
    [ -n "$(own_files)" ] && break
    sleep 0.05
  done
  if [ -z "$(own_files)" ]; then
    echo "note: the write ended before SIG$signal could be sent"
  else
    # The Windows process is a child of the loader that Wine starts.
    pkill -"$signal" -f "bytequill-cli.exe --no-sync --fill=zero big.hex $work/stopped.hex"
  fi
  wait "$writer"
  for _ in $(seq 100); do
    [ -z "$(own_files)" ] && break
    sleep 0.05
  done
  [ "$(cat stopped.hex)" = "keep me" ] || fail "SIG$signal: the target changed"
  [ -z "$(own_files)" ] || fail "SIG$signal: files left: $(own_files)"
done

# A writer under another Wine server (in a mount namespace with a /tmp of
# its own, as a container's would be) writes into the same folder while a
# long write runs: the long write's temporary file is no leftover to it,
# whatever its pid means there.
if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null; then
  printf ':0400000001020304F2\r\n:00000001FF\r\n' > small.hex
  rm -f warm second.status
  # Wine's server folder for the prefix (Debian's Wine names it in the
  # prefix's file "wineserver") is hidden under an empty tmpfs there, so
  # that the second program starts a server of its own.
  server=/tmp/.wine-$(id -u)
  if [ -r "${WINEPREFIX:-$HOME/.wine}/wineserver" ]; then
    server=/tmp/$(cat "${WINEPREFIX:-$HOME/.wine}/wineserver")
  fi
  unshare -m bash -c '
    set -e
    mkdir -p "$4"
    mount -t tmpfs -o mode=0700 tmpfs "$4"
    cd "$1"
    "$2" "$3" --version > /dev/null
    touch warm
    for _ in $(seq 400); do
      [ -n "$(find . -maxdepth 1 -name ".bytequill-*.tmp")" ] && break
      sleep 0.05
    done
    "$2" "$3" small.hex second.hex 2> /dev/null && echo 0 > second.status || echo 1 > second.status
    "$(dirname "$2")/wineserver" -k || true
  ' - "$work" "$wine" "$exe" "$server" &
  second=$!
  for _ in $(seq 600); do
    [ -e warm ] && break
    sleep 0.05
  done
  echo "keep me" > live.hex
  "$wine" "$exe" --no-sync --fill=zero big.hex live.hex 2> err
  status=$?
  wait "$second"
  [ "$(cat second.status 2> /dev/null)" = 0 ] || fail "the writer under another Wine server failed"
  [ "$status" = 0 ] && [ "$(stat -c %s live.hex)" -gt 1000000000 ] ||
    fail "a writer under another Wine server took the live write's file: $(cat err)"
  rm -f live.hex second.hex
else
  echo "note: not root, no second Wine server is tried"
fi

# Ctrl+C on the program's console during that write: status 130, as a
# shell gives a program that SIGINT ended, the target as it was.
echo "keep me" > stopped.hex
rm -f stopped.status
$console new-session -d -x 150 -y 20 -c "$work" \
  "'$wine' '$exe' --no-sync --fill=zero big.hex stopped.hex; echo \$? > stopped.status; sleep 60"
for _ in $(seq 200); do
  [ -n "$(own_files)" ] && break
  sleep 0.05
done
pressed=no
if [ -z "$(own_files)" ]; then
  echo "note: the write ended before Ctrl+C could be pressed"
else
  $console send-keys C-c
  pressed=yes
fi
for _ in $(seq 600); do
  [ -s stopped.status ] && break
  sleep 0.1
done
$console kill-server 2> /dev/null
[ $pressed = no ] || [ "$(cat stopped.status)" = 130 ] ||
  fail "Ctrl+C on the console: exit $(cat stopped.status), not 130"
[ "$(cat stopped.hex)" = "keep me" ] || fail "Ctrl+C on the console: the target changed"
[ -z "$(own_files)" ] || fail "Ctrl+C on the console: files left: $(own_files)"

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
