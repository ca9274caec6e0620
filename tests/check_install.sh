#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the tree: both tools
# run from bin/, and their manual pages sit in share/man/man1 (gzip'd where
# gzip was found), carry the project's version and render without a warning;
# nothing that only the packages carry is installed.
#   check_install.sh BUILD-DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }

for tool in brovik tesmar; do
  [ -x "$prefix/bin/$tool" ] || fail "bin/$tool missing"
  page="$prefix/share/man/man1/$tool.1.gz"
  [ -f "$page" ] || page="$prefix/share/man/man1/$tool.1"
  [ -f "$page" ] || fail "share/man/man1/$tool.1 missing"
  [ "$page" = "${page%.gz}" ] || gzip -t "$page" || fail "$page is no gzip file"
  set +e
  usage=$("$prefix/bin/$tool" --help)
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$tool --help exited with $status"
  [ "$(printf '%s\n' "$usage" | head -n 1)" = "usage: $tool [options] [DISK-IMG]" ] ||
    fail "$tool --help printed: $usage"
  warnings=$(gzip -dcf "$page" | LC_ALL=C groff -ww -z -man 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $tool.1: $warnings"
  rendered=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  [ -z "$rendered" ] || fail "man -l $tool.1: $rendered"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  grep -q "EXIT STATUS" <<<"$text" || fail "$tool.1 has no EXIT STATUS"
  tail -n 1 <<<"$text" | grep -q "^$tool $version " || fail "$tool.1 footer: $(tail -n 1 <<<"$text")"
done
# Lintian's overrides belong to the .deb alone, the README of the top folder to the .tar.gz.
[ ! -e "$prefix/share/lintian" ] || fail "share/lintian installed: $(find "$prefix/share/lintian")"
[ ! -e "$prefix/README.txt" ] || fail "README.txt installed"
echo "install tree ok"
