#!/usr/bin/env bash
# Checks the packages of a build made with `cmake --workflow --preset packages`:
# lintian passes the .deb, whose description names the web page; the .tar.gz
# holds the same install tree but for lintian's overrides, which only the .deb
# carries, and its own README.txt, which begins with the page for players in
# English and Japanese and names only files the .tar.gz holds; both hold the
# page. The .deb installs with dpkg -i, its tools correct the sample images,
# man finds their pages and they name the page where it lies; dpkg -r then
# leaves none of its files behind. Last, configure runs of this source tree:
# packages without the page are refused unless asked for, and a build of the
# page without Emscripten's em++ fails at configure and says why.
# Needs root (or sudo) for dpkg.
#   check_packages.sh BUILD-DIR
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$1
fail() { echo "FAIL: $*"; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
page=share/brovik-tesmar/brovik-tesmar.html

debs=("$build"/*.deb)
tars=("$build"/*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one .deb in $build: ${debs[*]}"
[ ${#tars[@]} -eq 1 ] && [ -f "${tars[0]}" ] || fail "not one .tar.gz in $build: ${tars[*]}"
deb=${debs[0]}
tar=${tars[0]}
package=$(dpkg-deb -f "$deb" Package)

echo "-- lintian $(basename "$deb")"
# lintian warns that it runs as root; the test run is root on CI machines.
lintian --pedantic --info --fail-on error,warning "$deb" 2> >(grep -v 'root privileges' >&2) ||
  fail "lintian"
for field in Depends Section Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail ".deb has no $field"
done
dpkg-deb -f "$deb" Depends | grep -q '^libc6' || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Description | grep -qF "web page /usr/$page" ||
  fail "the .deb's description does not name /usr/$page"

echo "-- $(basename "$tar") against the .deb"
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
tar_files=$(tar tzvf "$tar" | awk '$1 !~ /^d/ {print $6}' | sed 's|^[^/]*/||' | sort)
overrides=share/lintian/overrides/$package
grep -qx "$overrides" <<<"$deb_files" || fail "$overrides missing from the .deb"
deb_files=$(grep -vx "$overrides" <<<"$deb_files")
grep -qx README.txt <<<"$tar_files" || fail "README.txt missing from the .tar.gz"
tar_files=$(grep -vx README.txt <<<"$tar_files")
[ "$deb_files" = "$tar_files" ] || fail "the .tar.gz differs from the .deb: $(diff <(echo "$deb_files") <(echo "$tar_files"))"
grep -qx "$page" <<<"$deb_files" || fail "$page missing from the packages"

echo "-- README.txt of the .tar.gz"
readme=$(tar xzf "$tar" --wildcards -O '*/README.txt')
# The first section, before the tools, is for players: the page, in English and then Japanese.
headings=$(grep -B1 -E '^-{4,}$' <<<"$readme" | grep -vE '^(-+|--)$')
[ "$(head -n 3 <<<"$headings" | tr '\n' '|')" = "For players|プレイヤーの方へ|The command-line tools|" ] ||
  fail "README.txt's sections: $(tr '\n' '|' <<<"$headings")"
players=$(sed -n '/^For players$/,/^The command-line tools$/p' <<<"$readme")
[ "$(grep -cxF "    $page" <<<"$players")" = 2 ] || fail "README.txt's players sections do not name $page"
# Every file named is one of the .tar.gz's.
for named in $(grep -oE '\b(bin|share)/[A-Za-z0-9_./-]*[A-Za-z0-9_/]' <<<"$readme" | sort -u); do
  grep -q "^${named%/}\(/\|$\)" <<<"$tar_files" || fail "README.txt names $named, which the .tar.gz lacks"
done

echo "-- dpkg -i, run, dpkg -r"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  fail "$package is installed on this machine already; remove it before the test"
fi
scratch=$(mktemp -d)
installed=no
cleanup() {
  [ "$installed" = no ] || "${sudo[@]}" dpkg -r "$package" >/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Slim Debian images exclude manual pages and documents from every install;
# the check is about this package's files, so they are let in here.
"${sudo[@]}" dpkg -i --path-include='/usr/share/man/man1/*' \
  --path-include="/usr/share/doc/$package/*" "$deb" >/dev/null
installed=yes
files=$(dpkg -L "$package")
for path in /usr/bin/brovik /usr/bin/tesmar /usr/share/man/man1/brovik.1.gz \
            /usr/share/man/man1/tesmar.1.gz "/usr/share/doc/$package/copyright" \
            "/usr/share/doc/$package/changelog.gz"; do
  grep -qx "$path" <<<"$files" || fail "dpkg -L does not list $path"
done
"$build/make-samples" "$scratch" >/dev/null
for tool in brovik tesmar; do
  out=$(cd "$scratch" && "/usr/bin/$tool") || fail "installed $tool: $out"
  [ "$out" = "completed!" ] || fail "installed $tool printed: $out"
done
[ -f "$scratch/wyr-newworld.NEW.d88" ] && [ -f "$scratch/wyr-fenmoor.NEW.xdf" ] || fail "no corrected copies"
for tool in brovik tesmar; do
  [ "$(man -w "$tool")" = "/usr/share/man/man1/$tool.1.gz" ] || fail "man -w $tool: $(man -w "$tool" 2>&1)"
  MANWIDTH=200 man "$tool" 2>/dev/null | grep -qF "/usr/$page" || fail "man $tool does not name /usr/$page"
done
grep -qx "/usr/$page" <<<"$files" || fail "dpkg -L does not list /usr/$page"
head -c 512 "/usr/$page" | grep -qi '<!doctype html>' || fail "/usr/$page is no web page"
"${sudo[@]}" dpkg -r "$package" >/dev/null
installed=no
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' && fail "$package still installed"
while IFS= read -r path; do
  # Shared folders such as /usr/bin stay; the package's own files go.
  if [ -d "$path" ]; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path left after dpkg -r"; fi
done <<<"$files"
[ ! -d "/usr/share/doc/$package" ] || fail "/usr/share/doc/$package left after dpkg -r"

echo "-- configure without the page"
# One scratch build, configured again for each case; a configure that fails must say why and
# name the ways out.
configure() {
  cmake -S "$here/.." -B "$scratch/configure" -G Ninja -DIMAGE_TOOLS_TESTS=OFF \
    -DIMAGE_TOOLS_BENCH=OFF "$@" >"$scratch/configure.log" 2>&1
}
expect_message() {
  tr -s ' \n' ' ' <"$scratch/configure.log" | grep -qF -e "$1" ||
    fail "no '$1' in: $(cat "$scratch/configure.log")"
}
configure -DIMAGE_TOOLS_WEB_PAGE= || fail "a plain configure failed: $(cat "$scratch/configure.log")"
! (cd "$scratch/configure" && cpack -G TGZ) >"$scratch/configure.log" 2>&1 ||
  fail "cpack made packages without the page and without IMAGE_TOOLS_WEB_PAGE=OFF"
expect_message "The packages would lack the web page"
configure -DIMAGE_TOOLS_WEB_PAGE=OFF || fail "configure with IMAGE_TOOLS_WEB_PAGE=OFF failed"
! grep -q brovik-tesmar.html "$scratch/configure/package-tgz-only/README.txt" ||
  fail "README.txt names the page left out"
! grep -q brovik-tesmar.html "$scratch/configure/CPackConfig.cmake" ||
  fail "the description names the page left out"
# em++ named where there is none, then looked for as on a machine without it (neither on the PATH
# nor in the system's folders; the compiler found before stays in the cache).
! configure -DIMAGE_TOOLS_WEB_PAGE=ON -DIMAGE_TOOLS_EMXX="$scratch/no-emscripten/em++" ||
  fail "configure with a missing em++ went on"
expect_message "The web page cannot be built: Emscripten's compiler em++ is not found at '$scratch/no-emscripten/em++'"
expect_message "-DIMAGE_TOOLS_WEB_PAGE=OFF to make the packages without the page"
! configure -DIMAGE_TOOLS_WEB_PAGE=ON -UIMAGE_TOOLS_EMXX -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF || fail "configure without em++ went on"
expect_message "The web page cannot be built: Emscripten's compiler em++ is not found (-DIMAGE_TOOLS_EMXX=PATH names one)"
expect_message "-DIMAGE_TOOLS_WEB_PAGE=OFF to make the packages without the page"
echo "packages ok"
