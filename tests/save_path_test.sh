#!/bin/bash
# The command line's save path against other users and processes on the
# same machine: links planted in shared folders, a copy slowed down (each
# write into a file made 300 ms slow by strace) while it is read, stopped or
# raced, a reader's lock, a writer in another PID namespace. Needs root, to
# act as other users; skipped without it.
set -u
cli=$(realpath "$1")
if [ "$(id -u)" != 0 ]; then echo "SKIP: acting as other users needs root"; exit 0; fi
for tool in strace setpriv unshare flock; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 0; }
done

# The leak checker of a sanitizer build cannot run under strace; the other
# suites check for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

scratch=$(mktemp -d /tmp/bytequill-save-path-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cd "$scratch" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
slowly() { exec strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_exit=300000 "$@"; }
# Waits (at most 20 s) until the glob $1 names a file.
wait_for() {
    for _ in $(seq 200); do
        compgen -G "$1" >/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# The pid of the program that strace, pid $1, runs.
traced() {
    for _ in $(seq 50); do
        pgrep -P "$1" && return 0
        sleep 0.1
    done
}
head -c 4000000 /dev/urandom >new.bin
head -c 3000000 /dev/urandom >old.bin

# 1. A stranger's link used as a folder in a sticky folder is not
# followed, for root as for another user; the folder's owner's link is.
mkdir -m 1777 shared
mkdir -m 700 private
printf 'mine' >private/victim.hex
chmod 600 private/victim.hex
as_nobody ln -s "$scratch/private" shared/build
said=$("$cli" -q -I binary new.bin shared/build/victim.hex 2>&1)
status=$?
[ $status = 1 ] || fail "a stranger's folder link: exit $status"
case $said in
*'The symbolic link "'"$scratch"'/shared/build" belongs to another user (nobody) in the shared folder "'"$scratch"'/shared" and is not followed'*) ;;
*) fail "a stranger's folder link: $said" ;;
esac
[ "$(cat private/victim.hex)" = mine ] && [ "$(ls -A private)" = victim.hex ] ||
    fail "a stranger's folder link: the folder behind it changed"
mkdir -m 755 home
chown 12345:12345 home
setpriv --reuid=12345 --regid=12345 --clear-groups sh -c "printf mine >home/fw.hex"
as_nobody ln -s "$scratch/home" shared/theirs
setpriv --reuid=12345 --regid=12345 --clear-groups "$cli" -q -I binary new.bin shared/theirs/fw.hex 2>/dev/null &&
    fail "another user followed a stranger's folder link"
[ "$(cat home/fw.hex)" = mine ] || fail "another user's file behind a stranger's folder link changed"
ln -s "$scratch/private" shared/mine
"$cli" -q -I binary -O binary new.bin shared/mine/victim.hex || fail "root's own folder link was not followed"
cmp -s new.bin private/victim.hex || fail "root's own folder link: wrong content"

# 2. A copy into a file with two links, slowed: the new content and the
# backup are private to the writer; SIGINT, SIGTERM and SIGHUP during the
# overwrite put the old content back and leave nothing; SIGKILL leaves both
# contents named, and the next writes name them.
mkdir -m 755 work
for signal in INT TERM HUP KILL; do
    cp old.bin work/fw.bin
    ln -f work/fw.bin work/keep.bin
    slowly "$cli" -q -I binary -O binary new.bin work/fw.bin 2>said.txt &
    tracer=$!
    wait_for "work/.bytequill-0/.*.bak" || fail "$signal: no backup appeared"
    for file in work/.bytequill-0 work/.bytequill-0/.bytequill-*; do
        mode=$(stat -c %a "$file")
        [ "$mode" = 700 ] || [ "$mode" = 600 ] || fail "$signal: $file has mode $mode"
    done
    kill -"$signal" "$(traced $tracer)"
    wait $tracer 2>/dev/null
    status=$?
    if [ $signal = KILL ]; then
        [ $status = 137 ] || fail "KILL: exit $status"
        names=$(ls -A work/.bytequill-0 | sed 's/.*\.//' | sort | tr '\n' ' ')
        [ "$names" = "bak new " ] || fail "KILL: left $names"
        for next in other.hex third.hex; do
            left=$("$cli" -q -I binary new.bin work/$next 2>&1 | grep -c 'was left by a write that was stopped')
            [ "$left" = 2 ] || fail "KILL: the write of $next named $left files"
        done
        rm -r work/.bytequill-0
    else
        [ $status = $((128 + $(kill -l $signal))) ] || fail "$signal: exit $status"
        grep -q 'fw.bin" keeps its old content' said.txt || fail "$signal: said $(cat said.txt)"
        cmp -s old.bin work/keep.bin || fail "$signal: the old content is not back whole"
        [ "$(ls -A work)" = "fw.bin
keep.bin" ] || fail "$signal: left $(ls -A work)"
    fi
done

# 3. A backup cut short by SIGKILL is no old content: the next write
# removes it.
cp old.bin work/fw.bin
ln -f work/fw.bin work/keep.bin
slowly "$cli" -q -I binary -O binary new.bin work/fw.bin 2>/dev/null &
tracer=$!
wait_for "work/.bytequill-0/.*.tmp" || fail "no partial backup appeared"
kill -KILL "$(traced $tracer)"
wait $tracer 2>/dev/null
said=$("$cli" -q -I binary new.bin work/other.hex 2>&1)
case $said in *'removed "'"$scratch"'/work/.bytequill-0/.bytequill-'*'.tmp", left by a write that was stopped'*) ;;
*) fail "a partial backup: $said" ;; esac
[ ! -e work/.bytequill-0 ] || fail "a partial backup: left $(ls -A work/.bytequill-0)"
cmp -s old.bin work/keep.bin || fail "a partial backup: the target changed"

# 4. A live writer in another PID namespace keeps its files: a write into
# the same folder meanwhile leaves them, and the live one completes.
cp old.bin work/fw.bin
ln -f work/fw.bin work/keep.bin
unshare --pid --fork strace -f -qq -o /dev/null -e trace=pwrite64 \
    -e inject=pwrite64:delay_exit=300000 "$cli" -q -I binary -O binary new.bin work/fw.bin &
live=$!
wait_for "work/.bytequill-0/.*.tmp" || fail "the live writer's backup did not appear"
said=$("$cli" -q -I binary new.bin work/other.hex 2>&1)
[ -z "$said" ] || fail "another PID namespace: the second write said $said"
wait $live || fail "another PID namespace: the live writer failed"
cmp -s new.bin work/keep.bin || fail "another PID namespace: the live writer's output is wrong"

# 5. A folder that takes no new file: the new content waits in the
# writer's own runtime folder, private, and is copied in.
# A temporary folder of this test's own: other runs on the same machine use
# the system's at the same time.
mkdir -m 1777 "$scratch/tmp"
export TMPDIR="$scratch/tmp"
runtime=$TMPDIR/bytequill-65534
rm -rf "$runtime"
mkdir -m 755 locked
cp old.bin locked/fw.bin
chmod 666 locked/fw.bin
chmod 555 locked
as_writer() { exec env -u XDG_RUNTIME_DIR setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# Killed first: the next write into the same target names what is left
# there.
as_writer strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_exit=300000 \
    "$cli" -q -I binary -O binary new.bin locked/fw.bin &
tracer=$!
wait_for "$runtime/*/.*.bak" || fail "no backup appeared in $runtime"
kill -KILL "$(traced $tracer)"
wait $tracer 2>/dev/null
left=$( (as_writer "$cli" -q -I binary -O binary new.bin locked/fw.bin) 2>&1 |
    grep -c '"'"$runtime"'/.*" was left by a write that was stopped')
[ "$left" = 2 ] || fail "the runtime folder: the next write named $left files"
rm -rf "$runtime"
chmod 755 locked
cp old.bin locked/fw.bin
chmod 555 locked
as_writer strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_exit=300000 \
    "$cli" -q -I binary -O binary new.bin locked/fw.bin &
tracer=$!
wait_for "$runtime/*/.*.bak" || fail "no backup appeared in $runtime"
for file in "$runtime" "$runtime"/* "$runtime"/*/.bytequill-*; do
    mode=$(stat -c %a "$file")
    owner=$(stat -c %u "$file")
    { [ "$mode" = 700 ] || [ "$mode" = 600 ]; } && [ "$owner" = 65534 ] ||
        fail "the runtime folder: $file has mode $mode, owner $owner"
done
wait $tracer || fail "the copy into a locked folder's file failed"
cmp -s new.bin locked/fw.bin || fail "the copy into a locked folder's file is wrong"
[ -z "$(ls -A "$runtime")" ] || fail "the runtime folder keeps $(ls -A "$runtime")"
rm -rf "$runtime"

# 6. A reader's shared lock is waited for as long as --wait says, then
# the write gives up and touches nothing.
cp old.bin work/fw.bin
ln -f work/fw.bin work/keep.bin
exec 9<work/fw.bin
flock -s 9
start=$(date +%s)
said=$("$cli" -q --wait=1 -I binary new.bin work/fw.bin 2>&1)
status=$?
exec 9<&-
[ $status = 1 ] || fail "a reader's lock: exit $status"
[ $(($(date +%s) - start)) -lt 10 ] || fail "a reader's lock: waited for $(($(date +%s) - start)) s"
case $said in *'another process holds a lock on "'"$scratch"'/work/fw.bin"; the file keeps its old content'*) ;;
*) fail "a reader's lock: $said" ;; esac
cmp -s old.bin work/keep.bin || fail "a reader's lock: the target changed"

[ $failures = 0 ] && echo "all passed"
exit $((failures > 0))
