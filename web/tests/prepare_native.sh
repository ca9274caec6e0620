#!/usr/bin/env bash
# Builds the command-line tools, their sample maker and the page's fixture
# maker for this machine with the host g++, then writes the fixtures.
#   prepare_native.sh SOURCE-DIR WEB-BUILD-DIR
set -euo pipefail
source_dir=$1
build_dir=$2
native=$build_dir/native
fixtures=$build_dir/fixtures

cmake -S "$source_dir/web/tests/native" -B "$native" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$native" --target brovik tesmar make-samples make-web-fixtures

rm -rf "$fixtures"
mkdir -p "$fixtures/samples"
"$native/tools/make-samples" "$fixtures/samples"
"$native/make-web-fixtures" "$fixtures"
