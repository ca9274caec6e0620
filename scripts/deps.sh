#!/usr/bin/env bash
# Installs what the named steps need, and only that, when it is missing:
#   bash scripts/deps.sh build              # CMake, Ninja and a C++ compiler
#   bash scripts/deps.sh default valgrind   # what those test stages need
# Stages: build default clang asan mingw valgrind fuzz packages web.
# On Debian it runs apt-get update, then apt-get install -y
# --no-install-recommends for the missing packages (with sudo when not root).
# Without apt-get or dpkg-query it installs nothing: it names the commands
# and files that are missing and fails, or succeeds when all are there.
set -euo pipefail

# Each entry is PACKAGE:PROBE, the probe being the command or file that the
# package brings and the steps use.
build=(cmake:cmake ninja-build:ninja g++:g++)
unit_tests=(libgtest-dev:/usr/include/gtest/gtest.h libbenchmark-dev:/usr/include/benchmark/benchmark.h
            mtools:mformat dosfstools:mkfs.fat groff-base:groff man-db:man strace:strace)
# The web page's build, which the packages carry too.
page=(emscripten:em++ node-acorn:/usr/share/nodejs/acorn)
clang=(clang:clang++ libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.asan-x86_64.a)

stage_packages() {
  case "$1" in
    build) echo "${build[*]}" ;;
    default) echo "${build[*]} ${unit_tests[*]}" ;;
    clang) echo "${build[*]} ${unit_tests[*]} clang:clang++" ;;
    asan) echo "${build[*]} ${unit_tests[*]} ${clang[*]}" ;;
    valgrind) echo "${build[*]} ${unit_tests[*]} valgrind:valgrind" ;;
    fuzz) echo "${build[*]} ${clang[*]}" ;;
    mingw)
      echo "${build[*]} g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix" \
           "googletest:/usr/src/googletest/CMakeLists.txt wine64:/usr/lib/wine/wine64 ${page[*]}" ;;
    packages)
      echo "${build[*]} dpkg-dev:dpkg-shlibdeps lintian:lintian fakeroot:fakeroot" \
           "groff-base:groff man-db:man ${page[*]}" ;;
    web)
      echo "${build[*]} ${page[*]}" \
           "chromium:chromium chromium-driver:chromedriver" \
           "python3-selenium:/usr/lib/python3/dist-packages/selenium" \
           "webkit2gtk-driver:WebKitWebDriver" \
           "libwebkit2gtk-4.1-0:/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser" \
           "xvfb:xvfb-run xauth:xauth firefox-esr:firefox-esr" \
           "python3-websockets:/usr/lib/python3/dist-packages/websockets" \
           "fonts-noto-cjk:/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc" ;;
    *) return 1 ;;
  esac
}

[ $# -gt 0 ] || set -- build
entries=()
for stage in "$@"; do
  list=$(stage_packages "$stage") || {
    echo "deps.sh: unknown stage '$stage' (build default clang asan mingw valgrind fuzz packages web)"
    exit 1
  }
  # shellcheck disable=SC2206
  entries+=($list)
done

present() {
  case "$1" in
    /*) [ -e "$1" ] ;;
    *) PATH="$PATH:/usr/sbin:/sbin" command -v "$1" >/dev/null 2>&1 ;;
  esac
}

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  missing=()
  for entry in "${entries[@]}"; do
    present "${entry#*:}" || missing+=("${entry#*:} (Debian: ${entry%%:*})")
  done
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "deps.sh: no apt-get here; install these yourself:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi

missing=()
for entry in "${entries[@]}"; do
  package=${entry%%:*}
  case " ${missing[*]} " in *" $package "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another installer running at the same time is waited for, not failed on.
wait_lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${wait_lock[@]}" update -q
"${sudo[@]}" apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
