#!/usr/bin/env bash
# Checks the Windows .zip of a mingw build: unpacked into an empty folder it
# holds the two programs, the web page, the licence and the README (CRLF
# text); the README is UTF-8 with a byte-order mark, begins with the page for
# players, tells how to run the programs from a console in English and in
# Japanese, and names only files the .zip holds; both programs correct the
# sample images there under Wine, waiting for Enter only in a console window
# of their own.
#   check_zip.sh BUILD-DIR
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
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

files="LICENSE.txt README.txt brovik-tesmar.html brovik.exe tesmar.exe"
[ "$(ls | LC_ALL=C sort | tr '\n' ' ')" = "$files " ] || fail "the .zip holds: $(ls | tr '\n' ' ')"
for text in LICENSE.txt README.txt; do
  lines=$(wc -l <"$text")
  crlf=$(grep -c $'\r$' "$text" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] || fail "$text: $crlf of $lines lines end in CRLF"
done
head -c 512 brovik-tesmar.html | grep -qi '<!doctype html>' || fail "brovik-tesmar.html is no web page"

# Notepad on a Japanese Windows takes a text without UTF-8's byte-order mark for Shift_JIS.
[ "$(head -c 3 README.txt | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README.txt does not begin with UTF-8's byte-order mark"
iconv -f UTF-8 -t UTF-8 README.txt >/dev/null || fail "README.txt is not UTF-8"
readme=$(tail -c +4 README.txt | tr -d '\r')
# Players meet the page first, in English and in Japanese; then the console programs, in both.
headings=$(grep -B1 -E '^-{4,}$' <<<"$readme" | grep -vE '^(-+|--)$' | tr '\n' '|')
[[ "$headings" == "For players|プレイヤーの方へ|The console programs|"* ]] ||
  fail "README.txt's sections begin: $headings"
for heading in "Running them from a console window" "Options" "Typical messages" \
               "コンソールプログラム" "コンソールウィンドウから実行する" "オプション" "よく出るメッセージ"; do
  [[ "|$headings" == *"|$heading|"* ]] || fail "README.txt has no section '$heading'"
done
players=$(sed -n '/^For players$/,/^The console programs$/p' <<<"$readme")
[ "$(grep -cxF "    brovik-tesmar.html" <<<"$players")" = 2 ] ||
  fail "README.txt's players sections do not name brovik-tesmar.html"
grep -q "tesmar.exe" <<<"$readme" || fail "README.txt does not tell how to run tesmar.exe"
# Every file it names, and any README, is one of the .zip's.
for named in $(grep -oE '\b[A-Za-z0-9_-]+(\.(txt|html|exe|md|dll))?\b' <<<"$readme" |
                 grep -E '\.(txt|html|exe|md|dll)$|^(README|LICENSE|COPYING)$' | sort -u); do
  [ -e "$named" ] || fail "README.txt names $named, which the .zip lacks"
done

"$wine" "$build/make-samples.exe" "Z:$PWD" >/dev/null
for exe in brovik tesmar; do
  out=$("$wine" "./$exe.exe")
  [ "$out" = "completed!" ] || fail "$exe.exe from the .zip printed: $out"
done
[ -f wyr-newworld.NEW.d88 ] && [ -f wyr-fenmoor.NEW.xdf ] || fail "no corrected copies"
bash "$here/../tests/check_console_window.sh" "$wine" "$PWD"
echo "windows zip ok: $(basename "$zip")"
