"""Scenario: the ROS-side scan avoider (package example) drives the lidar rover of
worlds/lidar_lms141.yaml through the bridge at ten times real time with simulated time, for three
simulated minutes. Judged on what happened: the robot went somewhere, touched nothing, and its
odometry agrees with the ground truth within the bound below; the trajectory picture is left in
SCENARIO_OUTPUT.

Not --fast: there the bridge runs hundreds of times faster than the wall clock, a Python
client's answer to a scan arrives a good part of a simulated second later, the command timeout
(0.5 s) stops the wheels until the next answer, and how far the robot gets depends on how fast
the world runs against the client. At ten times real time an answer may take 50 ms of wall
time; 1 m is what a working avoider covers even on a loaded machine.

Why the bound is 1 cm: the engine moves the body from the same wheel turning the odometry
integrates, with the same effective track. The avoider either drives straight or turns on the
spot, where the engine's stepping along the start-of-step heading and the odometry's
mid-step heading agree exactly; on a curve they would differ by at most v dt (1.8 cm at
0.55 m/s), but the robot only curves for the one step in which a command changes. What is left
is Box2D's single precision, about 1e-6 m per step at 10 m from the origin, under 6 mm over the
5,600 steps even if it never cancelled. A contact would break the agreement (the wheels turn,
the body is held), so the run must have none.

Environment (set by CTest): DEVICE_BRIDGE, AVOIDER, PROJECT_WORLDS, TAMRIX_TRAJECTORY_TOOL,
SCENARIO_OUTPUT, PYTHONPATH, ROS_PACKAGE_PATH.
"""

import math
import os
import signal
import subprocess
import sys
import threading
import unittest

from ros_peer import WAIT, RosMaster, run, wait_until
from bridge_fixture import BRIDGE, Bridge

AVOIDER = os.environ.get("AVOIDER", "")
WORLD = os.path.join(os.environ.get("PROJECT_WORLDS", ""), "lidar_lms141.yaml")
PICTURE_TOOL = os.environ.get("TAMRIX_TRAJECTORY_TOOL", "")
OUTPUT = os.environ.get("SCENARIO_OUTPUT", "/tmp/scan_avoider")
SIMULATED = 180.0
BOUND = 0.01


class Pairs:
    """Odometry and ground truth poses by stamp, the odometry turned into the world frame."""

    def __init__(self, rospy, start):
        from nav_msgs.msg import Odometry
        self.start = start
        self.odom, self.truth = {}, {}
        self.lock = threading.Lock()
        self.subs = [rospy.Subscriber("/lidar_rover/odom", Odometry, self.on_odom, queue_size=50),
                     rospy.Subscriber("/lidar_rover/ground_truth", Odometry, self.on_truth,
                                      queue_size=50)]

    def on_odom(self, m):
        x0, y0, th0 = self.start
        p = m.pose.pose.position
        c, s = math.cos(th0), math.sin(th0)
        with self.lock:
            self.odom[m.header.stamp.to_nsec()] = (x0 + c * p.x - s * p.y, y0 + s * p.x + c * p.y)

    def on_truth(self, m):
        p = m.pose.pose.position
        with self.lock:
            self.truth[m.header.stamp.to_nsec()] = (p.x, p.y)

    def matched(self):
        with self.lock:
            return [(t, self.odom[t], self.truth[t]) for t in sorted(self.odom.keys() & self.truth)]

    def close(self):
        for s in self.subs:
            s.unregister()


class ScanAvoiderScenario(unittest.TestCase):
    def test_three_minutes_of_avoiding_with_odometry_against_ground_truth(self):
        if not os.access(BRIDGE, os.X_OK):
            self.skipTest("DEVICE_BRIDGE not built")
        os.makedirs(OUTPUT, exist_ok=True)
        csv = os.path.join(OUTPUT, "scan_avoider.csv")
        with RosMaster():
            run(["rosparam", "set", "/use_sim_time", "true"])
            import rospy
            rospy.init_node("scan_avoider_scenario", anonymous=True, disable_signals=True)
            pairs = Pairs(rospy, (0.0, 0.0, 0.3))  # the rover's start pose in the world file
            # The avoider first: it waits for the bridge, which starts stepping at once and
            # runs far ahead of the wall clock, so the three minutes count from the moment the
            # robot is seen moving.
            avoider = subprocess.Popen([sys.executable, AVOIDER, "lidar_rover", "Sick_LMS_141"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            env = dict(os.environ, TAMRIX_WORLD=WORLD, TAMRIX_DURATION="3600",
                       TAMRIX_TRAJECTORY=csv)
            env.pop("TAMRIX_ROBOT", None)
            # Bounded, so that the Python client keeps up: unbounded, how far the robot gets
            # depends on how fast the world runs against the client's answers.
            bridge = Bridge("--speed", "10", env=env)
            try:
                self.assertTrue(wait_until(lambda: any(
                    math.dist(g, (0.0, 0.0)) > 0.05 for g in list(pairs.truth.values())),
                    timeout=60), "the robot never moved: " + bridge.stderr())
                begin = rospy.get_rostime().to_sec()
                self.assertTrue(wait_until(
                    lambda: rospy.get_rostime().to_sec() > begin + SIMULATED, timeout=120))
                self.assertIsNone(bridge.proc.poll(), bridge.stderr())
                self.assertEqual(bridge.stop(), 0)
            finally:
                bridge.stop(signal.SIGKILL)
                avoider.terminate()
                avoided = avoider.communicate(timeout=WAIT)[0]
                pairs.close()
                rospy.signal_shutdown("done")
        self.assertIn("simulated time on /clock", bridge.stdout())


        poses, contacts = [], 0
        with open(csv) as f:
            for line in f.read().splitlines()[1:]:
                kind, t, x, y, *_ = line.split(",")
                if kind == "pose":
                    poses.append((float(t), float(x), float(y)))
                else:
                    contacts += 1
        poses = [p for p in poses if p[0] >= begin - 1.0]
        self.assertGreater(poses[-1][0] - poses[0][0], SIMULATED)
        path = sum(math.dist(a[1:], b[1:]) for a, b in zip(poses, poses[1:]))
        reach = max(math.dist(p[1:], poses[0][1:]) for p in poses)
        print("\nscan avoider: %.1f m driven, %.1f m from the start at most, %d contacts"
              % (path, reach, contacts), file=sys.stderr)
        self.assertGreater(path, 1.0, "the robot hardly moved; avoider said:\n" + avoided)
        self.assertEqual(contacts, 0)

        matched = pairs.matched()
        self.assertGreater(len(matched), 100)
        worst = max(math.dist(o, g) for _, o, g in matched)
        print("odometry against ground truth: %d matched steps, %.2e m apart at worst"
              % (len(matched), worst), file=sys.stderr)
        self.assertLess(worst, BOUND)

        if os.access(PICTURE_TOOL, os.X_OK):
            picture = os.path.join(OUTPUT, "scan_avoider_180s.png")
            drawn = run([PICTURE_TOOL, WORLD, csv, "-o", picture])
            self.assertEqual(drawn.returncode, 0, drawn.stderr)
            self.assertGreater(os.path.getsize(picture), 1000)


if __name__ == "__main__":
    unittest.main()
