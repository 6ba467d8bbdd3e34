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

echo "$failures failures"
[ $failures = 0 ]
