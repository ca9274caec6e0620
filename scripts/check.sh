#!/usr/bin/env bash
# Builds and runs every test: g++ and clang++ builds, then the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
for preset in default clang asan; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done
echo "all checks passed"
