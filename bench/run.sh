#!/usr/bin/env bash
# Whole-run cost of each tool against a durable copy of the same image, the
# tool's peak memory, and the microbenchmarks. Writes on the file system of
# build/bench (about 5 GB free are needed for the shared-slot image).
#   bash bench/run.sh [RUNS [SHARED_RUNS]]   (default 30 rounds, 5 of the shared-slot image)
# BENCH_BIN="DIR..." measures the executables of earlier builds kept in each
# DIR (laid out as a build directory: brovik, tesmar, bench/...) side by
# side, in the same rounds, and builds nothing; the first DIR's benchmark
# programs are used. BENCH_WORK=DIR writes there instead of build/bench;
# BENCH_MICRO=no leaves out the microbenchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
shared_runs=${2:-5}

if [ -z "${BENCH_BIN:-}" ]; then
  bash scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target brovik tesmar bench_micro bench_whole_run make-bench-images >/dev/null
fi
read -r -a dirs <<< "${BENCH_BIN:-build/default}"
bin=${dirs[0]}
work=${BENCH_WORK:-build/bench}
rm -rf "$work"
mkdir -p "$work"
$bin/bench/make-bench-images "$work"

# measure ROUNDS IMAGE SOURCE TOOL LABEL OUTPUT: one row per build directory.
measure() {
  local rounds=$1 image=$2 source=$3 tool=$4 label=$5 output=$6
  local contenders=()
  for dir in "${dirs[@]}"; do
    local name=$label
    [ ${#dirs[@]} -gt 1 ] && name="$label ($(basename "$dir"))"
    contenders+=(-- "$name" "$dir/$tool" --overwrite -o "$output" "$image")
  done
  $bin/bench/bench_whole_run "$rounds" "$image" "$source" "$work/copy.img" "${contenders[@]}"
}

echo "| image | size | copied | tool (median) | durable copy (median) | median ratio | tool time per MB | peak memory |"
echo "|---|---|---|---|---|---|---|---|"
for image in d88-1.2m d88-1disk d88-64disks; do
  measure "$runs" "$work/$image.d88" "$work/$image.d88" brovik "brovik $image" "$work/out.d88"
done
for image in xdf-1232 xdf-720k xdf-640k; do
  measure "$runs" "$work/$image.xdf" "$work/$image.xdf" tesmar "tesmar $image" "$work/out.xdf"
done
sync
# Every slot of this image shares one track, so the output is 164 times the
# image: the copy to compare with is one of the output's size, made by a
# first run of the tool. Last, so that writing it back does not slow the others.
shared=$work/d88-shared-slots.d88
$bin/brovik --overwrite -o "$work/shared-reference.d88" "$shared" >/dev/null
measure "$shared_runs" "$shared" "$work/shared-reference.d88" brovik "brovik d88-shared-slots" \
  "$work/out.d88"
rm -f "$work/shared-reference.d88" "$work/out.d88" "$work/copy.img"
sync
[ "${BENCH_MICRO:-yes}" = no ] && exit 0
echo
for dir in "${dirs[@]}"; do
  [ ${#dirs[@]} -gt 1 ] && echo "microbenchmarks of $dir"
  $dir/bench/bench_micro --benchmark_min_time=0.2
done
