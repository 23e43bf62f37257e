#!/usr/bin/python3
"""Enables every sensor of one bridge at one sampling period, so that its topics publish.

    rosrun tamrix_bridge enable_sensors.py PREFIX [PERIOD_MS]     (default period: 64)

PREFIX is the bridge's prefix (its node name, "rover" by default), resolved in this node's
namespace. Waits up to 30 s for the bridge's services.
"""

import sys
import time

import rosgraph
import rospy
from tamrix_ros.srv import set_int


def main(argv):
    args = rospy.myargv(argv)[1:]
    if len(args) not in (1, 2) or args[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if args and args[0] in ("-h", "--help") else 2
    try:
        period = int(args[1]) if len(args) > 1 else 64
    except ValueError:
        print("enable_sensors: the period must be a whole number of ms, got %r" % args[1],
              file=sys.stderr)
        return 2
    rospy.init_node("enable_sensors", anonymous=True)
    base = rospy.resolve_name(args[0]) + "/"
    deadline = time.monotonic() + 30.0
    names = []
    while not names and not rospy.is_shutdown():
        master = rosgraph.Master(rospy.get_name())
        names = sorted(s for s, _ in master.getSystemState()[2]
                       if s.startswith(base) and s.endswith("/enable"))
        if not names:
            if time.monotonic() > deadline:
                print("enable_sensors: no sensor services under %s" % base, file=sys.stderr)
                return 1
            time.sleep(0.2)  # wall time: /clock may not run yet
    for name in names:
        ok = rospy.ServiceProxy(name, set_int)(period).success
        print("%s %d: %s" % (name, period, "enabled" if ok else "refused"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
