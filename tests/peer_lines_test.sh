#!/usr/bin/env bash
# Command lines from srec_cat's and objcopy's documentation and the usual
# microcontroller build recipes, each run by its peer and, as typed or in
# the spelling --help gives for it (--fill=none for only the data,
# --gap-fill=0 for the peers' gap bytes), by bytequill-cli: either srec_cmp
# finds the peer's data in ours, or bytequill-cli refuses with a note and
# writes nothing. None writes more than 64 MiB of fill that was not asked
# for.
# Usage: peer_lines_test.sh BYTEQUILL_CLI ELF_FIXTURES
set -uo pipefail
cli=$1
fixtures=$2
for tool in srec_cat srec_cmp objcopy; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is needed"; exit 0; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-peers-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# Two runs of flash with a gap, as a linker leaves them, in each format.
srec_cat -generate 0x08000000 0x08000400 -repeat-data 0x12 0x34 0x56 \
  -generate 0x08000800 0x08000A10 -repeat-string 'bytequill' -o app.hex -intel
srec_cat app.hex -intel -o app.s19 -motorola
srec_cat app.hex -intel -offset -0x08000000 -o app.bin -binary
cp "$fixtures/cortex_m.elf" app.elf
head -c 3000 /dev/urandom > blob.bin

# Each line: the peer's command | ours | the output's format for srec_cmp |
# "same" or "note" (refused, with a note naming what would do).
lines=(
  "objcopy -I ihex -O srec --srec-len=16 app.hex p.s19|-I ihex -O srec --srec-len=16 app.hex o.s19|motorola|note"
  "objcopy -I ihex -O srec --srec-len=16 app.hex p.s19|-I ihex -O srec --srec-len=16 --fill=none app.hex o.s19|motorola|same"
  "objcopy -I ihex -O srec app.hex p.s19|-I ihex -O srec --fill=none app.hex o.s19|motorola|same"
  "objcopy -I ihex -O srec --srec-forceS3 app.hex p.s37|-I ihex -O srec --srec-forceS3 --fill=none app.hex o.s37|motorola|same"
  "objcopy -I srec -O ihex app.s19 p.hex|-I srec -O ihex app.s19 o.hex|intel|note"
  "objcopy -I srec -O ihex app.s19 p.hex|-I srec -O ihex --fill=none app.s19 o.hex|intel|same"
  "objcopy -I ihex -O binary app.hex p.bin|-I ihex -O binary --gap-fill=0 app.hex o.bin|binary|same"
  "objcopy -I ihex -O binary --gap-fill=0xFF app.hex p.bin|-I ihex -O binary --gap-fill=0xFF app.hex o.bin|binary|same"
  "objcopy -I ihex -O binary --gap-fill=0 app.hex p.bin|-I ihex -O binary --gap-fill=0 app.hex o.bin|binary|same"
  "objcopy -I binary -O ihex blob.bin p.hex|-I binary -O ihex blob.bin o.hex|intel|same"
  "objcopy -I binary -O ihex --change-addresses=0x08000000 blob.bin p.hex|-I binary -O ihex --change-addresses=0x08000000 blob.bin o.hex|intel|note"
  "objcopy -I binary -O ihex --change-addresses=0x08000000 blob.bin p.hex|-I binary -O ihex --change-addresses=0x08000000 --fill=none blob.bin o.hex|intel|same"
  "objcopy -I binary -O ihex --adjust-vma=0x08000000 blob.bin p.hex|-I binary -O ihex --adjust-vma=0x08000000 --fill=none blob.bin o.hex|intel|same"
  "objcopy -I binary -O srec --change-addresses=0x8000 blob.bin p.s19|-I binary -O srec --change-addresses=0x8000 --fill=none --start-address=0x8000 blob.bin o.s19|motorola|same"
  "objcopy -I ihex -O ihex --change-addresses=-0x08000000 app.hex p.hex|-I ihex -O ihex --change-addresses=-0x08000000 --fill=none app.hex o.hex|intel|same"
  "objcopy -I elf32-little -O ihex app.elf p.hex|-O ihex app.elf o.hex|intel|same"
  "objcopy -I elf32-little -O srec app.elf p.s19|-O srec app.elf o.s19|motorola|same"
  "objcopy -I elf32-little -O binary app.elf p.bin|-O binary app.elf o.bin|binary|same"
  "objcopy -I elf32-little -O ihex --gap-fill=0xFF app.elf p.hex|-O ihex --gap-fill=0xFF app.elf o.hex|intel|same"
  "srec_cat app.s19 -o p.hex -intel|app.s19 -o o.hex|intel|note"
  "srec_cat app.s19 -o p.hex -intel|--fill=none app.s19 -o o.hex|intel|same"
  "srec_cat app.hex -intel -o p.s19|-O srec --fill=none app.hex o.s19|motorola|same"
  "srec_cat app.hex -intel -o p.hex -intel -obs=16|-s 16 --fill=none app.hex o.hex|intel|same"
  "srec_cat app.hex -intel -crop 0x08000000 0x08000A10 -offset -0x08000000 -o p.bin -binary|-O binary --gap-fill=0 --offset=-0x08000000 --crop=0-0xA0F app.hex o.bin|binary|same"
  "srec_cat app.hex -intel -offset -0x08000000 -o p.bin -binary|-O binary --gap-fill=0 --offset=-0x08000000 app.hex o.bin|binary|same"
  "srec_cat blob.bin -binary -offset 0x08000000 -o p.hex -intel|-I binary --offset=0x08000000 --fill=none blob.bin o.hex|intel|same"
  "srec_cat app.hex -intel -crop 0x08000100 0x08000900 -o p.hex -intel|--fill=none --crop=0x08000100-0x080008FF app.hex o.hex|intel|same"
  "srec_cat app.hex -intel -exclude 0x08000100 0x08000200 -o p.hex -intel|--fill=none --exclude=0x08000100+0x100 app.hex o.hex|intel|same"
  "srec_cat app.hex -intel -fill 0xFF 0x08000000 0x08001000 -o p.hex -intel|--fill=none --fill-range=0x08000000+0x1000 app.hex o.hex|intel|same"
  "srec_cat app.hex -intel -fill 0xFF 0x08000000 0x08001000 -offset -0x08000000 -o p.bin -binary|-O binary --offset=-0x08000000 --fill-range=0+4K app.hex o.bin|binary|same"
  "srec_cat app.hex -intel -byte-swap 2 -o p.hex -intel|--fill=none --swap=2 app.hex o.hex|intel|same"
  "srec_cat app.hex -intel app.bin -binary -offset 0x10000000 -o p.hex -intel|--fill=none app.hex --offset=0x10000000 app.bin o.hex|intel|same"
)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for line in "${lines[@]}"; do
  IFS='|' read -r peer ours format expected <<<"$line"
  rm -f p.* o.* err
  # shellcheck disable=SC2086
  $peer >/dev/null 2>&1 || { fail "the peer refused: $peer"; continue; }
  # shellcheck disable=SC2086
  "$cli" -q $ours 2>err
  status=$?
  out=$(ls o.* 2>/dev/null)
  peer_out=$(ls p.*)
  if [ "$expected" = note ]; then
    [ "$status" -eq 1 ] && [ -z "$out" ] && grep -q '^bytequill-cli: note: --fill=none' err ||
      fail "not refused with a note: bytequill-cli $ours (status $status): $(cat err)"
    continue
  fi
  [ "$status" -eq 0 ] || { fail "bytequill-cli $ours: status $status: $(cat err)"; continue; }
  [ "$(stat -c %s "$out")" -le $((64 << 20)) ] || fail "more than 64 MiB: bytequill-cli $ours"
  srec_cmp "$peer_out" "-$format" "$out" "-$format" >/dev/null 2>&1 ||
    fail "not the peer's data: $peer against bytequill-cli $ours"
done
echo "${#lines[@]} lines, $failures failed"
[ "$failures" -eq 0 ]
