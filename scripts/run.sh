#!/usr/bin/env bash
# The main job: builds what it needs (the bridge and the message types), then puts the default
# world's robot on ROS with device_bridge until Ctrl-C. Uses the ROS master at ROS_MASTER_URI (default
# http://localhost:11311) and starts one there when none answers; stops only what it started.
# Extra arguments go to device_bridge (--fast, --name NAME, __ns:=/lab, _world:=FILE, ...).
# TAMRIX_WORLD and TAMRIX_ROBOT pick another world or robot; unset, the built-in default world
# runs. Each run keeps its logs in a folder of its own under build/run/, so two runs side by side
# (with two --name) never read each other's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAMRIX_BUILD_DIR:-$here/build}"
python=/usr/bin/python3

# Only what this job runs: the bridge and the message types its clients use (scripts/test.sh
# builds the rest). The first time takes a few minutes; later, only what changed is rebuilt.
echo "run: building device_bridge and the tamrix_ros message types (the first time takes a few minutes)"
bash "$here/scripts/setup.sh" device_bridge tamrix_ros_generate
set +u
# shellcheck disable=SC1091
source "$build/setup.bash"
set -u
export ROS_MASTER_URI="${ROS_MASTER_URI:-http://localhost:11311}"
logs="$build/run/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$logs"

master_pid=""
bridge_pid=""

# Waits up to $2 tenths of a second for process $1 to end; true if it did.
ended_within() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

stop() {  # pid signal
  kill "-$2" "$1" 2>/dev/null || return 0
  if ! ended_within "$1" 100; then
    echo "run: process $1 ignored SIG$2 for 10 s; killing it" >&2
    kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
}

cleanup() {
  trap - EXIT INT TERM
  # Stop everything even when the terminal or a pipe reading our output is gone.
  trap '' PIPE
  set +e
  # SIGTERM, not SIGINT: a script's background jobs start with SIGINT ignored, and one stopped
  # before it has put its own handler in place would run on. Both end cleanly on SIGTERM.
  if [ -n "$bridge_pid" ]; then
    echo "run: stopping device_bridge"
    stop "$bridge_pid" TERM
  fi
  if [ -n "$master_pid" ]; then
    echo "run: stopping the roscore started for this run"
    stop "$master_pid" TERM
  fi
}
trap cleanup EXIT
trap 'exit 0' INT TERM

master_online() {
  "$python" -c 'import rosgraph, sys; sys.exit(0 if rosgraph.is_master_online() else 1)' \
    2>/dev/null
}

if master_online; then
  echo "run: using the ROS master at $ROS_MASTER_URI"
else
  hostport=${ROS_MASTER_URI#*://}
  hostport=${hostport%%/*}
  host=${hostport%:*}
  port=${hostport##*:}
  case "$host" in
    localhost | 127.* | "$(hostname)" | "$(hostname -f 2>/dev/null || hostname)") ;;
    *)
      echo "run: no ROS master answers at $ROS_MASTER_URI, and it is not on this machine" >&2
      exit 1
      ;;
  esac
  if ! [[ "$port" =~ ^[0-9]+$ ]]; then
    echo "run: ROS_MASTER_URI '$ROS_MASTER_URI' is not of the form http://HOST:PORT" >&2
    exit 1
  fi
  # A full core (master, rosout and its parameters), as users expect from roscore; its own logs
  # go into this run's folder.
  echo "run: starting roscore on port $port (log: $logs/roscore.log)"
  ROS_LOG_DIR="$logs" roscore -p "$port" >"$logs/roscore.log" 2>&1 &
  master_pid=$!
  for _ in $(seq 300); do
    master_online && break
    kill -0 "$master_pid" 2>/dev/null || { echo "run: roscore failed; see $logs/roscore.log" >&2; master_pid=""; exit 1; }
    sleep 0.1
  done
  master_online || { echo "run: roscore did not answer within 30 s" >&2; exit 1; }
fi

bridge_log="$logs/device_bridge.log"
"$build/bin/device_bridge" "$@" > >(tee "$bridge_log") 2>&1 &
bridge_pid=$!

# The bridge prints where its names live once every device is on ROS.
# A big world on a busy machine may take a while: wait as long as it lives, saying so.
base=""
waited=0
while :; do
  # The log may not exist yet (tee makes it): no match, not an error.
  base=$(sed -n 's/.*(names under \(.*\)\/).*/\1/p' "$bridge_log" 2>/dev/null | head -n 1 || true)
  [ -n "$base" ] && break
  kill -0 "$bridge_pid" 2>/dev/null || break
  sleep 0.1
  waited=$((waited + 1))
  if [ $((waited % 300)) -eq 0 ]; then
    echo "run: device_bridge still starting after $((waited / 10)) s (its output: $bridge_log)" >&2
  fi
done
if [ -z "$base" ]; then
  status=0
  wait "$bridge_pid" || status=$?
  bridge_pid=""
  echo "run: device_bridge did not come up (status $status); see $bridge_log" >&2
  exit $((status == 0 ? 1 : status))
fi

services=$(rosservice list 2>/dev/null | grep "^$base/" || true)
# A period every world's step divides: the step's first multiple of at least 64 ms.
step=$(sed -n 's/.*, step \([0-9][0-9]*\) ms,.*/\1/p' "$bridge_log" | head -n 1)
step=${step:-32}
period=$(( (64 + step - 1) / step * step ))
# The sensor to show: a distance sensor (the only kind with get_aperture), else a lidar (found by
# its node type, 10 in the library), else the first sensor there is.
kind=distance
sensor=$(printf '%s\n' "$services" | sed -n 's#/get_aperture$##p' | head -n 1)
if [ -z "$sensor" ]; then
  kind=lidar
  for device in $(printf '%s\n' "$services" | sed -n 's#/get_node_type$##p'); do
    [ -n "$(printf '%s\n' "$services" | grep -Fx "$device/enable")" ] || continue
    if rosservice call "$device/get_node_type" true 2>/dev/null | grep -qx 'value: 10'; then
      sensor=$device
      break
    fi
  done
fi
if [ -z "$sensor" ]; then
  kind=other
  sensor=$(printf '%s\n' "$services" | sed -n 's#/enable$##p' | head -n 1)
fi
echo
echo "The robot offers these services on ROS:"
# One line per device: its namespace, then the leaves.
printf '%s\n' "$services" | awk '{
    slash = match($0, /\/[^\/]*$/); dir = substr($0, 1, slash); leaf = substr($0, slash + 1)
    if (!(dir in leaves)) order[n++] = dir
    leaves[dir] = leaves[dir] " " leaf
  } END { for (i = 0; i < n; i++) printf "  %-16s%s\n", order[i], leaves[order[i]] }'
if [ -n "$sensor" ]; then
  # Command and comment pairs, printed with the comments in one column.
  hints=("rosservice call $sensor/enable $period" "publish readings every $period ms")
  case $kind in
    distance)
      hints+=("rostopic echo $sensor/value" "watch them (sensor_msgs/Range)"
              "rosservice call $sensor/get_max_value true" "the largest reading")
      ;;
    lidar)
      hints+=("rostopic echo --noarr $sensor/laser_scan" "watch them (sensor_msgs/LaserScan)"
              "rostopic echo -n 1 $sensor/laser_scan/ranges" "one scan's ranges (m)")
      ;;
    *)
      hints+=("rostopic list $sensor" "the topics it publishes on"
              "rosservice call $sensor/get_sampling_period true" "its device's period (ms)")
      ;;
  esac
  hints+=("rosservice call $sensor/enable 0" "stop publishing")
  width=0
  for ((i = 0; i < ${#hints[@]}; i += 2)); do
    (( ${#hints[i]} > width )) && width=${#hints[i]}
  done
  echo
  echo "Try it in another shell (first: source $build/setup.bash):"
  for ((i = 0; i < ${#hints[@]}; i += 2)); do
    printf '  %-*s  # %s\n' "$width" "${hints[i]}" "${hints[i + 1]}"
  done
fi
echo
cat <<EOF
Drive it, and watch where it believes it is and where it really is:
  rostopic pub -r 10 $base/cmd_vel geometry_msgs/Twist '{linear: {x: 0.05}, angular: {z: 0.5}}'
  rostopic echo $base/odom/pose/pose/position
  rostopic echo $base/ground_truth/pose/pose/position
EOF
echo
echo "Ctrl-C stops the bridge$([ -n "$master_pid" ] && echo " and the roscore started here")."

status=0
wait "$bridge_pid" || status=$?
bridge_pid=""
exit "$status"
