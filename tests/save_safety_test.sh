#!/bin/bash
# The command line's outputs and inputs at their edges: a series whose
# names lead to one file, targets that are folders, FIFOs or kernel files,
# inputs that are pipes, long paths, a runtime folder taken by another
# user, a system without /proc, writers of one target at once. The cases
# that act as other users or unmount /proc need root and are skipped
# without it; the others always run.
set -u
cli=$(realpath "$1")
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
root=false
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && root=true

scratch=$(mktemp -d /tmp/bytequill-save-safety-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cd "$scratch" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skipped() { echo "skipped: $*"; }
# Waits (at most 20 s) until the file $1 holds the text $2.
wait_for_text() {
    for _ in $(seq 400); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
printf ':0400000001020304F2\r\n:00000001FF\r\n' >a.hex
"$cli" -q a.hex ref.hex || fail "a plain conversion"
# What the series writes for serial N, made the same way once.
"$cli" -q --serial=0x10:1-3 a.hex 'ref{serial}.hex' || fail "a plain series"

# 1. A series whose names lead to one file writes nothing, naming both.
series_refused() { # $1: folder, $2: what, $3: the two names as said
    said=$(cd "$1" && "$cli" -q --serial=0x10:1-3 "$scratch/a.hex" 's{serial}.hex' 2>&1)
    status=$?
    [ $status = 1 ] || fail "$2: exit $status"
    case $said in
    *"\"$3\" are the same file"*"no file of the series was written"*) ;;
    *) fail "$2: $said" ;;
    esac
}
mkdir own && ln -s s1.hex own/s2.hex
series_refused own "one's own link to a name still to be written" 's1.hex" and "s2.hex'
[ "$(ls own)" = s2.hex ] || fail "one's own link: files were written: $(ls own)"
mkdir hard && printf 'three' >hard/s3.hex && ln hard/s3.hex hard/s1.hex
series_refused hard "a hard link" 's1.hex" and "s3.hex'
[ "$(cat hard/s1.hex)" = three ] || fail "a hard link: the file changed"
mkdir -p dots/d1 dots/d2
said=$(cd dots && "$cli" -q --serial=0x10:1-2 "$scratch/a.hex" 'd{serial}/../x.hex' 2>&1) &&
    fail "names joined by ..: written"
case $said in *'"d1/../x.hex" and "d2/../x.hex" are the same file'*) ;; *) fail "names joined by ..: $said" ;; esac
if $root; then
    # A co-worker's link in a group folder without the sticky bit.
    mkdir -m 2775 team && chown 0:4242 team
    setpriv --reuid=12345 --regid=4242 --clear-groups ln -s s1.hex team/s2.hex
    said=$(cd team && setpriv --reuid=12346 --regid=4242 --clear-groups \
        "$cli" -q --serial=0x10:1-3 "$scratch/a.hex" 's{serial}.hex' 2>&1) && fail "a co-worker's link: written"
    case $said in *'"s1.hex" and "s2.hex" are the same file'*) ;; *) fail "a co-worker's link: $said" ;; esac
    [ "$(ls team)" = s2.hex ] || fail "a co-worker's link: files were written: $(ls team)"
else
    skipped "a co-worker's link in a group folder (needs root)"
fi
# A link made while the series runs, to a file it wrote: the series waits
# for a lock on serial 1 (a file of two links is copied into), and the link
# to it comes meanwhile.
if command -v flock >/dev/null; then
    mkdir later && printf 'old' >later/s1.hex && ln later/s1.hex later/keep.hex
    exec {held}<later/s1.hex
    flock "$held"
    (cd later && exec "$cli" --serial=0x10:1-3 "$scratch/a.hex" 's{serial}.hex' 2>"$scratch/later.txt" {held}<&-) &
    writer=$!
    wait_for_text later.txt "another process holds a lock" || fail "a later link: the series did not wait"
    ln -s s1.hex later/s2.hex
    exec {held}<&-
    wait $writer
    status=$?
    [ $status = 1 ] || fail "a later link: exit $status"
    grep -qF '"s2.hex" now leads to a file that this series wrote before' later.txt &&
        grep -qF 'the series stopped; written: s1.hex' later.txt || fail "a later link: $(cat later.txt)"
    cmp -s later/s1.hex ref1.hex || fail "a later link: serial 1 was written over"
    [ -e later/s3.hex ] && fail "a later link: the series went on"
else
    skipped "a link made while the series runs (flock is missing)"
fi

# 2. A slash at the end of OUTPUT asks for a folder, as it does of the
# kernel: the file is not replaced, and no file is made.
printf 'mine' >t.hex
refused() { # $1: OUTPUT, $2: the reason as said
    said=$("$cli" -q a.hex "$1" 2>&1)
    status=$?
    [ $status = 1 ] || fail "$1: exit $status"
    case $said in *"$2"*) ;; *) fail "$1: $said" ;; esac
}
refused t.hex/ 'The name ends in a slash, but "t.hex" is not a folder'
refused new.hex/ 'The name ends in a slash, and so names a folder'
[ "$(cat t.hex)" = mine ] && [ ! -e new.hex ] || fail "a slash at the end: a file changed"

# 3. Targets that are no files of one's own: a FIFO waits at most --wait
# for a reader, the kernel's files are refused for what they are.
mkfifo fifo
start=$(date +%s)
said=$("$cli" -q --wait=1 a.hex fifo 2>&1)
status=$?
[ $status = 1 ] && [ $(($(date +%s) - start)) -lt 10 ] || fail "a FIFO without a reader: exit $status"
case $said in *'No process read the FIFO within 1 s (--wait)'*) ;; *) fail "a FIFO without a reader: $said" ;; esac
cat fifo >from-fifo.hex &
reader=$!
"$cli" -q --wait=20 a.hex fifo || fail "a FIFO with a reader: not written"
wait $reader
cmp -s from-fifo.hex ref.hex || fail "a FIFO: other bytes"
refused /proc/sys/kernel/hostname "It is one of the kernel's own files (/proc)"
refused /sys/kernel/profiling "It is one of the kernel's own files (/sys)"

# 4. Inputs that are no regular files are read as standard input is.
"$cli" -q <(cat a.hex) substituted.hex || fail "a process substitution as INPUT"
cmp -s ref.hex substituted.hex || fail "a process substitution: other bytes"
mkfifo in-fifo
cat a.hex >in-fifo &
"$cli" -q in-fifo fifo-in.hex || fail "a FIFO as INPUT"
wait
cmp -s ref.hex fifo-in.hex || fail "a FIFO as INPUT: other bytes"

# 5. Every name that can be written can be read: as INPUT, by --info and
# by --verify, past what one system call takes.
deep=.
for _ in $(seq 40); do deep=$deep/$(printf 'd%.0s' $(seq 120)); done
mkdir -p "$deep"
"$cli" -q a.hex "$deep/long.hex" || fail "a long name: not written"
"$cli" -q --verify "$deep/long.hex" long-copy.hex || fail "a long name as INPUT"
cmp -s ref.hex long-copy.hex || fail "a long name as INPUT: other bytes"
"$cli" --info "$deep/long.hex" | grep -q '^format: Intel HEX' || fail "a long name: --info"
"$cli" -q --verify a.hex "$deep/again.hex" || fail "a long name: --verify"
rm -rf ./dddd*

# 6. An ELF file that describes far more than it holds: told, and refused
# by --max-image before its memory is taken.
python3 - big.elf <<'PY'
import struct, sys
count, block = 300, 1 << 20
offset = (52 + 32 * count + 15) & ~15
out = b'\x7fELF' + bytes([1, 1, 1, 0]) + bytes(8)
out += struct.pack('<HHIIIIIHHHHHH', 2, 40, 1, 0, 52, 0, 0x5000000, 52, 32, count, 40, 0, 0)
for i in range(count):
    out += struct.pack('<IIIIIIII', 1, offset, i * block, i * block, block, block, 5, 4)
out += bytes(offset - len(out)) + bytes((i * 7) & 0xFF for i in range(block))
open(sys.argv[1], 'wb').write(out)
PY
size=$(stat -c %s big.elf)
said=$("$cli" -q --max-image=256M big.elf big.hex 2>&1)
status=$?
[ $status = 1 ] && [ ! -e big.hex ] || fail "--max-image: exit $status"
case $said in
*"warning: big.elf: its $size bytes describe 314572800 bytes of data"*"big.elf: its 314572800 bytes of data would take more than --max-image allows (268435456 bytes); nothing was loaded"*) ;;
*) fail "--max-image: $said" ;;
esac
said=$("$cli" --info big.elf 2>&1) || fail "an ELF file of reused bytes within the limit: $said"
case $said in *"warning: big.elf: its $size bytes describe 314572800 bytes of data"*) ;; *) fail "no warning: $said" ;; esac
said=$("$cli" -q --max-image=300M a.hex big.elf x.hex 2>&1) && fail "--max-image over two inputs: written"
case $said in *"with the 4 of the inputs before it"*) ;; *) fail "--max-image over two inputs: $said" ;; esac
rm -f big.elf

if $root; then
    # 7. Another user's folder of the writer's runtime name in the temporary
    # folder: a fresh private one is used and removed, the stranger's is
    # left alone.
    mkdir -m 1777 tmp
    mkdir -m 700 tmp/bytequill-12345 && chown 65534:65534 tmp/bytequill-12345
    mkdir -m 755 locked && printf 'old' >locked/fw.hex && chown 12345:12345 locked/fw.hex && chmod 555 locked
    as_user() { env -u XDG_RUNTIME_DIR TMPDIR="$scratch/tmp" setpriv --reuid=12345 --regid=12345 --clear-groups "$@"; }
    said=$(as_user "$cli" -q a.hex locked/fw.hex 2>&1) || fail "a stranger's runtime folder: $said"
    cmp -s ref.hex locked/fw.hex || fail "a stranger's runtime folder: other bytes"
    [ "$(ls -A tmp)" = bytequill-12345 ] || fail "a stranger's runtime folder: left $(ls -A tmp)"
    [ "$(stat -c %u tmp/bytequill-12345)" = 65534 ] || fail "a stranger's runtime folder was changed"
    # Where no private folder can be made either, the message says why.
    chmod 755 tmp
    said=$(as_user "$cli" -q a.hex locked/fw.hex 2>&1) && fail "no runtime folder: written"
    case $said in
    *'Permission denied; for its new content, "'"$scratch"'/tmp/bytequill-12345" belongs to another user (nobody); no private folder can be made in "'"$scratch"'/tmp" (Permission denied)'*) ;;
    *) fail "no runtime folder: $said" ;;
    esac
    chmod 755 locked

    # 8. Without /proc (a container, a chroot): the same bytes, for root and
    # for another user, into an existing file and a new one. Not for a
    # sanitizer build, whose runtime reads its options and maps from /proc.
    if ldd "$cli" 2>/dev/null | grep -q libasan; then
        skipped "a system without /proc (a sanitizer build needs it)"
    else
    mkdir -m 777 noproc && printf 'old' >noproc/fw.hex && chmod 640 noproc/fw.hex
    unshare --mount sh -c 'umount -l /proc &&
        "$0" -q a.hex noproc/fw.hex && "$0" -q a.hex noproc/new.hex &&
        setpriv --reuid=12345 --regid=12345 --clear-groups "$0" -q a.hex noproc/theirs.hex' "$cli" ||
        fail "without /proc: a write failed"
    for file in fw.hex new.hex theirs.hex; do
        cmp -s ref.hex noproc/$file || fail "without /proc: $file has other bytes"
    done
    [ "$(stat -c %a noproc/fw.hex)" = 640 ] || fail "without /proc: the mode changed"
    [ "$(ls -A noproc | tr '\n' ' ')" = "fw.hex new.hex theirs.hex " ] || fail "without /proc: left $(ls -A noproc)"
    fi
else
    skipped "a stranger's runtime folder, a system without /proc (need root)"
fi

echo "$failures failures"
[ $failures = 0 ]
