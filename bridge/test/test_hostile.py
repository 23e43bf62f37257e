"""A real device_bridge under clients that misbehave: extreme periods, garbage and truncated
input on a service port, a wrong md5, subscriber churn and thousands of enable/disable cycles.
It must keep answering, and its memory must stay bounded.

Environment (set by CTest): DEVICE_BRIDGE, TAMRIX_WORLD, and PYTHONPATH / ROS_PACKAGE_PATH with
the tamrix_ros types and testsupport.
"""

import os
import signal
import socket
import struct
import subprocess
import tempfile
import unittest

from ros_peer import WAIT, RawService, RosMaster, service_uri, wait_until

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


if __name__ == "__main__":
    unittest.main()
