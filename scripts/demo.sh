#!/usr/bin/env bash
# Builds the tools, makes the sample images in a scratch folder (build/demo)
# and runs brovik and tesmar there with no arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build
# The default preset asks for GoogleTest and Google Benchmark; the demo takes
# them only when they are there.
cmake --preset default -DIMAGE_TOOLS_TESTS=AUTO -DIMAGE_TOOLS_BENCH=AUTO >/dev/null
cmake --build --preset default --target brovik tesmar make-samples >/dev/null

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
build/default/make-samples "$demo"
cd "$demo"
echo '$ brovik'
../default/brovik
echo '$ tesmar'
../default/tesmar
echo "corrected copies beside the inputs in $demo:"
ls -1
