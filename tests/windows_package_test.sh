#!/usr/bin/env bash
# ./scripts/package windows: a zip of bytequill-cli.exe, its README and its
# licence, the same bytes from one run to the next, with a program that
# needs no DLL beside it and runs.
#   windows_package_test.sh SOURCE-DIR WINE VERSION
set -euo pipefail
source=$1 wine=$2 version=$3
zip=$source/build/package/bytequill-cli-$version-win64.zip
"$source/scripts/package" windows > /dev/null
first=$(sha256sum < "$zip")
"$source/scripts/package" windows > /dev/null
[ "$(sha256sum < "$zip")" = "$first" ] || { echo "FAIL: the zip differs between two runs"; exit 1; }

listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="bytequill-cli-$version-win64/LICENSE.txt bytequill-cli-$version-win64/README.md bytequill-cli-$version-win64/bytequill-cli.exe "
[ "$listed" = "$expected" ] || { echo "FAIL: the zip holds: $listed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
exe=$work/bytequill-cli-$version-win64/bytequill-cli.exe
# Only the system's own DLLs, which every Windows has.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
for dll in $imports; do
  case $dll in
    KERNEL32.DLL | MSVCRT.DLL | ADVAPI32.DLL | SHELL32.DLL | USER32.DLL) ;;
    *) echo "FAIL: the program needs $dll"; exit 1 ;;
  esac
done
WINEDEBUG=-all "$wine" "$exe" --version | tr -d '\r' | head -1 | grep -qx "bytequill-cli (bytequill) $version" ||
  { echo "FAIL: the packaged program does not run"; exit 1; }
grep -q $'\r$' "$work/bytequill-cli-$version-win64/README.md" || { echo "FAIL: README.md has no CR LF"; exit 1; }
echo "the Windows zip is complete and runs"
