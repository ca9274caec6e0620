#!/usr/bin/env bash
# Runs the console tests (windows_console_test.exe) in a console of their
# own, which they share with the programs they start: Wine gives a program
# started from a terminal a console, so a pseudo-terminal (script) stands in
# for a console window here. Their lines go to a file, not to the terminal,
# and are shown after the run.
#   check_console_interrupts.sh WINE TEST-EXE
set -euo pipefail
wine=$1
exe=$2
command -v script >/dev/null || { echo "SKIP: no script (package bsdutils) for a terminal"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Wine now and then ends a program at its start, before its first line:
# only a run that printed nothing at all is made again, up to twice.
for attempt in 1 2 3; do
  status=0
  script -qec "$(printf '%q %q --gtest_color=no >%q 2>&1' "$wine" "$exe" "$scratch/lines")" \
    /dev/null </dev/null >/dev/null || status=$?
  [ ! -s "$scratch/lines" ] && [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] || break
  echo "Wine ended $exe at its start (status $status, no line): running it again"
done
cat "$scratch/lines"
exit "$status"
