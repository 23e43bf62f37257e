#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test, then the unit tests under
# the sanitizers (scripts/asan.sh); each run ends with CTest's summary.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAMRIX_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
cd "$build"
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (TAMRIX_ASAN=0
# skips them).
if [ "${TAMRIX_ASAN:-1}" != 0 ]; then
  bash "$here/scripts/asan.sh" || status=$((status ? status : 1))
fi
exit "$status"
