#!/usr/bin/env bash
# ./scripts/package windows: a zip of bytequill-cli.exe, its Windows README,
# its licence and the notices of what is linked into it, with SHA256SUMS
# beside it, the same bytes from one run to the next, with a program that
# needs no DLL beside it, carries its version and manifest, and runs.
#   windows_package_test.sh SOURCE-DIR WINE VERSION
set -euo pipefail
source=$1 wine=$2 version=$3
zip=$source/build/package/bytequill-cli-$version-win64.zip
"$source/scripts/package" windows > /dev/null
first=$(sha256sum < "$zip")
"$source/scripts/package" windows > /dev/null
[ "$(sha256sum < "$zip")" = "$first" ] || { echo "FAIL: the zip differs between two runs"; exit 1; }

# A second checkout, in another folder and with other file times, packs
# the same bytes.
other=$(mktemp -d)
trap 'rm -rf "$other"' EXIT
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$other")
  find "$other" -exec touch -h -d yesterday {} +
  "$other/scripts/package" windows > /dev/null
  cmp -s "$zip" "$other/build/package/$(basename "$zip")" ||
    { echo "FAIL: another checkout packs another zip"; exit 1; }
fi

listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
folder=bytequill-cli-$version-win64
expected="$folder/LICENSE.txt $folder/README.txt $folder/THIRD-PARTY-NOTICES.txt $folder/bytequill-cli.exe $folder/bytequill.exe "
[ "$listed" = "$expected" ] || { echo "FAIL: the zip holds: $listed"; exit 1; }
# The checksum beside it checks.
(cd "$(dirname "$zip")" && sha256sum -c --quiet SHA256SUMS) || { echo "FAIL: SHA256SUMS"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work" "$other"' EXIT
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
# Plain text with CR LF, for Notepad: the Windows README and the notices
# of what is linked in, with the licences they name.
for text in README.txt THIRD-PARTY-NOTICES.txt LICENSE.txt; do
  file=$work/$folder/$text
  [ "$(grep -c $'\r$' "$file")" = "$(wc -l < "$file")" ] || { echo "FAIL: $text has lines without CR LF"; exit 1; }
done
grep -q '^# ' "$work/$folder/README.txt" && { echo "FAIL: README.txt is Markdown"; exit 1; }
for licence in "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE" "winpthreads" "ZPL-2.1"; do
  grep -q "$licence" "$work/$folder/THIRD-PARTY-NOTICES.txt" ||
    { echo "FAIL: THIRD-PARTY-NOTICES.txt lacks $licence"; exit 1; }
done
# The version resource and the manifest, as Windows reads them.
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
for entry in 'VALUE "ProductName", "bytequill"' "VALUE \"ProductVersion\", \"$version\"" \
  'VALUE "LegalCopyright", "Copyright (C) ' 'activeCodePage' 'longPathAware' 'supportedOS'; do
  [[ $resources == *"$entry"* ]] || { echo "FAIL: the program's resources lack $entry"; exit 1; }
done
# "/?" is the help, as for every Windows program.
help=$(WINEDEBUG=-all "$wine" "$exe" '/?' | tr -d '\r')
[[ $help == "Usage: bytequill-cli "* ]] || { echo "FAIL: /? does not print the help"; exit 1; }

# The window: a program of the GUI subsystem, with only the system's own
# DLLs (the common controls and dialogs among them), its icon, version and
# manifest.
window=$work/$folder/bytequill.exe
headers=$(x86_64-w64-mingw32-objdump -p "$window")
[[ $headers == *"(Windows GUI)"* ]] || { echo "FAIL: bytequill.exe is not a GUI program"; exit 1; }
imports=$(x86_64-w64-mingw32-objdump -p "$window" | sed -n 's/^\tDLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
for dll in $imports; do
  case $dll in
    KERNEL32.DLL | MSVCRT.DLL | ADVAPI32.DLL | SHELL32.DLL | USER32.DLL | GDI32.DLL | COMCTL32.DLL | \
      COMDLG32.DLL) ;;
    *) echo "FAIL: bytequill.exe needs $dll"; exit 1 ;;
  esac
done
resources=$(x86_64-w64-mingw32-windres -i "$window" -O rc)
for entry in 'VALUE "ProductName", "bytequill"' "VALUE \"ProductVersion\", \"$version\"" \
  'VALUE "OriginalFilename", "bytequill.exe"' 'Microsoft.Windows.Common-Controls' 'PerMonitorV2' \
  'activeCodePage' 'longPathAware' 'supportedOS' 'RT_GROUP_ICON'; do
  [[ $resources == *"$entry"* ]] || { echo "FAIL: bytequill.exe's resources lack $entry"; exit 1; }
done
grep -q 'bytequill.exe' "$work/$folder/README.txt" || { echo "FAIL: README.txt does not name bytequill.exe"; exit 1; }
echo "the Windows zip is complete and runs"
