#!/bin/bash
# Two lidar rovers on ROS in one hall (worlds/ros_hall.yaml), each driven by its own
# scan_avoider.py, for 3 simulated minutes paced to the wall clock under a private master:
#   bash scripts/ros_hall_demo.sh [OUTPUT]     (default build/scenario_output/ros_hall)
# The launcher's picture of the run lands in OUTPUT (docs/ros_hall_180s.png is one).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/build/scenario_output/ros_hall}"
mkdir -p "$out"
source "$here/build/setup.bash"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export ROS_MASTER_URI="http://localhost:$port" ROS_LOG_DIR="$out/ros_log"
rosmaster --core -p "$port" > "$out/master.log" 2>&1 &
master=$!
avoiders=()
trap 'kill "${avoiders[@]}" 2>/dev/null; kill "$master"; wait' EXIT
until rosparam set /use_sim_time true 2>/dev/null; do sleep 0.2; done
for robot in rover_a rover_b; do
  /usr/bin/python3 "$here/bridge/package/examples/scan_avoider.py" "$robot" Sick_LMS_141 \
    __name:="avoider_$robot" > "$out/avoider_$robot.log" 2>&1 &
  avoiders+=($!)
done
"$here/build/bin/tamrix_launch" "$here/worlds/ros_hall.yaml" --duration 180 --output "$out"
