#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) from its seed corpus and
# the kept regression inputs, under AddressSanitizer and
# UndefinedBehaviorSanitizer. Fails on any finding; a finding's input is left
# in build/fuzz/findings/ (add it to fuzz/regressions/<target>/).
#   bash scripts/fuzz.sh 600     # a ten-minute campaign per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz/fuzz
out=build/fuzz/fuzz
rm -rf "$out/seeds"
"$out/make-corpus" "$out/seeds"
mkdir -p "$out/findings"

status=0
for target in fuzz_d88_reader fuzz_xdf_volume fuzz_arguments; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  regressions=$(find "fuzz/regressions/$target" -type f ! -name .keep)
  echo "== $target: $(echo "$regressions" | grep -c . || true) regression inputs, then ${seconds}s"
  if [ -n "$regressions" ]; then
    # shellcheck disable=SC2086
    "$out/$target" $regressions >/dev/null 2>"$out/$target.regressions.log" || {
      cat "$out/$target.regressions.log"; status=1; continue; }
  fi
  "$out/$target" "$corpus" "$out/seeds/$target" "fuzz/regressions/$target" \
    -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/findings/$target-" -print_final_stats=1 2>"$out/$target.log" || {
      tail -n 40 "$out/$target.log"; status=1; continue; }
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov:' "$out/$target.log" | tail -n 3
done
exit $status
