#!/usr/bin/env bash
# Checks the packages of a build made with `cmake --workflow --preset packages`:
# lintian passes the .deb; the .tar.gz holds the same install tree but for
# lintian's overrides, which only the .deb carries; both hold the web page
# when one is given, and neither does otherwise; the .deb installs with
# dpkg -i, its tools correct the sample images, man finds their pages and
# they name the page where it lies; dpkg -r then leaves none of its files
# behind. Needs root (or sudo) for dpkg.
#   check_packages.sh BUILD-DIR [WEB-PAGE-EXPECTED: yes|no]
set -euo pipefail
build=$1
web=${2:-no}
fail() { echo "FAIL: $*"; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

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

echo "-- $(basename "$tar") against the .deb"
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
tar_files=$(tar tzvf "$tar" | awk '$1 !~ /^d/ {print $6}' | sed 's|^[^/]*/||' | sort)
overrides=share/lintian/overrides/$package
grep -qx "$overrides" <<<"$deb_files" || fail "$overrides missing from the .deb"
deb_files=$(grep -vx "$overrides" <<<"$deb_files")
[ "$deb_files" = "$tar_files" ] || fail "the .tar.gz differs from the .deb: $(diff <(echo "$deb_files") <(echo "$tar_files"))"
page=share/brovik-tesmar/brovik-tesmar.html
if [ "$web" = yes ]; then
  grep -qx "$page" <<<"$deb_files" || fail "$page missing from the packages"
else
  ! grep -qx "$page" <<<"$deb_files" || fail "$page in the packages, though none was given"
fi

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
if [ "$web" = yes ]; then
  grep -qx "/usr/$page" <<<"$files" || fail "dpkg -L does not list /usr/$page"
  head -c 512 "/usr/$page" | grep -qi '<!doctype html>' || fail "/usr/$page is no web page"
fi
"${sudo[@]}" dpkg -r "$package" >/dev/null
installed=no
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' && fail "$package still installed"
while IFS= read -r path; do
  # Shared folders such as /usr/bin stay; the package's own files go.
  if [ -d "$path" ]; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path left after dpkg -r"; fi
done <<<"$files"
[ ! -d "/usr/share/doc/$package" ] || fail "/usr/share/doc/$package left after dpkg -r"
echo "packages ok"
