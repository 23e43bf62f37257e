"""Control of the run over ROS: the real device_bridge, started paused in worlds/default.yaml
under a private rosmaster with /use_sim_time true, paused, stepped, reset and resumed by rospy.

Environment (set by CTest): DEVICE_BRIDGE, and PYTHONPATH / ROS_PACKAGE_PATH with the tamrix_ros
types and testsupport.
"""

import math
import os
import threading
import time
import unittest

from ros_peer import WAIT, Collector, wait_until
from bridge_fixture import Bridge, SimTimeGraph, bridge_env

DEFAULT_WORLD = os.path.normpath(os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "worlds", "default.yaml"))
STEP = 32    # ms, the world's basic step
START = (-0.25, -0.15)  # the rover's start position


def yaw(q):
    return math.atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z))


class RunControlTest(unittest.TestCase):
    """One bridge for the class; the tests run in their numbered order, each from the state the
    one before left."""

    @classmethod
    def setUpClass(cls):
        # This node stays on the wall clock: its waits must not stand still with the bridge.
        cls.graph = SimTimeGraph("run_control_test", node_on_sim_time=False)
        import rospy
        from geometry_msgs.msg import Twist
        from nav_msgs.msg import Odometry
        from rosgraph_msgs.msg import Clock
        from sensor_msgs.msg import Range
        from std_srvs.srv import Trigger
        from tamrix_ros import srv
        cls.rospy, cls.srv, cls.Trigger = rospy, srv, Trigger
        cls.Odometry, cls.Clock, cls.Range, cls.Twist = Odometry, Clock, Range, Twist
        cls.bridge = Bridge("--paused", env=bridge_env(TAMRIX_WORLD=DEFAULT_WORLD))
        try:
            rospy.wait_for_service("/rover/step", timeout=WAIT)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        status = cls.bridge.stop()
        cls.graph.close()
        assert status == 0, "device_bridge exited with %s: %s" % (status, cls.bridge.stderr())

    def call(self, name, *args):
        cls = self.srv.set_int if name == "step" else self.Trigger
        return self.rospy.ServiceProxy("/rover/" + name, cls)(*args)

    def collect(self, topic, cls):
        c = Collector(self.rospy, topic, cls)
        self.addCleanup(c.close)
        self.assertTrue(wait_until(lambda: c.sub.get_num_connections() > 0),
                        "no connection to " + topic)
        return c

    @staticmethod
    def ms(clock_message):
        return clock_message.clock.to_nsec() // 1000000

    @staticmethod
    def stamped_ms(collector):
        """The stamp of the last message, ms; -1 before any. (The newest always arrives: a
        topic's queue of one drops older messages first.)"""
        return collector.messages[-1].header.stamp.to_nsec() // 1000000 if collector.messages else -1

    def step_and_wait(self, count, *collectors):
        """Steps `count` and waits until the last message of each collector is of the last step."""
        until = self.stamped_ms(collectors[0]) + count * STEP
        self.assertTrue(self.call("step", count).success)
        self.assertTrue(wait_until(lambda: all(self.stamped_ms(c) == until for c in collectors)),
                        "no message of %d ms" % until)

    def stands_still(self, collectors, seconds=1.0):
        """Nothing more arrives on any of `collectors` for `seconds` of wall time, but /clock,
        which a paused bridge keeps sending: only the time it stands at."""
        counts = [c.count() for c in collectors]
        time.sleep(seconds)
        for c, before in zip(collectors, counts):
            if c.sub.data_class is not self.Clock:
                self.assertEqual(c.count(), before, c.sub.name)
                continue
            standing = {self.ms(m) for m in c.messages[max(before - 1, 0):]}
            self.assertLessEqual(len(standing), 1, "the clock moved: %s" % sorted(standing))

    def test_1_paused_from_the_start_then_stepped_reset_resumed_and_paused(self):
        clock = self.collect("/clock", self.Clock)
        truth = self.collect("/rover/ground_truth", self.Odometry)
        odom = self.collect("/rover/odom", self.Odometry)
        enable = self.rospy.ServiceProxy("/rover/ps0/enable", self.srv.set_int)
        self.assertTrue(enable(2 * STEP).success)
        self.addCleanup(enable, 0)
        ps0 = self.collect("/rover/ps0/value", self.Range)

        # Started paused: no step at all, while services answer at once.
        self.stands_still([clock, truth, ps0])
        self.assertLessEqual({self.ms(m) for m in clock.messages}, {0})

        # Exactly 10 steps of time; one ground truth per step; ps0 every other step.
        self.assertTrue(self.call("step", 10).success)
        self.assertTrue(
            wait_until(lambda: clock.messages and self.ms(clock.messages[-1]) == 10 * STEP),
            [self.ms(m) for m in clock.messages])
        self.assertTrue(wait_until(lambda: truth.count() == 10 and ps0.count() == 5))
        self.stands_still([clock, truth, ps0])
        self.assertEqual(max(self.ms(m) for m in clock.messages), 10 * STEP)
        self.assertEqual([m.header.stamp.to_nsec() // 1000000 for m in ps0.messages],
                         [64, 128, 192, 256, 320])
        self.assertEqual(truth.messages[-1].header.stamp.to_nsec() // 1000000, 10 * STEP)
        self.assertAlmostEqual(truth.messages[-1].pose.pose.position.x, START[0], places=6)

        # Driven a little, step by step, then reset: back at the start, odometry at 0, time on.
        cmd = self.rospy.Publisher("/rover/cmd_vel", self.Twist, queue_size=1, latch=True)
        self.addCleanup(cmd.unregister)
        self.assertTrue(wait_until(lambda: cmd.get_num_connections() > 0))
        twist = self.Twist()
        twist.linear.x = 0.1
        cmd.publish(twist)
        moved = lambda: truth.messages[-1].pose.pose.position.x > START[0] + 0.005
        for _ in range(20):
            if moved():
                break
            self.step_and_wait(5, truth, odom)
        self.assertTrue(moved(), "cmd_vel never moved the rover")
        self.assertGreater(odom.messages[-1].pose.pose.position.x, 0.005)
        before = self.stamped_ms(truth)
        self.assertTrue(wait_until(lambda: self.ms(clock.messages[-1]) == before))

        answer = self.call("reset_world")
        self.assertTrue(answer.success)
        self.assertIn("still paused", answer.message)
        self.stands_still([clock, truth])
        self.step_and_wait(1, truth, odom)
        pose = truth.messages[-1].pose.pose
        self.assertAlmostEqual(pose.position.x, START[0], places=6)
        self.assertAlmostEqual(pose.position.y, START[1], places=6)
        self.assertAlmostEqual(yaw(pose.orientation), 0.0, places=6)
        self.assertEqual(odom.messages[-1].pose.pose.position.x, 0.0)
        self.assertEqual(odom.messages[-1].pose.pose.position.y, 0.0)
        self.assertTrue(wait_until(lambda: self.ms(clock.messages[-1]) == before + STEP),
                        "the clock goes on from where it was")
        times = [self.ms(m) for m in clock.messages]
        self.assertEqual(times, sorted(times), "the clock never goes back")

        # Running again, and paused again: the clock stops at the time the answer names.
        self.assertIn("resumed", self.call("resume").message)
        self.assertTrue(wait_until(lambda: self.ms(clock.messages[-1]) >= before + 10 * STEP))
        answer = self.call("pause")
        self.assertTrue(answer.success)
        paused_at = round(float(answer.message.split()[2]) * 1000)
        # What was on its way before the answer arrives; then nothing more.
        self.assertTrue(wait_until(lambda: self.ms(clock.messages[-1]) == paused_at and
                                   self.stamped_ms(truth) == paused_at), answer.message)
        time.sleep(0.3)  # the sensor's message of that step, published just after
        self.stands_still([clock, truth, ps0])
        self.assertEqual(self.ms(clock.messages[-1]), paused_at, answer.message)

    def test_2_hostile_calls_are_answered_and_change_nothing(self):
        self.assertTrue(self.call("pause").success)
        clock = self.collect("/clock", self.Clock)
        for count in (0, -1, -2**31, 2**31 - 1, 100001):
            with self.subTest(count=count):
                self.assertFalse(self.call("step", count).success)
        second = self.call("pause")
        self.assertTrue(second.success)
        self.assertIn("already paused", second.message)
        self.assertTrue(self.call("reset_world").success)
        self.stands_still([clock], 0.5)
        self.assertLessEqual(len({self.ms(m) for m in clock.messages}), 1,
                             "a refused step took none")

        self.assertTrue(self.call("resume").success)
        self.assertIn("already running", self.call("resume").message)
        self.assertFalse(self.call("step", 1).success, "steps only while paused")
        self.assertTrue(self.call("pause").success)
        self.assertTrue(self.call("step", 1).success, "still healthy")

    def test_3_paused_parameter_and_a_long_step_ended_by_sigint(self):
        other = Bridge("--name", "other", "_paused:=true",
                       env=bridge_env(TAMRIX_WORLD=DEFAULT_WORLD))
        try:
            self.rospy.wait_for_service("/other/step", timeout=WAIT)
            truth = self.collect("/other/ground_truth", self.Odometry)
            self.stands_still([truth])
            self.assertEqual(truth.count(), 0, "~paused true starts paused")

            # A paced step of 100000 x 32 ms would take 53 minutes: SIGINT ends it at once.
            step = self.rospy.ServiceProxy("/other/step", self.srv.set_int)
            threading.Thread(target=lambda: self._swallow(step, 100000), daemon=True).start()
            self.assertTrue(wait_until(lambda: truth.count() >= 3), "the long step runs")
            started = time.monotonic()
            self.assertEqual(other.stop(), 0, other.stderr())
            self.assertLess(time.monotonic() - started, WAIT)
        finally:
            other.stop()

    def test_4_a_step_that_reaches_the_duration_says_so_and_ends_the_run(self):
        brief = Bridge("--name", "brief", "--paused", "--fast", "_duration:=0.32",
                       env=bridge_env(TAMRIX_WORLD=DEFAULT_WORLD))
        try:
            self.rospy.wait_for_service("/brief/step", timeout=WAIT)
            step = self.rospy.ServiceProxy("/brief/step", self.srv.set_int)
            self.assertFalse(step(20).success, "the run ends after 10 of the 20 steps")
            self.assertEqual(brief.proc.wait(timeout=WAIT), 0, brief.stderr())
            self.assertIn("the run ended at 0.320 s", brief.stdout() + brief.stderr())
        finally:
            brief.stop()

    @staticmethod
    def _swallow(call, *args):
        try:
            call(*args)
        except Exception:
            pass  # the bridge ended under the call


if __name__ == "__main__":
    unittest.main()
