#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a small project outside this
# tree against it: a controller on tamrix::tamrix, a node on tamrix_ros::tamrix_ros; and checks
# that the installed ROS packages (Python types, msg/srv, launch files, the bridge) are found.
# Usage: test_installed_tree.sh BUILD_DIR OUTSIDE_PROJECT_DIR
set -euo pipefail
build=$1
project=$2
python=${ROS_PYTHON:-/usr/bin/python3}
contract="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tamrix_ros/wire_contract.json"

work=$(mktemp -d "${TMPDIR:-/tmp}/tamrix-installed-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"
  fail "cmake --install"
}
for f in include/tamrix/Robot.hpp include/tamrix/tamrix.h include/tamrix_ros/Float64Stamped.h \
         include/tamrix_ros/set_int.h lib/libtamrix.a lib/cmake/tamrix/tamrixConfig.cmake \
         share/tamrix_ros/cmake/tamrix_rosConfig.cmake share/tamrix_ros/package.xml \
         share/tamrix_ros/msg/Float64Stamped.msg share/tamrix_ros/srv/set_int.srv \
         lib/python3/dist-packages/tamrix_ros/msg/__init__.py \
         share/tamrix_bridge/launch/robot.launch share/tamrix_bridge/package.xml bin/device_bridge; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# Nothing of the build or source tree may be needed by what was installed.
if grep -rlI -e "$build" -e "$(dirname "$contract")" "$prefix/lib/cmake" "$prefix/share" \
   "$prefix/include" >/dev/null 2>&1; then
  fail "installed files name the build or source tree: $(grep -rlI -e "$build" "$prefix" | head -3)"
fi

echo "== the outside project, configured and built against the prefix only"
cmake -S "$project" -B "$work/project" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  fail "configuring the outside project"
}
cmake --build "$work/project" -j 2 >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  fail "building the outside project"
}

echo "== its controller, one simulated second of the built-in world"
out=$(env -u TAMRIX_WORLD -u TAMRIX_ROBOT -u TAMRIX_VIEW TAMRIX_DURATION=1 TAMRIX_PACING=fast \
      "$work/project/my_controller")
echo "$out"
# Turning on the spot for a second at 1 rad/s per wheel changes the heading.
[[ "$out" =~ robot\ rover,\ ([0-9]+)\ steps,\ heading\ (-?[0-9.]+)\ rad ]] || fail "controller output"
[ "${BASH_REMATCH[1]}" -ge 30 ] || fail "the controller took ${BASH_REMATCH[1]} steps in 1 s"
"$python" -c "import sys; sys.exit(abs(float('${BASH_REMATCH[2]}')) < 0.1)" \
  || fail "the robot did not turn"

echo "== its node: the wire strings of the installed headers"
described=$("$work/project/stamped_node" --describe)
echo "$described"
expected=$("$python" - "$contract" <<'EOF'
import json, sys
c = json.load(open(sys.argv[1]))
print("tamrix_ros/Float64Stamped %s 24" % c["messages"]["Float64Stamped"]["md5"])
print("tamrix_ros/set_int %s" % c["services"]["set_int"]["md5"])
EOF
)
[ "$described" = "$expected" ] || fail "expected:
$expected"

echo "== the installed ROS packages, with share/tamrix_ros/setup.bash only"
(
  unset ROS_PACKAGE_PATH PYTHONPATH
  set +u
  # shellcheck disable=SC1091
  source "$prefix/share/tamrix_ros/setup.bash"
  set -u
  [ "$(rospack find tamrix_ros)" = "$prefix/share/tamrix_ros" ] || fail "rospack find tamrix_ros"
  [ "$(rospack find tamrix_bridge)" = "$prefix/share/tamrix_bridge" ] || fail "rospack find tamrix_bridge"
  # Read whole before grep, which would stop reading at the first match.
  shown=$(rosmsg show tamrix_ros/Float64Stamped) && grep -qx 'float64 data' <<<"$shown" \
    || fail "rosmsg show"
  shown=$(rossrv show tamrix_ros/set_int) && grep -qx 'int32 value' <<<"$shown" \
    || fail "rossrv show"
  "$python" -c "
import tamrix_ros.msg, tamrix_ros.srv, sys
sys.exit(not tamrix_ros.msg.__file__.startswith('$prefix/'))" || fail "the Python package"
  shown=$(rosrun tamrix_bridge device_bridge --help) && grep -q '^Usage: ' <<<"$shown" \
    || fail "rosrun tamrix_bridge device_bridge"
  [ -x "$(rospack find tamrix_bridge)/examples/scan_avoider.py" ] || fail "the examples"
)
echo "== ok"
