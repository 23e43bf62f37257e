#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test; ends with CTest's summary.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAMRIX_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
