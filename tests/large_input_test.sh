#!/usr/bin/env bash
# An Intel HEX file of 2.6 GB (1 GiB of data, 32 bytes a record) converts
# to binary, and --compare of it against that binary says they are the
# same; the binary, 1 GiB, loads whole as well. The file is made as it is
# written and removed again; without about 6 GB free the test skips.
# Usage: large_input_test.sh BYTEQUILL_CLI SOURCE_DIR [MIB]
set -euo pipefail
cli=$1
source_dir=$2
mib=${3:-1024}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v python3 >/dev/null || { echo "SKIP: python3 is needed"; exit 0; }
folder=${TMPDIR:-/tmp}
free_kib=$(df -Pk "$folder" | awk 'NR == 2 { print $4 }')
needed_kib=$((mib * 1024 * 6))
[ "$free_kib" -ge "$needed_kib" ] ||
  { echo "SKIP: $((needed_kib / 1024 / 1024)) GiB free are needed in $folder, $((free_kib / 1024 / 1024)) GiB are"; exit 0; }
scratch=$(mktemp -d "$folder/bytequill-large-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

python3 "$source_dir/bench/make-large-hex" "$mib" big.hex
hex_size=$(stat -c %s big.hex)
[ "$hex_size" -gt $((2 << 30)) ] || [ "$mib" -lt 1024 ] || fail "the input is only $hex_size bytes"

"$cli" -q --no-sync -O binary big.hex big.bin 2>err || fail "conversion: $(cat err)"
[ "$(stat -c %s big.bin)" -eq $((mib << 20)) ] || fail "the binary is $(stat -c %s big.bin) bytes"
# Block 0x3FF0's first bytes hold its number, where the data put it.
block=$(((mib << 4) - 16))
[ "$(od -An -tx1 -j $((block << 16)) -N4 big.bin | tr -d ' ')" = "$(printf '%04x' "$block")0203" ] ||
  fail "block $block is not at its address"
out=$("$cli" --compare big.hex big.bin 2>err) || fail "--compare: $out $(cat err)"
[[ $out == "big.hex and big.bin are the same: $((mib << 20)) bytes, 0x00000000 to "* ]] ||
  fail "--compare says: $out"
rm big.hex big.bin

# A binary file past 2 GiB loads (a file with a hole costs no disk), one
# past 4 GiB is refused with its size.
truncate -s $((2 << 30)) past2g.bin
printf 'last' >>past2g.bin
out=$("$cli" --info past2g.bin 2>err) || fail "--info of a binary past 2 GiB: $(cat err)"
[[ $out == *"image: $(((2 << 30) + 4)) bytes"* ]] || fail "--info says: $out"
truncate -s $(((4 << 30) + 1)) past4g.bin
if "$cli" --info past4g.bin >/dev/null 2>err; then fail "a binary past 4 GiB was taken"; fi
grep -q "is too large for a binary image: $(((4 << 30) + 1)) bytes" err || fail "refusal: $(cat err)"
echo "$hex_size bytes of Intel HEX converted and compared; binaries past 2 and 4 GiB"
