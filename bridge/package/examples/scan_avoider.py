#!/usr/bin/python3
"""A ROS-side obstacle avoider: drives a bridge's robot with cmd_vel away from what its lidar
sees.

    rosrun tamrix_bridge scan_avoider.py PREFIX LIDAR [_speed:=0.4] [_turn:=1.2] [_clear:=1.0]

PREFIX is the bridge's prefix ("lidar_rover"), LIDAR the lidar's name segment ("Sick_LMS_141").
Enables the lidar at 64 ms, and for every scan publishes PREFIX/cmd_vel: straight on at
~speed m/s while nothing in the front sector is nearer than ~clear m, else turning on the spot
at ~turn rad/s toward the side with more room, keeping that side until the way is clear (so it
does not dither in a corner).
"""

import math
import sys

import rospy
from geometry_msgs.msg import Twist
from sensor_msgs.msg import LaserScan
from tamrix_ros.srv import set_int

FRONT = math.radians(35)  # half-width of the sector that must be clear to drive on
SIDE = math.radians(90)   # half-width of the sectors compared to choose a turn


class Avoider:
    def __init__(self, prefix, lidar):
        self.speed = rospy.get_param("~speed", 0.4)
        self.turn = rospy.get_param("~turn", 1.2)
        self.clear = rospy.get_param("~clear", 1.0)
        self.turning = 0.0  # the turn in progress: +1 left, -1 right, 0 none
        self.pub = rospy.Publisher(prefix + "/cmd_vel", Twist, queue_size=1)
        rospy.wait_for_service(prefix + "/" + lidar + "/enable", timeout=30)
        rospy.ServiceProxy(prefix + "/" + lidar + "/enable", set_int)(64)
        self.sub = rospy.Subscriber(prefix + "/" + lidar + "/laser_scan", LaserScan, self.on_scan,
                                    queue_size=1)

    def on_scan(self, scan):
        front, left, right = math.inf, math.inf, math.inf
        for i, r in enumerate(scan.ranges):
            if math.isnan(r):
                continue
            a = scan.angle_min + i * scan.angle_increment
            if abs(a) <= FRONT:
                front = min(front, r)
            if 0 < a <= SIDE:
                left = min(left, r)
            elif -SIDE <= a < 0:
                right = min(right, r)
        cmd = Twist()
        if front > self.clear:
            self.turning = 0.0
            cmd.linear.x = self.speed
        else:
            if not self.turning:
                self.turning = 1.0 if left >= right else -1.0
            cmd.angular.z = self.turning * self.turn
        self.pub.publish(cmd)


def main(argv):
    args = rospy.myargv(argv)[1:]
    if len(args) != 2:
        print(__doc__.strip())
        return 0 if args and args[0] in ("-h", "--help") else 2
    rospy.init_node("scan_avoider", anonymous=True)
    Avoider(rospy.resolve_name(args[0]), args[1])
    rospy.spin()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
