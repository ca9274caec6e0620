#!/usr/bin/env bash
# The full test run, stage by stage, each stage installing what it needs:
#   default   g++ build and tests (with the fuzz targets' replays)
#   clang     clang++ build and tests
#   asan      clang++ with AddressSanitizer and UndefinedBehaviorSanitizer
#   web       the web page (cmake --workflow --preset web)
#   mingw     Windows cross build, its tests under Wine, the .zip (with the page) unpacked and run
#   valgrind  the executables' process tests under valgrind
#   fuzz      each libFuzzer target on its seeds, then FUZZ_SECONDS (60) from them
#   packages  .deb and .tar.gz (with the page): lintian, dpkg -i, run, man -w, dpkg -r
# Without arguments every stage runs; with stage names only those, e.g.
#   bash scripts/check.sh default asan
# A failing stage does not stop the others; the run ends with a table of
# every stage and exits non-zero when one failed. Logs: build/check/<stage>.log
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD
all_stages=(default clang asan web mingw valgrind fuzz packages)
[ $# -gt 0 ] || set -- "${all_stages[@]}"
for stage in "$@"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *) echo "check.sh: unknown stage '$stage' (stages: ${all_stages[*]})"; exit 2 ;;
  esac
done

logs=$root/build/check
mkdir -p "$logs"
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# The Windows steps run in the Wine prefix the mingw preset names.
export WINEPREFIX=$root/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Progress for long steps: `progress LABEL COMMAND...` prints a line every
# 20 seconds while COMMAND runs, and returns its status.
progress() {
  local label=$1 start=$SECONDS pid status
  shift
  "$@" &
  pid=$!
  while ! wait_for "$pid" 20; do
    echo "   ... $label: $((SECONDS - start)) s"
  done
  wait "$pid"
  status=$?
  return "$status"
}
# Whether process PID ends within SECONDS.
wait_for() {
  local pid=$1 i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 1
  done
  ! kill -0 "$pid" 2>/dev/null
}

# Counts of one stage, added up over its ctest runs and single checks.
passed=0
failed=0
skipped=0
# `add_counts FILE STATUS`: the counts of ctest's output in FILE ("N tests
# failed out of M", the skipped ones listed); without that line a failed
# STATUS counts as one failure.
add_counts() {
  local line n m s
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    m=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    s=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$1" || true)
    passed=$((passed + m - n - s))
    failed=$((failed + n))
    skipped=$((skipped + s))
  elif [ "$2" -ne 0 ]; then
    failed=$((failed + 1))
  fi
}
# `counted_ctest ARGS...`: ctest, its results added to the counts.
counted_ctest() {
  local out status
  out=$(mktemp)
  ctest "$@" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  add_counts "$out" "$status"
  rm -f "$out"
  return "$status"
}
# `counted NAME COMMAND...`: one check, counted as one test.
counted() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
    return 1
  fi
}

# configure, build and test one preset, with extra configure arguments after it.
preset_run() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" && cmake --build --preset "$preset" &&
    counted_ctest --preset "$preset"
}

stage_default() { bash scripts/deps.sh default && preset_run default; }
stage_clang() { bash scripts/deps.sh clang && preset_run clang; }
stage_asan() { bash scripts/deps.sh asan && preset_run asan; }

stage_web() {
  bash scripts/deps.sh web || return 1
  local out status
  out=$(mktemp)
  cmake --workflow --preset web 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  add_counts "$out" "$status"
  rm -f "$out"
  return "$status"
}

stage_mingw() {
  bash scripts/deps.sh mingw || return 1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix in build/wine (a minute or two on a new machine)"
    mkdir -p "$WINEPREFIX"
    progress "creating the Wine prefix" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || return 1
  fi
  # One Wine server for the whole stage rather than one started for every test.
  /usr/lib/wine/wineserver -p30 >/dev/null 2>&1
  preset_run mingw || return 1
  cpack --preset mingw || return 1
  counted "windows zip" bash packaging/check_zip.sh build/mingw
}

stage_valgrind() {
  bash scripts/deps.sh valgrind || return 1
  # The default stage's build, made here when this stage runs alone.
  if [ ! -f build/default/build.ninja ]; then cmake --preset default || return 1; fi
  cmake --build --preset default || return 1
  TOOL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect" \
    counted_ctest --test-dir build/default -R 'Process|Faults|Samples' --output-on-failure
}

stage_fuzz() {
  bash scripts/deps.sh fuzz || return 1
  preset_run fuzz || return 1
  local seconds=${FUZZ_SECONDS:-60} target status=0
  for target in fuzz_d88_reader fuzz_xdf_volume fuzz_xdf_file fuzz_arguments; do
    counted "$target for ${seconds}s" progress "$target" bash scripts/fuzz.sh --built "$seconds" "$target" ||
      status=1
  done
  return "$status"
}

stage_packages() {
  bash scripts/deps.sh packages || return 1
  preset_run packages || return 1
  rm -f build/packages/*.deb build/packages/*.tar.gz
  cpack --preset packages || return 1
  counted "package check" bash packaging/check_packages.sh build/packages
}

rows=()
overall=0
for stage in "$@"; do
  echo
  echo "===== $stage"
  passed=0
  failed=0
  skipped=0
  start=$SECONDS
  # The stage's output goes to the console and to its log; the counts stay in this shell.
  exec 3>&1 4>&2
  exec > >(tee "$logs/$stage.log") 2>&1
  tee_pid=$!
  "stage_$stage"
  status=$?
  exec 1>&3 2>&4 3>&- 4>&-
  # With its input closed, tee writes out the stage's last lines and ends
  # before the next stage begins.
  wait "$tee_pid"
  elapsed=$((SECONDS - start))
  if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ]; then
    result=passed
  else
    result=FAILED
    overall=1
  fi
  rows+=("$(printf '%-10s %-8s %7s %7s %8s %5dm%02ds' "$stage" "$result" "$passed" "$failed" \
            "$skipped" $((elapsed / 60)) $((elapsed % 60)))")
done

echo
echo "stage      result    passed  failed  skipped    time"
printf '%s\n' "${rows[@]}"
if [ "$overall" -eq 0 ]; then echo "all checks passed"; else echo "some checks FAILED (logs in build/check/)"; fi
exit $overall
