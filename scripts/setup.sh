#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and builds everything into
# build/. Safe to run again: it installs only what is missing and rebuilds only what changed.
# With targets as arguments (scripts/run.sh: device_bridge and the message types) it builds only
# those, and skips what only the tests use (chromium, node and the browser tests' npm packages).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAMRIX_BUILD_DIR:-$here/build}"

packages=(build-essential cmake pkg-config ros-core-dev libbox2d-dev libyaml-cpp-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
          libfreetype-dev fonts-dejavu-core
          libjpeg62-turbo-dev
          libboost-dev
          libnav-msgs-dev libtf2-msgs-dev python3-tf2-ros python3-nav-msgs
          python3-std-srvs
          liburdfdom-tools
          ccache)
targets=("$@")
# The browser tests' browser; it takes a while to install, and the main job does without it.
[ ${#targets[@]} -gt 0 ] || packages+=(chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# Node runs the browser tests; any node of version 18 or later will do (Debian's, if none is there).
if [ ${#targets[@]} -eq 0 ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
# rviz and a virtual display, only for docs/rviz_screenshot.sh; heavy, so on request.
if [ "${TAMRIX_WITH_RVIZ:-0}" = 1 ]; then
  for p in rviz xvfb python3-pil; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi

# The browser tests' npm packages, exactly as locked; puppeteer-core drives the chromium above
# and downloads no browser of its own.
browser_tests="$here/tamrix/test/browser"
if [ ${#targets[@]} -eq 0 ] &&
   ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.setup-stamp"; then
  echo "setup: installing the browser tests' npm packages"
  (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$browser_tests/package-lock.json" "$browser_tests/node_modules/.setup-stamp"
fi

if [ ${#targets[@]} -gt 0 ]; then
  echo "setup: configuring and building ${targets[*]} in $build"
else
  echo "setup: configuring and building everything in $build"
fi
# ccache keeps rebuilds short, also in another clone of the tree: paths are hashed relative to it.
export CCACHE_BASEDIR="$here"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build" -j "$(nproc)"
fi
