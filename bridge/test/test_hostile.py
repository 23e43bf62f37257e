"""A real device_bridge under clients that misbehave: extreme periods, garbage and truncated
input on a service port, a wrong md5, subscriber churn and thousands of enable/disable cycles,
the logger services, refusal floods and a long ~step. It must keep answering, its memory and
its log must stay bounded. Bad settings (command line, environment, world files) are clear
errors.

Environment (set by CTest): DEVICE_BRIDGE, TAMRIX_WORLD, and PYTHONPATH / ROS_PACKAGE_PATH with
the tamrix_ros types and testsupport.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from bridge_fixture import Bridge, bridge_env
from ros_peer import WAIT, RawService, RosMaster, run, service_uri, wait_until

BRIDGE = os.environ.get("DEVICE_BRIDGE", "")
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class HostileClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        from tamrix_ros.srv import get_float, set_int
        cls.get_float, cls.set_int = get_float, set_int
        cls.master = RosMaster().__enter__()
        cls.err = tempfile.TemporaryFile(mode="w+")
        env = dict(os.environ)
        for key in ("TAMRIX_ROBOT", "TAMRIX_DURATION"):
            env.pop(key, None)
        cls.bridge = subprocess.Popen([BRIDGE, "--fast"], stdout=subprocess.DEVNULL,
                                      stderr=cls.err, env=env)
        # The last name the bridge registers: every service is up.
        cls.uri = service_uri("/rover/ps7/get_node_type")
        if not cls.uri:
            cls.tearDownClass()
            raise AssertionError("the bridge did not come up")

    @classmethod
    def tearDownClass(cls):
        if cls.bridge.poll() is None:
            cls.bridge.send_signal(signal.SIGTERM)
        try:
            status = cls.bridge.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            cls.bridge.kill()
            status = "hung"
        cls.master.__exit__(None, None, None)
        assert status == 0, "device_bridge ended with %s" % status

    def enable_client(self, device="ps0"):
        return RawService(self.uri, "/rover/%s/enable" % device, self.set_int._md5sum)

    def assert_answers(self):
        self.assertIsNone(self.bridge.poll(), "the bridge died")
        client = RawService(self.uri, "/rover/ps3/get_min_value", self.get_float._md5sum)
        try:
            self.assertEqual(client.call(b"\x01"), (1, struct.pack("<d", 0.0)))
        finally:
            client.close()

    def test_extreme_periods_are_refused_or_kept_within_bounds(self):
        client = self.enable_client("ps1")
        enable = lambda p: client.call(struct.pack("<i", p))
        cases = [(INT_MIN, 0), (INT_MAX, 0), (-32, 0), (-1, 0), (1, 0), (33, 0),
                 (INT_MAX // 32 * 32, 1), (32, 1), (0, 1)]
        for period, success in cases:
            with self.subTest(period=period):
                self.assertEqual(enable(period), (1, bytes([success])))
        # The number of periods a sensor keeps is bounded; enable 0 frees them.
        answers = [enable(32 * k)[1] for k in range(1, 41)]
        self.assertEqual(answers, [b"\x01"] * 32 + [b"\x00"] * 8)
        self.assertEqual(enable(0), (1, b"\x01"))
        client.close()
        self.assert_answers()

    def test_garbage_truncated_and_mismatched_requests(self):
        host, port = self.uri[len("rosrpc://"):].rstrip("/").rsplit(":", 1)
        address = (host, int(port))
        junk = [b"\x00" * 3, os.urandom(512), b"GET / HTTP/1.0\r\n\r\n",
                struct.pack("<I", 0xFFFFFFFF) + b"xx",               # a header of 4 GB
                struct.pack("<I", 100) + b"\x05\x00\x00\x00abc",      # a header cut short
                struct.pack("<I", 8) + struct.pack("<I", 1000) + b"abcd"]  # a field past its end
        for data in junk:
            with self.subTest(data=data[:16]):
                with socket.create_connection(address, timeout=WAIT) as s:
                    # The bridge may drop the connection before all is sent or read: fine.
                    try:
                        s.sendall(data)
                        s.shutdown(socket.SHUT_WR)
                        s.settimeout(5)
                        s.recv(4096)
                    except OSError:
                        pass
                self.assert_answers()
        # A wrong md5 is refused in the reply header.
        wrong = RawService(self.uri, "/rover/ps0/enable", "0" * 32)
        self.assertIn("error", wrong.header)
        wrong.close()
        # A valid connection that then sends a cut-short or oversized request.
        for body in (b"\x01", b"\x01\x00", struct.pack("<i", 64) + b"trailing"):
            with self.subTest(body=body):
                client = self.enable_client("ps2")
                try:
                    client.call(body)
                except (ConnectionError, OSError):
                    pass
                client.close()
                self.assert_answers()
        half = self.enable_client("ps2")
        half.sock.sendall(struct.pack("<I", 4) + b"\x40")  # promises 4 bytes, sends 1, leaves
        half.close()
        client = self.enable_client("ps2")
        self.assertEqual(client.call(struct.pack("<i", 0)), (1, b"\x01"))
        client.close()
        self.assert_answers()

    def test_subscriber_churn(self):
        import rospy
        from sensor_msgs.msg import Range
        rospy.init_node("hostile_peer", anonymous=True, disable_signals=True)
        client = self.enable_client("ps4")
        self.assertEqual(client.call(struct.pack("<i", 32)), (1, b"\x01"))
        try:
            for _ in range(60):
                sub = rospy.Subscriber("/rover/ps4/value", Range, lambda m: None)
                sub.unregister()
            got = []
            sub = rospy.Subscriber("/rover/ps4/value", Range, got.append)
            self.assertTrue(wait_until(lambda: len(got) >= 3), "no readings after the churn")
            sub.unregister()
        finally:
            self.assertEqual(client.call(struct.pack("<i", 0)), (1, b"\x01"))
            client.close()
        self.assert_answers()

    def test_enable_disable_cycles_keep_memory_bounded(self):
        client = self.enable_client("ps5")
        cycle = [struct.pack("<i", p) for p in (32, 64, 0)]

        def cycles(n):
            for _ in range(n):
                for request in cycle:
                    self.assertEqual(client.call(request), (1, b"\x01"))
        cycles(200)  # roscpp's and the allocator's caches settle
        before = rss_kb(self.bridge.pid)
        cycles(1000)
        grown = rss_kb(self.bridge.pid) - before
        client.close()
        # Publishers recorded on the node's own handle took about 600 kB over these cycles;
        # now nothing grows. The bound leaves room for the allocator.
        self.assertLess(grown, 256, "the bridge grew by %d kB over 1000 cycles" % grown)
        self.assert_answers()

    def stderr_text(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read()

    def test_logger_services_then_fresh_log_lines(self):
        # Listing the loggers (rosconsole list, rqt's logger tool) and setting a level, then log
        # lines of names never printed before: the node keeps serving and keeps logging.
        import rospy
        from roscpp.srv import GetLoggers, SetLoggerLevel
        listed = rospy.ServiceProxy("/rover/get_loggers", GetLoggers)()
        names = {logger.name: logger.level for logger in listed.loggers}
        self.assertIn("ros.roscpp", names)
        self.assertTrue(set(names.values()) <= {"debug", "info", "warn", "error", "fatal"}, names)
        rospy.ServiceProxy("/rover/set_logger_level", SetLoggerLevel)("ros.roscpp", "info")
        self.assertEqual(rospy.ServiceProxy("/rover/get_loggers", GetLoggers)().loggers[0].name,
                         sorted(names)[0])
        step = RawService(self.uri, "/rover/step", self.set_int._md5sum)
        for count in (0, -5):  # refused: never logged before in this bridge
            self.assertEqual(step.call(struct.pack("<i", count)), (1, b"\x00"))
        step.close()
        self.assertTrue(wait_until(lambda: "step 0 refused" in self.stderr_text()),
                        self.stderr_text()[-2000:])
        self.assert_answers()

    def test_refusal_floods_are_logged_once_then_counted(self):
        client = self.enable_client("ps6")
        enable = lambda p: client.call(struct.pack("<i", p))[1]
        self.assertEqual([enable(32 * k) for k in range(1, 33)], [b"\x01"] * 32)
        before = self.stderr_text().count("Too many sampling periods for device: ps6")
        self.assertEqual({enable(32 * k) for k in range(33, 3033)}, {b"\x00"})
        self.assertEqual(enable(0), b"\x01")
        client.close()
        logged = self.stderr_text().count("Too many sampling periods for device: ps6") - before
        self.assertGreaterEqual(logged, 1)
        self.assertLessEqual(logged, 3, "3000 refusals, each a line")
        self.assert_answers()

    def test_long_step_serves_other_calls_and_pause_ends_it(self):
        # A paced bridge of its own: 100000 steps would take 53 minutes.
        import threading
        import rospy
        from std_srvs.srv import Trigger
        bridge = Bridge("--paused", "--name", "longstep", env=bridge_env())
        step = None
        try:
            uri = service_uri("/longstep/step")  # the run control comes after the devices
            self.assertTrue(uri, bridge.stderr())
            step = RawService(uri, "/longstep/step", self.set_int._md5sum)
            answer = []
            caller = threading.Thread(
                target=lambda: answer.append(step.call(struct.pack("<i", 100000))))
            caller.start()
            time.sleep(1.0)
            self.assertTrue(caller.is_alive())
            # Served between the steps: the device services, a second step (refused), and
            # ~pause, which ends the step under way.
            started = time.monotonic()
            query = rospy.ServiceProxy("/longstep/ps3/get_min_value", self.get_float)
            self.assertEqual(query(True).value, 0.0)
            again = rospy.ServiceProxy("/longstep/step", self.set_int)
            self.assertFalse(again(5).success)
            ended = rospy.ServiceProxy("/longstep/pause", Trigger)()
            self.assertLess(time.monotonic() - started, 3.0)
            self.assertTrue(ended.success)
            self.assertRegex(ended.message, r"ended ~step 100000 after \d+ steps")
            caller.join(WAIT)
            self.assertEqual(answer, [(1, b"\x00")])
            self.assertTrue(wait_until(lambda: "ended by ~pause after" in bridge.stderr()),
                            bridge.stderr())
            self.assertTrue(rospy.ServiceProxy("/longstep/step", self.set_int)(2).success)
        finally:
            if step:
                step.close()
            self.assertEqual(bridge.stop(), 0, bridge.stderr())
        self.assert_answers()


class HostileSettingsTest(unittest.TestCase):
    """Bad settings from the command line, the environment and world files: a clear error that
    names what was wrong and where, at once (no hang on a FIFO), and the right exit status."""

    def setUp(self):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        self.master = RosMaster().__enter__()
        self.addCleanup(self.master.__exit__, None, None, None)
        self.dir = tempfile.mkdtemp(prefix="hostile-settings-")
        self.addCleanup(shutil.rmtree, self.dir)

    def world(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(text)
        return path

    def test_bad_settings_are_clear_errors(self):
        fifo = os.path.join(self.dir, "events.fifo")
        os.mkfifo(fifo)
        robot = (b"arena: {size: [1, 1]}\nrobots:\n  - name: %s\n"
                 b"    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
                 b"    devices:\n      - {name: l, kind: motor, wheel: left}\n"
                 b"      - {name: r, kind: motor, wheel: right}\n")
        step = self.world("step.yaml", b"basic_time_step: 1.5\n" + robot % b"r")
        escape = self.world("escape.yaml", robot % b"\"r\\e[31m\"")
        latin1 = self.world("latin1.yaml", robot % b"caf\xe9")
        keys = self.world("keys.yaml", robot % b"r" +
                          b"      - {name: a, kind: keyboard}\n      - {name: b, kind: keyboard}\n")
        cases = [
            (["--view", "foo.example:8080"], {}, 2, "invalid --view 'foo.example:8080'"),
            (["_image_dir:=/nonexistent"], {}, 2, "parameter /rover/image_dir must name an existing"),
            ([], {"TAMRIX_EVENTS": "/dev/zero"}, 1, "TAMRIX_EVENTS: cannot open '/dev/zero': it is "
                                                    "not a regular file"),
            ([], {"TAMRIX_EVENTS": fifo}, 1, "': it is not a regular file"),
            ([], {"TAMRIX_EVENTS": self.dir}, 1, "': it is a directory"),
            ([], {"TAMRIX_WORLD": step}, 1, step + ":1:18: 'basic_time_step' must be a whole "
                                             "number of ms on ROS"),
            ([], {"TAMRIX_WORLD": escape}, 1, escape + ":3:11: robot"),
            ([], {"TAMRIX_WORLD": latin1}, 1, latin1 + ":3:11: robots[0]: 'name' must be UTF-8"),
            ([], {"TAMRIX_WORLD": keys}, 1, keys + ":9:25: robot 'r', device 'b': a robot has at "
                                             "most one keyboard"),
        ]
        for args, env, status, message in cases:
            with self.subTest(args=args, env=env):
                out = run([BRIDGE] + args, env=bridge_env(**env))
                self.assertEqual(out.returncode, status, out.stderr)
                self.assertIn(message, out.stdout + out.stderr)
                self.assertNotIn("\x1b", out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main()
