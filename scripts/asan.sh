#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer in a second build
# dir (build-asan, or TAMRIX_ASAN_BUILD_DIR) and runs them; the first memory error or undefined
# behaviour ends its test with a report. Extra arguments go to ctest (-R ..., -V).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAMRIX_ASAN_BUILD_DIR:-$here/build-asan}"
targets=(tamrix_tests bridge_unit_test testsupport_test tamrix_ros_wire_contract_test
         proximity_avoider_test lidar_avoider_test)
# The CTest names of those binaries' tests.
tests='^(tamrix\.|bridge_unit$|testsupport$|tamrix_ros_wire_contract$|samples\.(Proximity|Lidar)AvoiderTest)'

launcher=()
export CCACHE_BASEDIR="$here"
# The debug information names the build folder; another clone may still reuse the objects.
export CCACHE_NOHASHDIR=1
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                                          -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# -O1 and line tables only: quicker to build than a release build with full debug information,
# and the reports still name file and line.
flags="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "asan: configuring and building the unit tests in $build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=None "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# Leaks that roscpp keeps on purpose until exit are not ours.
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" -R "$tests" "$@"
