"""Two bridges in one shared world: tamrix_launch runs test/worlds/two_bridges.yaml (robots a and
b driven by device_bridge, c by proximity_avoider), paced, under a private rosmaster with
/use_sim_time true. Robot a's cmd_vel moves a, b's lidar sees it come; one /clock for the
world; pause, step and reset on one bridge act on both robots.

Environment (set by CTest): DEVICE_BRIDGE, TAMRIX_LAUNCH, PROXIMITY_AVOIDER, PYTHONPATH and
ROS_PACKAGE_PATH with the tamrix_ros types and testsupport.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from ros_peer import WAIT, Collector, wait_until
from bridge_fixture import BRIDGE, SimTimeGraph, bridge_env

LAUNCH = os.environ.get("TAMRIX_LAUNCH", "")
AVOIDER = os.environ.get("PROXIMITY_AVOIDER", "")
WORLD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worlds", "two_bridges.yaml")
STEP = 32  # ms
START = {"a": (-1.0, 1.0), "b": (1.0, 1.0)}


def ms(stamp):
    return stamp.to_nsec() // 1000000


class SharedWorldTest(unittest.TestCase):
    """One world for the class; the tests run in their numbered order, each from the state the
    one before left."""

    @classmethod
    def setUpClass(cls):
        for program in (BRIDGE, LAUNCH, AVOIDER):
            if not os.access(program, os.X_OK):
                raise unittest.SkipTest("not built: %r" % program)
        # This node stays on the wall clock: its waits must not stand still with the world.
        cls.graph = SimTimeGraph("shared_world_test", node_on_sim_time=False)
        import rospy
        from geometry_msgs.msg import Twist
        from nav_msgs.msg import Odometry
        from rosgraph_msgs.msg import Clock
        from sensor_msgs.msg import LaserScan
        from std_srvs.srv import Trigger
        from tamrix_ros import srv
        cls.rospy, cls.srv, cls.Trigger = rospy, srv, Trigger
        cls.Odometry, cls.Clock, cls.LaserScan, cls.Twist = Odometry, Clock, LaserScan, Twist
        cls.dir = tempfile.mkdtemp(prefix="shared-world-")
        env = bridge_env()
        env["PATH"] = os.pathsep.join([os.path.dirname(BRIDGE), os.path.dirname(AVOIDER),
                                       env.get("PATH", "")])
        cls.out = open(os.path.join(cls.dir, "out"), "w")
        cls.err = open(os.path.join(cls.dir, "err"), "w")
        cls.launch = subprocess.Popen(
            [LAUNCH, WORLD, "--output", cls.dir, "--no-picture"], stdout=cls.out, stderr=cls.err,
            env=env)
        try:
            for robot in ("a", "b"):
                rospy.wait_for_service("/%s/reset_world" % robot, timeout=WAIT)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.launch.poll() is None:
            cls.launch.send_signal(signal.SIGINT)
        try:
            status = cls.launch.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            cls.launch.kill()
            status = cls.launch.wait()
        cls.out.close()
        cls.err.close()
        with open(os.path.join(cls.dir, "err")) as f:
            errors = f.read()
        cls.graph.close()
        shutil.rmtree(cls.dir, ignore_errors=True)
        assert status == 0, "tamrix_launch exited with %s: %s" % (status, errors)

    def call(self, robot, name, *args):
        cls = self.srv.set_int if name == "step" else self.Trigger
        return self.rospy.ServiceProxy("/%s/%s" % (robot, name), cls)(*args)

    def collect(self, topic, cls):
        c = Collector(self.rospy, topic, cls)
        self.addCleanup(c.close)
        self.assertTrue(wait_until(lambda: c.sub.get_num_connections() > 0),
                        "no connection to " + topic)
        return c

    def stands_still(self, collectors, seconds=1.0):
        counts = [c.count() for c in collectors]
        time.sleep(seconds)
        self.assertEqual([c.count() for c in collectors], counts)

    def test_1_a_drives_toward_b_and_b_sees_it_on_one_clock(self):
        import rosgraph
        publishers = dict(rosgraph.Master("/shared_world_test").getSystemState()[0])
        self.assertEqual(len(publishers.get("/clock", [])), 1, publishers.get("/clock"))

        clock = self.collect("/clock", self.Clock)
        odom = {r: self.collect("/%s/odom" % r, self.Odometry) for r in "ab"}
        truth_b = self.collect("/b/ground_truth", self.Odometry)
        enable = self.rospy.ServiceProxy("/b/lidar/enable", self.srv.set_int)
        self.assertTrue(enable(STEP).success)
        scan = self.collect("/b/lidar/laser_scan", self.LaserScan)
        self.assertTrue(wait_until(lambda: scan.count() > 0))
        middle = lambda: scan.messages[-1].ranges[len(scan.messages[-1].ranges) // 2]
        # From b's lidar (0.15 m ahead of b) to a's front face: 2 - 0.15 - 0.15.
        self.assertAlmostEqual(middle(), 1.7, delta=0.01)

        cmd = self.rospy.Publisher("/a/cmd_vel", self.Twist, queue_size=1)
        self.addCleanup(cmd.unregister)
        self.assertTrue(wait_until(lambda: cmd.get_num_connections() > 0))
        twist = self.Twist()
        twist.linear.x = 0.3
        deadline = time.time() + WAIT
        while middle() > 1.3 and time.time() < deadline:
            cmd.publish(twist)
            time.sleep(0.1)
        cmd.publish(self.Twist())
        self.assertLessEqual(middle(), 1.3, "b's lidar never saw a come")
        a_x = odom["a"].messages[-1].pose.pose.position.x
        self.assertGreater(a_x, 0.35)
        # b's lidar and a's odometry agree on how far a came.
        self.assertAlmostEqual(1.7 - middle(), a_x, delta=0.05)
        self.assertAlmostEqual(truth_b.messages[-1].pose.pose.position.x, START["b"][0], places=3)

        # One clock, never going back; both robots stamp each step with its time.
        times = [ms(m.clock) for m in clock.messages]
        self.assertGreater(len(times), 30)
        self.assertEqual(times, sorted(times))
        stamps = {r: [ms(m.header.stamp) for m in odom[r].messages] for r in "ab"}
        for r in "ab":
            self.assertTrue(all(t % STEP == 0 for t in stamps[r]), stamps[r])
            self.assertTrue(all(x < y for x, y in zip(stamps[r], stamps[r][1:])), stamps[r])
        low = max(stamps["a"][0], stamps["b"][0])
        high = min(stamps["a"][-1], stamps["b"][-1])
        window = {r: [t for t in stamps[r] if low <= t <= high] for r in "ab"}
        self.assertGreater(len(window["a"]), 30)
        self.assertEqual(window["a"], window["b"])
        self.assertTrue(set(window["a"]) <= set(times) | {t + STEP for t in times})

    def test_2_pause_on_a_stops_b_and_step_on_a_advances_both(self):
        clock = self.collect("/clock", self.Clock)
        odom = {r: self.collect("/%s/odom" % r, self.Odometry) for r in "ab"}
        self.assertTrue(wait_until(lambda: odom["b"].count() > 0))
        self.assertTrue(self.call("a", "pause").success)
        time.sleep(0.5)  # what was on its way arrives
        self.stands_still([clock, odom["a"], odom["b"]])
        # b knows: the world is paused.
        self.assertIn("already paused", self.call("b", "pause").message)

        before = {r: ms(odom[r].messages[-1].header.stamp) for r in "ab"}
        self.assertEqual(before["a"], before["b"])
        counts = {r: odom[r].count() for r in "ab"}
        self.assertTrue(self.call("a", "step", 10).success)
        until = before["a"] + 10 * STEP
        # /clock comes on a connection of its own and may arrive after both odometries.
        self.assertTrue(wait_until(lambda: all(
            ms(odom[r].messages[-1].header.stamp) == until for r in "ab") and
            ms(clock.messages[-1].clock) == until),
            {r: ms(odom[r].messages[-1].header.stamp) for r in "ab"})
        self.stands_still([clock, odom["a"], odom["b"]], 0.5)
        for r in "ab":
            self.assertEqual(odom[r].count() - counts[r], 10, r)
        self.assertEqual(ms(clock.messages[-1].clock), until)
        # Steps on b count the same.
        self.assertTrue(self.call("b", "step", 3).success)
        self.assertTrue(wait_until(lambda: all(
            ms(odom[r].messages[-1].header.stamp) == until + 3 * STEP for r in "ab")))

    def test_3_reset_from_b_puts_both_back_and_resume_from_b_runs_both(self):
        truth = {r: self.collect("/%s/ground_truth" % r, self.Odometry) for r in "ab"}
        odom_a = self.collect("/a/odom", self.Odometry)
        # a stands where test 1 drove it; the world is still paused.
        self.assertTrue(self.call("a", "step", 1).success)
        self.assertTrue(wait_until(lambda: truth["a"].count() > 0 and odom_a.count() > 0))
        self.assertGreater(truth["a"].messages[-1].pose.pose.position.x, START["a"][0] + 0.3)

        answer = self.call("b", "reset_world")
        self.assertTrue(answer.success, answer.message)
        counts = {r: truth[r].count() for r in "ab"}
        self.assertTrue(self.call("a", "step", 2).success)
        self.assertTrue(wait_until(lambda: all(truth[r].count() >= counts[r] + 2 for r in "ab")))
        for r in "ab":
            p = truth[r].messages[-1].pose.pose.position
            self.assertAlmostEqual(p.x, START[r][0], places=3)
            self.assertAlmostEqual(p.y, START[r][1], places=3)
        # a's odometry starts again from its start pose.
        self.assertTrue(wait_until(lambda: odom_a.count() >= 3))
        self.assertAlmostEqual(odom_a.messages[-1].pose.pose.position.x, 0.0, places=3)

        self.assertTrue(self.call("b", "resume").success)
        counts = {r: truth[r].count() for r in "ab"}
        self.assertTrue(wait_until(lambda: all(truth[r].count() > counts[r] + 10 for r in "ab")))


if __name__ == "__main__":
    unittest.main()
