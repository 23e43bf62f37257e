"""The real device_bridge under a private rosmaster, driven by the rosservice and rostopic CLIs
and by a rospy client, in the default world: the rover starts with ps5 2 cm from a block (a
reading near 601) and ps2 facing open space (0).

Environment (set by CTest): DEVICE_BRIDGE, TAMRIX_WORLD, and PYTHONPATH /
ROS_PACKAGE_PATH with the tamrix_ros types and testsupport.
"""

import os
import signal
import time
import unittest

from bridge_fixture import BRIDGE, Bridge, BridgeClassTest, bridge_env
from ros_peer import (WAIT, Collector, RawService, RosMaster, free_port, run, service_uri,
                      wait_until)

LEAVES = ["enable", "get_sampling_period", "get_min_value", "get_max_value", "get_aperture",
          "get_type", "get_model", "get_name", "get_node_type"]


class BridgeTest(BridgeClassTest):
    NODE = "bridge_peer_test"
    READY = "/rover/ps7/get_node_type"

    def proxy(self, device, leaf, cls):
        return self.rospy.ServiceProxy("/rover/%s/%s" % (device, leaf), cls)

    def enable(self, device, period):
        return self.proxy(device, "enable", self.srv.set_int)(period).success

    def test_startup_summary_names_node_prefix_and_devices(self):
        self.assertTrue(wait_until(lambda: "devices on ROS" in self.bridge.stdout()))
        out = self.bridge.stdout()
        for text in ("robot 'rover'", "node /rover", "prefix rover", "10 devices on ROS"):
            self.assertIn(text, out)

    def test_every_sensor_offers_its_services(self):
        listed = set(run(["rosservice", "list"]).stdout.split())
        for i in range(8):
            for leaf in LEAVES:
                self.assertIn("/rover/ps%d/%s" % (i, leaf), listed)

    def test_readings_match_the_surroundings(self):
        from sensor_msgs.msg import Range
        self.assertIn("success: True", run(["rosservice", "call", "/rover/ps5/enable", "64"]).stdout)
        self.assertTrue(self.enable("ps2", 32))
        near = Collector(self.rospy, "/rover/ps5/value", Range)
        far = Collector(self.rospy, "/rover/ps2/value", Range)
        try:
            echoed = run(["rostopic", "echo", "-n", "1", "/rover/ps5/value"]).stdout
            near_msgs, far_msgs = near.wait_for(6), far.wait_for(3)
        finally:
            near.close()
            far.close()
            self.enable("ps5", 0)
            self.enable("ps2", 0)
        self.assertIn('frame_id: "rover/ps5"', echoed)
        self.assertGreaterEqual(len(near_msgs), 6)
        self.assertGreaterEqual(len(far_msgs), 3)
        for m in near_msgs:
            self.assertTrue(400 < m.range < 900, "ps5, 2 cm from a block, read %r" % m.range)
            self.assertEqual(m.header.frame_id, "rover/ps5")
            self.assertEqual(m.radiation_type, Range.INFRARED)
            self.assertAlmostEqual(m.field_of_view, 0.1, places=6)
            self.assertEqual((m.min_range, m.max_range), (0.0, 4095.0))
        for m in far_msgs:
            self.assertLess(m.range, 1.0, "ps2 faces open space")
            self.assertEqual(m.header.frame_id, "rover/ps2")
        # Paced to the wall clock: stamps 64 ms apart on average, never faster.
        span = (near_msgs[-1].header.stamp - near_msgs[0].header.stamp).to_sec()
        self.assertGreaterEqual(span, 0.8 * 0.064 * (len(near_msgs) - 1))

    def test_disable_stops_the_topic(self):
        from sensor_msgs.msg import Range
        self.assertTrue(self.enable("ps6", 32))
        c = Collector(self.rospy, "/rover/ps6/value", Range)
        try:
            self.assertTrue(c.wait_for(2))
            get_period = self.proxy("ps6", "get_sampling_period", self.srv.get_int)
            self.assertEqual(get_period(True).value, 32)
            self.assertTrue(self.enable("ps6", 0))
            self.assertEqual(get_period(True).value, 0)
            published = lambda: "/rover/ps6/value" in [
                t for t, _ in self.rospy.get_published_topics()]
            self.assertTrue(wait_until(lambda: not published()), "topic still advertised")
            before = c.count()
            time.sleep(0.3)
            self.assertEqual(c.count(), before)
        finally:
            c.close()

    def test_properties_and_device_queries(self):
        get_float, get_int, get_string = self.srv.get_float, self.srv.get_int, self.srv.get_string
        cases = [("get_min_value", get_float, 0.0), ("get_max_value", get_float, 4095.0),
                 ("get_aperture", get_float, 0.1), ("get_type", get_int, 1),
                 ("get_model", get_string, "rover proximity sensor"),
                 ("get_name", get_string, "ps3"), ("get_node_type", get_int, 5)]
        for leaf, cls, expected in cases:
            with self.subTest(leaf=leaf):
                self.assertEqual(self.proxy("ps3", leaf, cls)(True).value, expected)
        out = run(["rosservice", "call", "/rover/ps3/get_name", "true"]).stdout
        self.assertIn('value: "ps3"', out)

    def test_wrong_period_is_refused_and_the_bridge_keeps_serving(self):
        out = run(["rosservice", "call", "/rover/ps4/enable", "48"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("success: False", out.stdout)
        self.assertTrue(wait_until(
            lambda: "Wrong sampling period: 48 for device: ps4." in self.bridge.stderr()))
        self.assertIsNone(self.bridge.proc.poll())
        self.assertTrue(self.enable("ps4", 96))
        self.assertEqual(self.proxy("ps4", "get_sampling_period", self.srv.get_int)(True).value, 96)
        self.assertTrue(self.enable("ps4", 0))


class LifecycleTest(unittest.TestCase):
    """Start and stop of separate bridge processes; no rospy node of its own."""

    @classmethod
    def setUpClass(cls):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        cls.master = RosMaster().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.master.__exit__(None, None, None)

    def service_exists(self, name):
        import rosgraph
        services = rosgraph.Master("/bridge_lifecycle_test").getSystemState()[2]
        return any(service == name for service, _ in services)

    def test_stops_cleanly_on_signals_and_rosnode_kill(self):
        # Each way of ending, with a name and namespace of its own to show they apply.
        cases = [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP),
                 ("SIGQUIT", signal.SIGQUIT), ("SIGUSR1", signal.SIGUSR1), ("rosnode kill", None)]
        for i, (how, sig) in enumerate(cases):
            with self.subTest(how=how):
                name = "b%d" % i
                probe = "/lab/%s/ps0/get_type" % name
                bridge = Bridge("--fast", "--name", name, "__ns:=/lab")
                try:
                    self.assertTrue(wait_until(lambda: self.service_exists(probe)),
                                    bridge.stderr())
                    if sig is None:
                        run(["rosnode", "kill", "/lab/" + name])
                        self.assertEqual(bridge.proc.wait(timeout=WAIT), 0)
                    else:
                        self.assertEqual(bridge.stop(sig), 0)
                finally:
                    bridge.stop(signal.SIGKILL)
                self.assertFalse(self.service_exists(probe), "services outlived the bridge")

    def test_run_ends_by_itself_at_the_duration_paced_to_the_wall_clock(self):
        for args, at_least in (([], 0.9), (["--fast"], 0.0)):
            with self.subTest(args=args):
                start = time.monotonic()
                bridge = Bridge(*args, env=bridge_env(TAMRIX_DURATION="1"))
                try:
                    self.assertEqual(bridge.proc.wait(timeout=WAIT), 0, bridge.stderr())
                finally:
                    bridge.stop(signal.SIGKILL)
                self.assertGreaterEqual(time.monotonic() - start, at_least)

    def test_signals_end_a_bridge_still_waiting_for_its_master(self):
        closed = "http://localhost:%d" % free_port()
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                bridge = Bridge(env=bridge_env(ROS_MASTER_URI=closed))
                try:
                    self.assertTrue(wait_until(lambda: "Failed to contact master" in bridge.stderr()))
                    self.assertEqual(bridge.stop(sig), 0)
                finally:
                    bridge.stop(signal.SIGKILL)
                self.assertNotIn("on ROS", bridge.stdout(), "a stopped bridge claims devices")

    def test_names_ros_rejects_are_fixed_not_fatal(self):
        world = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worlds", "odd_names.yaml")
        bridge = Bridge("--fast", env=bridge_env(TAMRIX_WORLD=world))
        try:
            self.assertTrue(wait_until(lambda: self.service_exists("/robot_3pi/ps_1_/get_type")),
                            bridge.stderr())
            # The summary follows the last wrapper, after this service is up.
            self.assertTrue(wait_until(lambda: "node /robot_3pi" in bridge.stdout()),
                            bridge.stdout())
            for name, answer in [("/robot_3pi/ir_0/get_name", 'value: "ir.0"'),
                                 ("/robot_3pi/ir_0/get_type", "value: 2"),
                                 ("/robot_3pi/ps_1_/get_name", 'value: "ps(1)"'),
                                 ("/robot_3pi/ps_1_/get_type", "value: 3")]:
                self.assertEqual(run(["rosservice", "call", name, "true"]).stdout.strip(), answer)
            self.assertIn("devices 'ir.0' and 'ir_0' both map to the ROS names /robot_3pi/ir_0/",
                          bridge.stderr())
            self.assertEqual(bridge.stop(), 0)
        finally:
            bridge.stop(signal.SIGKILL)

    def test_paced_bridge_answers_between_steps(self):
        # Steps of one second: a call answered only at the next step would take 0.5 s on average.
        import struct
        from tamrix_ros.srv import get_float
        world = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worlds", "long_step.yaml")
        bridge = Bridge(env=bridge_env(TAMRIX_WORLD=world))
        try:
            uri = service_uri("/slow/ps0/get_min_value")
            self.assertTrue(uri, bridge.stderr())
            client = RawService(uri, "/slow/ps0/get_min_value", get_float._md5sum)
            times = []
            for _ in range(9):
                start = time.monotonic()
                ok, body = client.call(b"\x01")
                times.append(time.monotonic() - start)
                self.assertEqual((ok, struct.unpack("<d", body)[0]), (1, 0.0))
            client.close()
            self.assertLess(sorted(times)[4], 0.2, times)
            self.assertEqual(bridge.stop(), 0)
        finally:
            bridge.stop(signal.SIGKILL)

    def test_bad_command_line_or_environment_is_a_clear_error(self):
        cases = [
            (["--help"], {}, 0, "Usage:"),
            (["--bogus"], {}, 2, "unknown option '--bogus'"),
            (["--name", "9lives"], {}, 2, "invalid --name '9lives'"),
            (["stray"], {}, 2, "unexpected argument 'stray'"),
            (["a.b:=c"], {}, 2, "cannot start ROS"),
            ([], {"ROS_MASTER_URI": "localhost"}, 2, "ROS master URI 'localhost'"),
            (["__master:=http://nohost"], {}, 2, "ROS master URI 'http://nohost'"),
            ([], {"TAMRIX_WORLD": "/nonexistent/world.yaml"}, 1, "/nonexistent/world.yaml"),
        ]
        for args, env, status, message in cases:
            with self.subTest(args=args, env=env):
                out = run([BRIDGE] + args, env=bridge_env(**env))
                self.assertEqual(out.returncode, status, out.stderr)
                self.assertIn(message, out.stdout + out.stderr)


class MasterRestartTest(unittest.TestCase):
    """A bridge whose master is restarted under it; CLI clients only (no rospy node)."""

    def setUp(self):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        self.master = RosMaster().__enter__()
        self.addCleanup(self.master.__exit__, None, None, None)

    def state(self):
        import rosgraph
        try:
            return rosgraph.Master("/bridge_restart_test").getSystemState()
        except Exception:
            return [[], [], []]

    def test_names_come_back_with_a_restarted_master_and_enabled_periods_stay(self):
        bridge = Bridge()
        self.addCleanup(bridge.stop, signal.SIGKILL)
        services = lambda: {name for name, _ in self.state()[2] if name.startswith("/rover/")}
        # Once start-up is over: a master restarted before the bridge has learnt its names
        # from it is another case (names not yet registered are not re-registered).
        self.assertTrue(wait_until(lambda: "names under" in bridge.stdout()), bridge.stderr())
        self.assertTrue(wait_until(lambda: "/rover/ps7/get_node_type" in services()),
                        bridge.stderr())
        before = services()
        for device, period in (("ps1", "64"), ("ps2", "32"), ("ps2", "96")):
            self.assertIn("success: True",
                          run(["rosservice", "call", "/rover/%s/enable" % device, period]).stdout)

        old_master = self.master.proc.pid
        self.master.restart()
        # A fresh master that knows nothing; the bridge may have told it names again already by
        # the time it could be asked, so what it knows now proves nothing either way.
        self.assertNotEqual(self.master.proc.pid, old_master)
        start = time.monotonic()
        self.assertTrue(wait_until(lambda: services() == before), bridge.stderr())
        # Within a second or two on a quiet machine; generously bounded here.
        self.assertLess(time.monotonic() - start, 10)
        published = lambda: {name for name, _ in self.state()[0]}
        self.assertTrue(wait_until(lambda: {"/rover/ps1/value", "/rover/ps2/value"} <= published()))
        self.assertIn("value: 64", run(["rosservice", "call", "/rover/ps1/get_sampling_period",
                                         "true"]).stdout)
        echoed = run(["rostopic", "echo", "-n", "1", "/rover/ps2/value"])
        self.assertIn('frame_id: "rover/ps2"', echoed.stdout, echoed.stderr)
        # What is disabled after the restart leaves the new master as usual.
        self.assertIn("success: True", run(["rosservice", "call", "/rover/ps2/enable", "0"]).stdout)
        self.assertTrue(wait_until(lambda: "/rover/ps2/value" not in published()))
        self.assertEqual(bridge.stop(signal.SIGTERM), 0)
        self.assertEqual(services(), set(), "services outlived the bridge")


if __name__ == "__main__":
    unittest.main()
