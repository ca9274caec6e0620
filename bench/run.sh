#!/usr/bin/env bash
# Whole-run cost of each tool against a durable copy of the same image, the
# tool's peak memory, and the microbenchmarks. Writes on the file system of
# build/bench (about 5 GB free are needed for the shared-slot image).
#   bash bench/run.sh [RUNS [SHARED_RUNS]]   (default 30 runs of each, 5 of the shared-slot image)
# BENCH_BIN=DIR measures the executables of an earlier build kept in DIR
# (laid out as a build directory: brovik, tesmar, bench/...) and builds
# nothing; BENCH_WORK=DIR writes there instead of build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
shared_runs=${2:-5}

bin=${BENCH_BIN:-build/default}
if [ -z "${BENCH_BIN:-}" ]; then
  bash scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target brovik tesmar bench_micro bench_whole_run make-bench-images >/dev/null
fi

work=${BENCH_WORK:-build/bench}
rm -rf "$work"
mkdir -p "$work"
$bin/bench/make-bench-images "$work"

echo "| image | size | copied | tool (median) | durable copy (median) | median ratio | tool time per MB | peak memory |"
echo "|---|---|---|---|---|---|---|---|"
for image in d88-1.2m d88-1disk d88-64disks; do
  $bin/bench/bench_whole_run "$runs" "brovik $image" "$work/$image.d88" "$work/$image.d88" \
    "$work/copy.img" -- $bin/brovik --overwrite -o "$work/out.d88" "$work/$image.d88"
done
for image in xdf-1232 xdf-720k xdf-640k; do
  $bin/bench/bench_whole_run "$runs" "tesmar $image" "$work/$image.xdf" "$work/$image.xdf" \
    "$work/copy.img" -- $bin/tesmar --overwrite -o "$work/out.xdf" "$work/$image.xdf"
done
sync
# Every slot of this image shares one track, so the output is 164 times the
# image: the copy to compare with is one of the output's size, made by a
# first run of the tool.
shared=$work/d88-shared-slots.d88
$bin/brovik --overwrite -o "$work/shared-reference.d88" "$shared" >/dev/null
$bin/bench/bench_whole_run "$shared_runs" "brovik d88-shared-slots" "$shared" \
  "$work/shared-reference.d88" "$work/copy.img" -- $bin/brovik --overwrite -o "$work/out.d88" "$shared"
rm -f "$work/shared-reference.d88" "$work/out.d88" "$work/copy.img"
sync
echo
$bin/bench/bench_micro --benchmark_min_time=0.2
