"""The robot as a ROS user meets it: the real device_bridge under a private rosmaster with
/use_sim_time set, in worlds/every_device.yaml (the rover at the origin facing +x: a tall box
0.8 m ahead, a low box to its front left, 4 m hall), driven and read by rospy and tf2.

Environment (set by CTest): DEVICE_BRIDGE, PROJECT_WORLDS, PYTHONPATH, ROS_PACKAGE_PATH.
"""

import math
import os
import signal
import subprocess
import tempfile
import time
import unittest

from ros_peer import WAIT, Collector, run, wait_until
from bridge_fixture import Bridge, SimTimeGraph, bridge_env

WORLDS = os.environ.get("PROJECT_WORLDS", "")
EVERY = os.path.join(WORLDS, "every_device.yaml")
SWARM = os.path.join(WORLDS, "swarm.yaml")
GRAPH = None


def setUpModule():
    global GRAPH
    GRAPH = SimTimeGraph("robot_peer_test", node_on_sim_time=True)


def tearDownModule():
    GRAPH.close()


class BridgeCase(unittest.TestCase):
    """One bridge in --fast for the class, in every_device.yaml."""

    @classmethod
    def setUpClass(cls):
        import rospy
        import tf2_ros
        from tamrix_ros import srv
        cls.rospy, cls.srv, cls.tf2_ros = rospy, srv, tf2_ros
        cls.start = time.monotonic()
        cls.bridge = Bridge("--fast", env=bridge_env(TAMRIX_WORLD=EVERY))
        try:
            rospy.wait_for_service("/rover/lidar/enable", timeout=WAIT)
        except Exception:
            cls.bridge.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        status = cls.bridge.stop()
        assert status == 0, "device_bridge exited with %s" % status

    def enable(self, device, period):
        return self.rospy.ServiceProxy("/rover/%s/enable" % device, self.srv.set_int)(period).success

    def one(self, topic, cls):
        c = Collector(self.rospy, topic, cls)
        try:
            got = c.wait_for(1)
        finally:
            c.close()
        self.assertTrue(got, "nothing on " + topic)
        return got[0]


class SensingTest(BridgeCase):
    """The robot stays where it starts."""

    def test_clock_and_stamps_are_simulated_time(self):
        from nav_msgs.msg import Odometry
        from rosgraph_msgs.msg import Clock
        self.assertTrue(wait_until(lambda: "simulated time on /clock" in self.bridge.stdout()),
                        self.bridge.stdout())
        clocks = Collector(self.rospy, "/clock", Clock)
        odom = Collector(self.rospy, "/rover/odom", Odometry)
        try:
            ticks, stamps = clocks.wait_for(20), odom.wait_for(20)
        finally:
            clocks.close()
            odom.close()
        ns = [m.clock.to_nsec() for m in ticks]
        self.assertEqual(ns, sorted(ns))
        for t in ns + [m.header.stamp.to_nsec() for m in stamps]:
            self.assertEqual(t % 32000000, 0, "not on a 32 ms step: %d ns" % t)
        # --fast runs ahead of the wall clock: far more simulated than wall time has passed.
        self.assertGreater(self.rospy.get_rostime().to_sec(), 4 * (time.monotonic() - self.start))

    def test_every_stamped_frame_transforms_into_odom(self):
        from sensor_msgs.msg import LaserScan, Range
        buffer = self.tf2_ros.Buffer()
        listener = self.tf2_ros.TransformListener(buffer)  # noqa: F841 (keeps listening)
        self.assertTrue(self.enable("lidar", 64) and self.enable("front_range", 64))
        try:
            frames = {self.one("/rover/lidar/laser_scan", LaserScan).header.frame_id,
                      self.one("/rover/front_range/value", Range).header.frame_id}
        finally:
            self.enable("lidar", 0)
            self.enable("front_range", 0)
        # Every device has a frame, sensors or not (the motors' services stamp nothing, but a
        # frame each costs nothing and shows where they sit).
        frames |= {"rover/left_wheel_motor", "rover/right_wheel_motor", "rover/base_link"}
        zero = self.rospy.Time(0)
        for frame in sorted(frames):
            with self.subTest(frame=frame):
                t = buffer.lookup_transform("rover/odom", frame, zero, self.rospy.Duration(WAIT))
                self.assertTrue(all(math.isfinite(v) for v in (
                    t.transform.translation.x, t.transform.translation.y,
                    t.transform.rotation.z, t.transform.rotation.w)))
        mount = buffer.lookup_transform("rover/base_link", "rover/lidar", zero)
        self.assertAlmostEqual(mount.transform.translation.x, 0.1)
        self.assertAlmostEqual(mount.transform.rotation.w, 1.0)
        ground = buffer.lookup_transform("world", "rover/odom", zero)
        self.assertAlmostEqual(ground.transform.translation.x, 0.0)

    def test_scan_runs_counter_clockwise(self):
        from sensor_msgs.msg import LaserScan
        self.assertTrue(self.enable("lidar", 32))
        try:
            scan = self.one("/rover/lidar/laser_scan", LaserScan)
        finally:
            self.enable("lidar", 0)
        n = len(scan.ranges)
        self.assertEqual(n, 90)
        self.assertAlmostEqual(scan.angle_min, -3.14159 / 2, places=5)
        self.assertAlmostEqual(scan.angle_min + (n - 1) * scan.angle_increment, scan.angle_max,
                               places=5)

        def at(angle):
            return scan.ranges[round((angle - scan.angle_min) / scan.angle_increment)]
        self.assertAlmostEqual(at(0.0), 0.8, delta=0.02)  # the tall box's face, 0.8 m ahead
        # The low box lies to the front left (+45 degrees, counter-clockwise from ahead), about
        # 0.55 m away; to the front right the hall's wall is over 2 m off.
        self.assertLess(at(math.radians(45)), 0.7)
        self.assertGreater(at(math.radians(-45)), 2.0)



class DrivingTest(BridgeCase):
    def test_motor_services_refuse_nan_and_clamp_huge(self):
        base = "/rover/left_wheel_motor/"
        set_float, get_float = self.srv.set_float, self.srv.get_float
        vel = self.rospy.ServiceProxy(base + "set_velocity", set_float)
        pos = self.rospy.ServiceProxy(base + "set_position", set_float)
        self.assertEqual(self.rospy.ServiceProxy(base + "get_max_velocity", get_float)(True).value,
                         10.0)
        for call, value, success in [(vel, float("nan"), False), (pos, float("nan"), False),
                                     (vel, 1e308, True), (vel, float("-inf"), True),
                                     (pos, float("inf"), True), (vel, 0.0, True),
                                     (pos, 0.0, True)]:
            with self.subTest(value=value):
                self.assertEqual(call(value).success, success)
        self.assertIsNone(self.bridge.proc.poll())

    def test_cmd_vel_drives_and_bad_commands_do_not(self):
        from geometry_msgs.msg import Twist
        from nav_msgs.msg import Odometry
        pub = self.rospy.Publisher("/rover/cmd_vel", Twist, queue_size=1)
        try:
            self.assertTrue(wait_until(lambda: pub.get_num_connections() > 0))

            def where():
                return self.one("/rover/ground_truth", Odometry).pose.pose.position

            def send(v, w, seconds):
                cmd = Twist()
                cmd.linear.x, cmd.angular.z = v, w
                end = time.monotonic() + seconds
                while time.monotonic() < end:
                    pub.publish(cmd)
                    time.sleep(0.001)

            # Forwards, toward the tall box 0.75 m ahead (a block stands right behind the rover):
            # wall-clock bursts, simulated seconds each.
            before = where()
            send(0.3, 0.0, 0.3)
            time.sleep(0.2)  # over half a simulated second: the timeout has stopped the wheels
            moved = where()
            self.assertGreater(moved.x, before.x + 0.05)
            for v, w in [(float("nan"), 0.0), (0.0, float("inf")), (float("-inf"), 1.0)]:
                send(v, w, 0.1)
            still = where()
            self.assertAlmostEqual(still.x, moved.x, places=6)
            self.assertAlmostEqual(still.y, moved.y, places=6)
            self.assertTrue(wait_until(
                lambda: "ignored a command that is not a finite number" in self.bridge.stderr()))
            self.assertIsNone(self.bridge.proc.poll())
        finally:
            pub.unregister()


class FloodTest(unittest.TestCase):
    """A flood of cmd_vel must not slow the steps: the main thread takes at most one command
    per step. Judged on the CPU time of the bridge's main thread over a fixed simulated run in
    --fast (the flooder and the bridge's reading thread do not count), which a loaded machine
    disturbs far less than wall time."""

    SIMULATED = 1500  # seconds: about a second or two of main-thread CPU

    def main_thread_cpu(self, pid):
        try:
            with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def main_thread_cpu_of_run(self):
        bridge = Bridge("--fast", "--name", "flooded",
                        env=bridge_env(TAMRIX_WORLD=EVERY, TAMRIX_DURATION=str(self.SIMULATED)))
        cpu = 0.0
        try:
            while bridge.proc.poll() is None:
                reading = self.main_thread_cpu(bridge.proc.pid)
                cpu = reading if reading is not None else cpu
                time.sleep(0.005)
            self.assertEqual(bridge.proc.returncode, 0, bridge.stderr())
        finally:
            bridge.stop(signal.SIGKILL)
        return cpu

    def test_flood_of_commands_does_not_slow_the_step(self):
        quiet, flooded = [], []
        for _ in range(2):  # alternated, so a burst of load elsewhere hits both
            quiet.append(self.main_thread_cpu_of_run())
            flooder = subprocess.Popen(
                ["rostopic", "pub", "-r", "100000", "/flooded/cmd_vel",
                 "geometry_msgs/Twist", "{linear: {x: 0.1}}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_until(lambda: "/flooded/cmd_vel" in run(
                    ["rostopic", "list", "-p"]).stdout))
                flooded.append(self.main_thread_cpu_of_run())
            finally:
                flooder.terminate()
                flooder.wait()
        self.assertGreater(min(quiet), 0.0)
        self.assertLess(min(flooded), 1.5 * max(quiet) + 0.05, (quiet, flooded))


class EndingTest(unittest.TestCase):
    """SIGINT ends a bridge of a many-robot world within what scripts wait for it (run.sh: 10 s),
    also when the master answers nothing, as one starved by a busy machine: roscpp would wait
    for it to take every name back."""

    def test_sigint_ends_the_bridge_promptly_whatever_the_master_does(self):
        import rosgraph
        import rospy
        master = GRAPH.master
        for master_answers in (True, False):
            with self.subTest(master_answers=master_answers):
                trajectory = os.path.join(tempfile.mkdtemp(prefix="ending-"), "rover0.csv")
                bridge = Bridge(env=bridge_env(TAMRIX_WORLD=SWARM, TAMRIX_TRAJECTORY=trajectory))
                try:
                    rospy.wait_for_service("/rover0/step", timeout=WAIT)
                    time.sleep(1.0)
                    if not master_answers:
                        master.proc.send_signal(signal.SIGSTOP)
                    started = time.monotonic()
                    bridge.proc.send_signal(signal.SIGINT)
                    status = bridge.proc.wait(timeout=WAIT)
                    took = time.monotonic() - started
                finally:
                    master.proc.send_signal(signal.SIGCONT)
                    bridge.stop()
                self.assertEqual(status, 0, bridge.stderr())
                self.assertLess(took, 8.0, bridge.stderr())
                if master_answers:
                    state = rosgraph.Master("/ending_test").getSystemState()
                    left = [name for kind in state for name, nodes in kind if "/rover0" in nodes]
                    self.assertEqual(left, [])
                else:
                    self.assertIn("did not take this node's names back", bridge.stderr())
                # The robot's own file is closed whole either way.
                with open(trajectory) as f:
                    rows = f.read()
                self.assertTrue(rows.endswith("\n") and rows.count("\n") >= 2, rows[-200:])


if __name__ == "__main__":
    unittest.main()
