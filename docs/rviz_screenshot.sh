#!/usr/bin/env bash
# Takes docs/rviz_every_device.png: the showcase world's rover in rviz as robot.launch shows it
# (robot model, map, sensors), on a virtual display, against a private roscore. Needs Debian's
# rviz and xvfb (apt-get install rviz xvfb) and python3-pil, and a build (scripts/setup.sh).
#   bash docs/rviz_screenshot.sh [OUTPUT.png [WORLD ROBOT]]
#   bash docs/rviz_screenshot.sh docs/rviz_lidar.png worlds/lidar_lms141.yaml lidar_rover
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$here/docs/rviz_every_device.png}
world=${2:-worlds/every_device.yaml}
robot=${3:-rover}
set +u
# shellcheck disable=SC1091
source "$here/build/setup.bash"
set -u
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
display=:$((90 + RANDOM % 9))
export ROS_MASTER_URI=http://localhost:$port ROS_LOG_DIR=$(mktemp -d) DISPLAY=$display
pids=()
cleanup() { for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 & pids+=($!)
roscore -p "$port" >/dev/null 2>&1 & pids+=($!)
until /usr/bin/python3 -c 'import rosgraph, sys; sys.exit(not rosgraph.is_master_online())'; do sleep 0.2; done
# The rover drives a slow curve so that odometry arrows and the scan show.
(cd "$here" && roslaunch tamrix_bridge robot.launch world:="$world" robot:="$robot" rviz:=true) \
  >/dev/null 2>&1 &
pids+=($!)
until rosservice list 2>/dev/null | grep -q "/$robot/step"; do sleep 0.2; done
rostopic pub -r 10 "/$robot/cmd_vel" geometry_msgs/Twist '{linear: {x: 0.1}, angular: {z: 0.3}}' \
  >/dev/null 2>&1 & pids+=($!)
sleep 12  # rviz starts, the sensors are enabled, the robot moves
/usr/bin/python3 -c "from PIL import ImageGrab; ImageGrab.grab(xdisplay='$display').save('$out')"
echo "wrote $out"
