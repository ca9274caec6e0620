#!/usr/bin/env bash
# Checks the Windows .zip of a mingw build: unpacked into an empty folder it
# holds the two programs, the licence and the README (CRLF text), plus the
# web page when one is expected, and both programs correct the sample images
# there under Wine, waiting for Enter only in a console window of their own.
#   check_zip.sh BUILD-DIR [WEB-PAGE-EXPECTED: yes|no]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
web=${2:-no}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
fail() { echo "FAIL: $*"; exit 1; }

zips=("$build"/*-win64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "not one .zip in $build: ${zips[*]}"
zip=$(realpath "${zips[0]}")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && cmake -E tar xf "$zip")
top=("$folder"/*)
[ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || fail "the .zip has no single top folder"
cd "${top[0]}"

expected="LICENSE.txt README.txt brovik.exe tesmar.exe"
[ "$web" = yes ] && expected="LICENSE.txt README.txt brovik-tesmar.html brovik.exe tesmar.exe"
[ "$(ls | sort | tr '\n' ' ')" = "$expected " ] || fail "the .zip holds: $(ls | tr '\n' ' ')"
for text in LICENSE.txt README.txt; do
  lines=$(wc -l <"$text")
  crlf=$(grep -c $'\r$' "$text" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] || fail "$text: $crlf of $lines lines end in CRLF"
done
grep -q "tesmar.exe" README.txt || fail "README.txt does not tell how to run tesmar.exe"
# Players meet the page first, in English and in Japanese.
head -n 8 README.txt | grep -q "brovik-tesmar.html" || fail "README.txt does not begin with the web page"
grep -q "プレイヤーの方へ" README.txt || fail "README.txt has no section for players in Japanese"

"$wine" "$build/make-samples.exe" "Z:$PWD" >/dev/null
for exe in brovik tesmar; do
  out=$("$wine" "./$exe.exe")
  [ "$out" = "completed!" ] || fail "$exe.exe from the .zip printed: $out"
done
[ -f wyr-newworld.NEW.d88 ] && [ -f wyr-fenmoor.NEW.xdf ] || fail "no corrected copies"
bash "$here/../tests/check_console_window.sh" "$wine" "$PWD"
echo "windows zip ok: $(basename "$zip")"
