#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch
# root and checks what a Debian system and a desktop need of it.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytequill-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb="$scratch/out/bytequill_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"

# The control file: dependencies found by dpkg-shlibdeps, a real description.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 5 ] || fail "short description"
[[ $(dpkg-deb -f "$deb" Maintainer) == *"<"*"@"*">" ]] || fail "maintainer"

root="$scratch/root"
dpkg -x "$deb" "$root"
id=org.bytequill.bytequill
for path in usr/bin/bytequill usr/bin/bytequill-cli \
  usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/mime/packages/$id.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
  usr/share/icons/hicolor/48x48/apps/$id.png usr/share/man/man1/bytequill.1.gz \
  usr/share/man/man1/bytequill-cli.1.gz usr/share/bash-completion/completions/bytequill-cli \
  usr/share/doc/bytequill/copyright usr/share/doc/bytequill/changelog.gz; do
  [ -f "$root/$path" ] || fail "not in the package: $path"
done
file "$root/usr/bin/bytequill-cli" | grep -q ', stripped' || fail "bytequill-cli is not stripped"
"$root/usr/bin/bytequill-cli" --version | grep -qx "bytequill-cli (bytequill) $version" ||
  fail "the packaged converter does not run"

# The desktop entry.
entry="$root/usr/share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Exec=bytequill %f' "$entry" || fail "Exec"
grep -qx "Icon=$id" "$entry" || fail "Icon"
grep -qx 'MimeType=text/x-ihex;text/x-srecord;' "$entry" || fail "MimeType"

# The manual pages follow --help: every long option is in its page.
page=$(zcat "$root/usr/share/man/man1/bytequill-cli.1.gz")
for option in $("$root/usr/bin/bytequill-cli" --help | grep -o -- '--[a-z-]*' | sort -u); do
  [[ $page == *"${option//-/\\-}"* ]] || fail "bytequill-cli.1 lacks $option"
done
zcat "$root/usr/share/man/man1/bytequill.1.gz" | grep -q '^\.TH BYTEQUILL ' || fail "bytequill.1"

# The MIME package: extensions, and content where the extension says nothing.
mime="$scratch/share/mime"
mkdir -p "$mime/packages"
cp "$root/usr/share/mime/packages/$id.xml" "$mime/packages/"
update-mime-database "$mime" >/dev/null 2>&1 || fail "update-mime-database"
printf ':0100000041BE\r\n:00000001FF\r\n' >"$scratch/fw.hex"
cp "$scratch/fw.hex" "$scratch/intel.dat"
printf 'S1070000112233444E\r\nS9030000FC\r\n' >"$scratch/fw.s19"
cp "$scratch/fw.s19" "$scratch/motorola.dat"
if command -v gio >/dev/null; then
  for sample in fw.hex:text/x-ihex intel.dat:text/x-ihex fw.s19:text/x-srecord \
    motorola.dat:text/x-srecord; do
    type=$(XDG_DATA_DIRS="$scratch/share:/usr/share" XDG_DATA_HOME="$scratch/none" \
      gio info -a standard::content-type "$scratch/${sample%%:*}" | sed -n 's/.*content-type: //p')
    [ "$type" = "${sample#*:}" ] || fail "${sample%%:*} is $type, not ${sample#*:}"
  done
fi

if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo"
fi

# lintian: no errors, no warnings.
if command -v lintian >/dev/null; then
  lintian --allow-root "$deb" >"$scratch/lintian.log" 2>&1 || true
  if grep -E '^(E|W):' "$scratch/lintian.log"; then fail "lintian"; fi
fi
echo "package checked: $(basename "$deb")"
