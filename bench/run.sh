#!/usr/bin/env bash
# Whole-run cost of each tool against a durable copy of the same image, and
# the microbenchmarks. Writes on the file system of build/bench.
#   bash bench/run.sh [RUNS]     (default 30 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target brovik tesmar bench_micro bench_whole_run make-bench-images >/dev/null
bin=build/default
work=build/bench
rm -rf "$work"
mkdir -p "$work"
$bin/bench/make-bench-images "$work"

echo "| image | size | tool (median) | durable copy (median) | median ratio | tool time per MB | peak memory |"
echo "|---|---|---|---|---|---|---|"
for image in d88-1.2m d88-1disk d88-64disks; do
  $bin/bench/bench_whole_run "$runs" "brovik $image" "$work/$image.d88" "$work/copy.img" -- \
    $bin/brovik --overwrite -o "$work/out.d88" "$work/$image.d88"
done
for image in xdf-1232 xdf-720k xdf-640k; do
  $bin/bench/bench_whole_run "$runs" "tesmar $image" "$work/$image.xdf" "$work/copy.img" -- \
    $bin/tesmar --overwrite -o "$work/out.xdf" "$work/$image.xdf"
done
echo
$bin/bench/bench_micro --benchmark_min_time=0.2
