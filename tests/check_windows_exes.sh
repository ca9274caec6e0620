#!/usr/bin/env bash
# The Windows executables are self-contained: they import no MinGW runtime
# DLL, they carry their manifest, and copied alone into an empty folder they correct the sample images
# there under Wine. In a console window of their own they wait for Enter at
# the end (check_console_window.sh).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$1
wine=$2
fail() { echo "FAIL: $*"; exit 1; }
# Runs a tool under Wine and prints what it printed. Wine now and then ends a
# program at its start, before its first line, with a status of its own (not
# the tools' 0 or 1): only such a run is made again, up to twice.
run_tool() {
  local out status attempt
  for attempt in 1 2 3; do
    status=0
    out=$("$wine" "$@") || status=$?
    [ -z "$out" ] && [ "$status" -ne 0 ] && [ "$status" -ne 1 ] && [ "$attempt" -lt 3 ] || break
    echo "Wine ended $1 at its start (status $status, no line): running it again" >&2
  done
  printf '%s' "$out"
  return "$status"
}

for exe in brovik tesmar; do
  imports=$(x86_64-w64-mingw32-objdump -p "$build/$exe.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    case "$dll" in
      kernel32.dll|msvcrt.dll|shell32.dll|user32.dll|advapi32.dll) ;;
      *) fail "$exe.exe needs $dll" ;;
    esac
  done
  # Its manifest declares it aware of long paths, so that Windows hands
  # them over whole where long paths are enabled.
  grep -q '<ws2:longPathAware>true</ws2:longPathAware>' "$build/$exe.exe" ||
    fail "$exe.exe declares no long-path awareness"
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$build/brovik.exe" "$build/tesmar.exe" "$folder/"
"$wine" "$build/make-samples.exe" "Z:$folder" >/dev/null
cd "$folder"
for exe in brovik tesmar; do
  out=$(run_tool "./$exe.exe")
  [ "$out" = "completed!" ] || fail "$exe.exe printed: $out"
done
ls wyr-newworld.NEW.d88 wyr-fenmoor.NEW.xdf >/dev/null || fail "no corrected copies"
bash "$here/check_console_window.sh" "$wine" "$folder"
echo "windows executables ok"
