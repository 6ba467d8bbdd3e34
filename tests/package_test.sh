#!/usr/bin/env bash
# Builds the three Debian packages from a build tree, unpacks each into a
# scratch root of its own and checks what a Debian system and a desktop
# need of them.
# Usage: package_test.sh BUILD_DIR VERSION [hardened|sanitized]
set -euo pipefail
build=$1
version=$2
# A sanitizer build leaves Debian's hardening out: its checks are its own.
build_kind=${3:-hardened}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)

# Two runs of cpack, a second apart, without SOURCE_DATE_EPOCH: the
# packages are byte for byte the same.
for run in first second; do
  env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/$run" \
    >"$scratch/cpack-$run.log" 2>&1 || { cat "$scratch/cpack-$run.log"; fail "cpack"; }
  sleep 1
done
cli="$scratch/first/bytequill-cli_${version}_$arch.deb"
window="$scratch/first/bytequill_${version}_$arch.deb"
dev="$scratch/first/libbytequill-dev_${version}_$arch.deb"
for deb in "$cli" "$window" "$dev"; do
  [ -f "$deb" ] || fail "no $deb: $(ls "$scratch/first")"
  cmp -s "$deb" "$scratch/second/$(basename "$deb")" || fail "two builds of $(basename "$deb") differ"
done

# The control files: dependencies found by dpkg-shlibdeps (both programs
# use the system's C++ run-time, so that its security updates reach them),
# no Qt for the converter, the window recommending it, real descriptions,
# each package its own summary.
cliDepends=$(dpkg-deb -f "$cli" Depends)
[[ $cliDepends == *libc6* ]] || fail "bytequill-cli Depends lacks libc6: $cliDepends"
[[ $cliDepends == *libstdc++6* ]] || fail "bytequill-cli Depends lacks libstdc++6: $cliDepends"
[ "$(dpkg-deb -f "$cli" Description | head -1)" != "$(dpkg-deb -f "$window" Description | head -1)" ] ||
  fail "both packages have the summary $(dpkg-deb -f "$cli" Description | head -1)"
windowDepends=$(dpkg-deb -f "$window" Depends)
[[ $windowDepends == *libstdc++6* ]] || fail "bytequill Depends lacks libstdc++6: $windowDepends"
[[ $cliDepends != *qt* ]] || fail "bytequill-cli depends on Qt: $cliDepends"
[[ $(dpkg-deb -f "$window" Depends) == *libqt6widgets6* ]] || fail "bytequill Depends lacks Qt"
[ "$(dpkg-deb -f "$window" Recommends)" = bytequill-cli ] || fail "bytequill recommends no converter"
for deb in "$cli" "$window" "$dev"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 5 ] || fail "short description"
done
[ "$(dpkg-deb -f "$cli" Package)" = bytequill-cli ] || fail "package name"
[ "$(dpkg-deb -f "$window" Package)" = bytequill ] || fail "package name"
[ "$(dpkg-deb -f "$dev" Package)" = libbytequill-dev ] || fail "package name"
[ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "libbytequill-dev section"

# The library package: the library without its debugging information but
# with its symbols, the headers, and how CMake and pkg-config find them in
# the architecture's folder.
devRoot="$scratch/dev-root"
dpkg -x "$dev" "$devRoot"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for path in usr/lib/$multiarch/libbytequill.a usr/include/bytequill/bytequill.h \
  usr/include/bytequill/read.h usr/include/bytequill/write.h \
  usr/lib/$multiarch/pkgconfig/bytequill.pc usr/lib/$multiarch/cmake/bytequill/bytequillConfig.cmake \
  usr/share/doc/libbytequill-dev/copyright usr/share/doc/libbytequill-dev/changelog.gz; do
  [ -f "$devRoot/$path" ] || fail "not in libbytequill-dev: $path"
done
library="$devRoot/usr/lib/$multiarch/libbytequill.a"
if readelf -SW "$library" | grep -q '\.debug_info'; then fail "libbytequill.a keeps its debugging information"; fi
symbols=$(nm -C "$library")
grep -q ' T bq::LoadImage(' <<<"$symbols" || fail "libbytequill.a lacks LoadImage"

cliRoot="$scratch/cli-root"
windowRoot="$scratch/window-root"
dpkg -x "$cli" "$cliRoot"
dpkg -x "$window" "$windowRoot"
id=org.bytequill.bytequill
for path in usr/bin/bytequill-cli usr/share/man/man1/bytequill-cli.1.gz \
  usr/share/bash-completion/completions/bytequill-cli \
  usr/share/doc/bytequill-cli/copyright usr/share/doc/bytequill-cli/changelog.gz; do
  [ -f "$cliRoot/$path" ] || fail "not in bytequill-cli: $path"
done
for path in usr/bin/bytequill usr/share/man/man1/bytequill.1.gz \
  usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/mime/packages/$id.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
  usr/share/icons/hicolor/48x48/apps/$id.png \
  usr/share/doc/bytequill/copyright usr/share/doc/bytequill/changelog.gz; do
  [ -f "$windowRoot/$path" ] || fail "not in bytequill: $path"
done
# grep reads all of ldd's lines: one that stopped at the first match could
# leave ldd writing into a closed pipe, which pipefail makes a failure.
ldd "$cliRoot/usr/bin/bytequill-cli" | grep 'libstdc++\.so\.6' >/dev/null ||
  fail "bytequill-cli does not use the shared libstdc++"
# Each installs alone: no file is in both.
both=$(comm -12 <(cd "$cliRoot" && find . -type f | sort) <(cd "$windowRoot" && find . -type f | sort))
[ -z "$both" ] || fail "in both packages: $both"
# No invented addresses: the only address is the reserved .invalid one.
for root in "$cliRoot" "$windowRoot"; do
  if grep -rIl 'bytequill\.org' "$root" >/dev/null 2>&1; then fail "an invented address"; fi
done
for deb in "$cli" "$window"; do
  if dpkg-deb -I "$deb" | grep -q 'bytequill\.org'; then fail "an invented address in the control file"; fi
done

file "$cliRoot/usr/bin/bytequill-cli" | grep -q ', stripped' || fail "bytequill-cli is not stripped"
# Built as Debian hardens its programs: position-independent, relocations
# read-only and bound at start, stack protectors.
if [ "$build_kind" = hardened ]; then
  for program in "$cliRoot/usr/bin/bytequill-cli" "$windowRoot/usr/bin/bytequill"; do
    # Read whole first: grep -q would end the pipe early, which pipefail counts.
    header=$(readelf -h "$program") segments=$(readelf -lW "$program")
    dynamic=$(readelf -dW "$program") symbols=$(readelf -sW --dyn-syms "$program")
    grep -q 'Type: *DYN' <<<"$header" || fail "$program is not position-independent"
    grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO"
    grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "$program is not bound at start"
    grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
  done
fi
"$cliRoot/usr/bin/bytequill-cli" --version | grep -qx "bytequill-cli (bytequill) $version" ||
  fail "the packaged converter does not run"

# The desktop entry.
entry="$windowRoot/usr/share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Exec=bytequill %f' "$entry" || fail "Exec"
grep -qx "Icon=$id" "$entry" || fail "Icon"
grep -qx 'MimeType=text/x-ihex;text/x-srecord;application/x-uf2;application/x-dfuse;' "$entry" ||
  fail "MimeType"

# The manual pages follow --help, and have the sections users look for.
page=$(zcat "$cliRoot/usr/share/man/man1/bytequill-cli.1.gz")
for option in $("$cliRoot/usr/bin/bytequill-cli" --help | grep -o -- '--[a-z-]*' | sort -u); do
  [[ $page == *"${option//-/\\-}"* ]] || fail "bytequill-cli.1 lacks $option"
done
windowPage=$(zcat "$windowRoot/usr/share/man/man1/bytequill.1.gz")
grep -q '^\.TH BYTEQUILL ' <<<"$windowPage" || fail "bytequill.1"
for section in EXAMPLES 'EXIT STATUS' 'SEE ALSO' 'REPORTING BUGS'; do
  grep -q "^\.SH \"*$section\"*\$" <<<"$page" || fail "bytequill-cli.1 lacks $section"
  grep -q "^\.SH \"*$section\"*\$" <<<"$windowPage" || fail "bytequill.1 lacks $section"
done

# The MIME package: extensions, and content where the extension says
# nothing, but not text that only begins like a record.
mime="$scratch/share/mime"
mkdir -p "$mime/packages"
cp "$windowRoot/usr/share/mime/packages/$id.xml" "$mime/packages/"
update-mime-database "$mime" >/dev/null 2>&1 || fail "update-mime-database"
printf ':0100000041BE\r\n:00000001FF\r\n' >"$scratch/fw.hex"
cp "$scratch/fw.hex" "$scratch/intel.dat"
printf 'S1070000112233444E\r\nS9030000FC\r\n' >"$scratch/fw.s19"
cp "$scratch/fw.s19" "$scratch/motorola.dat"
printf ':10 is the ratio\n' >"$scratch/ratio.dat"
printf 'Some plain text, Sales 2026\n' >"$scratch/plain.dat"
printf 'Sales 2026\n' >"$scratch/sales.dat"
# Text that begins with a record mark and digits, but no hex digits after.
printf 'S500 price list\n' >"$scratch/price.dat"
printf 'S100 bus cards\n' >"$scratch/bus.dat"
printf 'S113 is the room\n' >"$scratch/room.dat"
printf ':1000 0000 is the time\n' >"$scratch/time.dat"
printf ':10010000214601360121470136007EFE09D2190140\r\n' >"$scratch/record.dat"
# The containers by their signatures, whatever their names.
printf 'UF2\nWQ]\x9e' >"$scratch/fw.uf2"
cp "$scratch/fw.uf2" "$scratch/blocks.dat"
printf 'DfuSe\x01' >"$scratch/fw.dfu"
cp "$scratch/fw.dfu" "$scratch/dfuse.dat"
printf 'UF2 is a format\n' >"$scratch/about.dat"
if command -v gio >/dev/null; then
  for sample in fw.hex:text/x-ihex intel.dat:text/x-ihex fw.s19:text/x-srecord \
    motorola.dat:text/x-srecord ratio.dat:text/plain plain.dat:text/plain sales.dat:text/plain \
    price.dat:text/plain bus.dat:text/plain room.dat:text/plain time.dat:text/plain \
    record.dat:text/x-ihex fw.uf2:application/x-uf2 blocks.dat:application/x-uf2 \
    fw.dfu:application/x-dfuse dfuse.dat:application/x-dfuse about.dat:text/plain; do
    type=$(XDG_DATA_DIRS="$scratch/share:/usr/share" XDG_DATA_HOME="$scratch/none" \
      gio info -a standard::content-type "$scratch/${sample%%:*}" | sed -n 's/.*content-type: //p')
    [ "$type" = "${sample#*:}" ] || fail "${sample%%:*} is $type, not ${sample#*:}"
  done
fi

if command -v appstreamcli >/dev/null; then
  appstreamcli validate --pedantic --no-net "$windowRoot/usr/share/metainfo/$id.metainfo.xml" ||
    fail "metainfo"
fi

# lintian, pedantic: no errors, no warnings, for each package.
if command -v lintian >/dev/null; then
  for deb in "$cli" "$window" "$dev"; do
    lintian --pedantic --allow-root "$deb" >"$scratch/lintian.log" 2>&1 || true
    if grep -E '^(E|W):' "$scratch/lintian.log"; then fail "lintian $(basename "$deb")"; fi
  done
fi
# Each installs alone into an empty root (its libraries are the system's) and
# goes again without a trace. dpkg wants root for its database.
if [ "$(id -u)" -eq 0 ]; then
  for deb in "$cli" "$window" "$dev"; do
    alone=$(mktemp -d "$scratch/alone-XXXXXX")
    mkdir -p "$alone/var/lib/dpkg/info" "$alone/var/lib/dpkg/updates"
    touch "$alone/var/lib/dpkg/status"
    name=$(dpkg-deb -f "$deb" Package)
    dpkg --root="$alone" --force-depends --force-script-chrootless -i "$deb" >/dev/null ||
      fail "$name does not install alone"
    [ -n "$(find "$alone/usr" -type f)" ] || fail "$name installed nothing"
    dpkg --root="$alone" --force-depends --force-script-chrootless -P "$name" >/dev/null ||
      fail "$name does not go again"
    left=$(find "$alone" -mindepth 1 -not -path "$alone/var*")
    [ -z "$left" ] || fail "$name leaves behind: $left"
  done
fi
echo "packages checked: $(basename "$cli") $(basename "$window") $(basename "$dev")"
