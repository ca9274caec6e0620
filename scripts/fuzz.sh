#!/usr/bin/env bash
# Runs fuzz targets for SECONDS each (default 60) from their committed seeds
# (fuzz/seeds/<target>/) and kept findings (fuzz/regressions/<target>/),
# under AddressSanitizer and UndefinedBehaviorSanitizer. Fails on any
# finding; a finding's input is left in build/fuzz/findings/ (add it to
# fuzz/regressions/<target>/, where every build's tests replay it).
#   bash scripts/fuzz.sh                  # every target for a minute
#   bash scripts/fuzz.sh 600 fuzz_arguments
#   bash scripts/fuzz.sh --built 60 ...   # the fuzz preset is built already
# FUZZ_BUILD=DIR takes the targets of another build of the fuzz preset
# (with --built). Each target prints its runs, runs per second and peak
# memory; `taskset -c N bash scripts/fuzz.sh ...` keeps them to one core.
set -euo pipefail
cd "$(dirname "$0")/.."
build=yes
if [ "${1:-}" = --built ]; then
  build=no
  shift
fi
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_d88_reader fuzz_xdf_volume fuzz_xdf_file fuzz_dim fuzz_arguments)

if [ "$build" = yes ]; then
  bash scripts/deps.sh fuzz
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz >/dev/null
fi
out=${FUZZ_BUILD:-build/fuzz}/fuzz
mkdir -p "$out/findings"

status=0
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: $(find "fuzz/seeds/$target" -type f | wc -l) seeds," \
       "$(find "fuzz/regressions/$target" -type f ! -name .keep | wc -l) kept findings, then ${seconds}s"
  # The first folder takes the new inputs; the committed ones are only read.
  "$out/$target" "$corpus" "fuzz/seeds/$target" "fuzz/regressions/$target" \
    -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/findings/$target-" -print_final_stats=1 2>"$out/$target.log" || {
      tail -n 40 "$out/$target.log"; status=1; continue; }
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|cov:' \
    "$out/$target.log" | tail -n 4
done
exit $status
