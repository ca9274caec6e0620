#!/usr/bin/env bash
# The build gives each layer only the folders below it; an include that
# climbs out of its own folder ("../", in quotes or in angle brackets, as in
# <d88/../xdf/xdf.h>) would pass by that, so none may.
#   check_layers.sh SOURCE-DIR
cd "$1" || exit 2
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\.[/\\]' \
  common d88 xdf dim tools fixtures tests fuzz bench web --include='*.cpp' --include='*.h')
if [ -n "$found" ]; then
  echo "an include against the layers, by a relative path:"
  echo "$found"
  exit 1
fi
