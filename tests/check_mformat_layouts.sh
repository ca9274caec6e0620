#!/usr/bin/env bash
# The image layouts tesmar reads, made by mtools as the README and tesmar(1)
# tell: each mformat command gives an image of the documented layout (minfo
# agrees), and tesmar corrects the 47526-byte newgame.x copied into it with
# mcopy. Images of a supported size with another layout are refused.
#   check_mformat_layouts.sh TESMAR MAKE-SAMPLES
set -euo pipefail
tesmar=$1
make_samples=$2
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v mformat >/dev/null || ! command -v mcopy >/dev/null || ! command -v minfo >/dev/null; then
  [ -z "${CI:-}" ] || fail "mtools is missing"
  echo "mtools (mformat, mcopy, minfo) not installed: skipped"
  exit 77
fi
export MTOOLS_SKIP_CHECK=1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# The game file with the records the tools expect, and its corrected form,
# taken from the sample image with mtools.
"$make_samples" . >/dev/null
mcopy -n -i wyr-fenmoor.xdf ::NEWGAME.X newgame.x
[ "$(stat -c %s newgame.x)" = 47526 ] || fail "sample newgame.x is $(stat -c %s newgame.x) bytes"
"$tesmar" >/dev/null || fail "tesmar on the sample image"
mcopy -n -i wyr-fenmoor.NEW.xdf ::NEWGAME.X corrected.x
cmp -s newgame.x corrected.x && fail "the sample's correction changed nothing"

# image size | mformat options | bytes per sector, sectors per cluster, reserved sectors,
# FAT copies, sectors per FAT, root entries (as minfo prints them)
layouts=(
  "1261568|-t 77 -h 2 -s 8 -S 3 -c 1 -r 6|1024 1 1 2 2 192"
  "737280|-f 720|512 2 1 2 3 112"
  "655360|-t 80 -h 2 -s 8 -c 2 -r 7|512 2 1 2 2 112"
  # mformat's defaults for this geometry are the same layout
  "655360|-t 80 -h 2 -s 8|512 2 1 2 2 112"
)
layout_of() {
  minfo -i "$1" :: | awk -F': ' '
    /^sector size/ {s=$2+0} /^cluster size/ {c=$2+0} /^reserved \(boot\) sectors/ {r=$2+0}
    /^fats/ {f=$2+0} /^sectors per fat/ {p=$2+0} /^max available root directory slots/ {e=$2+0}
    END {print s, c, r, f, p, e}'
}
for row in "${layouts[@]}"; do
  IFS='|' read -r size options expected <<<"$row"
  rm -f game.xdf game.NEW.xdf back.x
  # shellcheck disable=SC2086
  mformat -C -i game.xdf $options ::
  [ "$(stat -c %s game.xdf)" = "$size" ] || fail "mformat $options made $(stat -c %s game.xdf) bytes"
  [ "$(layout_of game.xdf)" = "$expected" ] || fail "mformat $options: layout $(layout_of game.xdf)"
  mcopy -i game.xdf newgame.x ::NEWGAME.X
  out=$("$tesmar" game.xdf) || fail "tesmar on mformat $options: $out"
  [ "$out" = "completed!" ] || fail "tesmar on mformat $options printed: $out"
  mcopy -n -i game.NEW.xdf ::NEWGAME.X back.x
  cmp -s back.x corrected.x || fail "mformat $options: newgame.x not corrected"
  echo "ok: $size bytes, mformat $options"
done

# Same sizes, other layouts: the file is looked for and read at the wrong
# places, and the status check refuses what it finds there.
# mformat options | tesmar's output
refused=(
  "-t 80 -h 2 -s 9 -c 1|ERROR: status data mismatch!
ERROR: modify status data"
  "-t 80 -h 2 -s 8 -r 14|ERROR: status data mismatch!
ERROR: modify status data"
  "-t 77 -h 2 -s 8 -S 3|can't find 'newgame.x'
ERROR: read disk image 'game.xdf/newgame.x'"
)
for row in "${refused[@]}"; do
  options=${row%%|*}
  expected=${row#*|}
  rm -f game.xdf game.NEW.xdf
  # shellcheck disable=SC2086
  mformat -C -i game.xdf $options ::
  mcopy -i game.xdf newgame.x ::NEWGAME.X
  set +e
  out=$("$tesmar" game.xdf)
  status=$?
  set -e
  [ "$status" = 1 ] || fail "tesmar on mformat $options exited with $status"
  [ "$out" = "$expected" ] || fail "tesmar on mformat $options printed: $out"
  [ ! -e game.NEW.xdf ] || fail "tesmar on mformat $options wrote an output"
  echo "ok: refused, mformat $options"
done
