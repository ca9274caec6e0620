#!/usr/bin/env bash
# Builds and runs every test: g++ and clang++ builds, the sanitizer run, the
# Windows cross build with its tests under Wine, the executables' process
# tests under valgrind, and each fuzz target for a minute from its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
for preset in default clang asan mingw; do
  echo "== $preset"
  if [ "$preset" = mingw ]; then
    # One Wine server for the whole run, in the prefix the preset names,
    # rather than one started again for every test.
    mkdir -p build/wine
    WINEPREFIX="$PWD/build/wine" /usr/lib/wine/wineserver -p30
  fi
  cmake --workflow --preset "$preset"
done

echo "== valgrind: the executables' process tests"
TOOL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect" \
  ctest --test-dir build/default -R 'Process|Faults|Samples' --output-on-failure -j2

echo "== fuzz"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "all checks passed"
