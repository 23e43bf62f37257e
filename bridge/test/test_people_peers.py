"""The keyboard, mouse, LED and pen of worlds/every_device.yaml on ROS, seen by rospy and the ROS
command-line tools, with keys and mouse events from an event script (TAMRIX_EVENTS). A process of
its own: rospy binds one node to one master per process.

Environment (set by CTest): DEVICE_BRIDGE, and PYTHONPATH / ROS_PACKAGE_PATH with the tamrix_ros
types and testsupport.
"""

import os
import tempfile
import unittest

from ros_peer import WAIT, Collector, run, wait_until
from bridge_fixture import BRIDGE, EVERY_DEVICE_WORLD, BridgeClassTest, bridge_env


class PeopleTest(BridgeClassTest):

    EVENTS = ("0 mouse move 0.25 0.5\n"
              "0 mouse down middle\n"
              "6.0 key a\n"
              "6.1 key Shift+UP\n"
              "6.2 key code=0\n"
              # Keys typed within one step are read in one sample and published together.
              "7.0 key b\n"
              "7.0 key c\n"
              "7.0 key d\n")

    NODE = "bridge_people_test"
    READY = "/rover/mouse_get_state"

    @classmethod
    def bridge_env(cls):
        return bridge_env(TAMRIX_WORLD=EVERY_DEVICE_WORLD, TAMRIX_EVENTS=cls.events.name)

    @classmethod
    def setUpClass(cls):
        cls.events = tempfile.NamedTemporaryFile("w", suffix=".events", delete=False)
        cls.events.write(cls.EVENTS)
        cls.events.close()
        try:
            super().setUpClass()
        except BaseException:
            os.unlink(cls.events.name)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            os.unlink(cls.events.name)

    def call(self, name, cls, *args):
        return self.rospy.ServiceProxy(name, cls)(*args)

    def test_mouse_services_fold_into_the_prefix(self):
        listed = run(["rosservice", "list"]).stdout.split()
        for leaf in ("mouse_get_state", "mouse_enable_3d_position", "mouse_disable_3d_position",
                     "mouse_is_3d_position_enabled", "mouse/enable", "mouse/get_sampling_period"):
            self.assertIn("/rover/" + leaf, listed)
        self.assertFalse([name for name in listed if "//" in name], listed)

    def test_mouse_state_and_3d_switch_as_a_peer_sees_them(self):
        import io
        import math
        srv = self.srv
        self.assertTrue(self.call("/rover/mouse/enable", srv.set_int, 32).success)
        state = lambda: self.call("/rover/mouse_get_state", srv.mouse_get_state, True)
        self.assertTrue(wait_until(lambda: state().value1 == 0.25), self.bridge.stderr())
        s = state()
        self.assertEqual((s.button1, s.button2, s.button3), (False, True, False))
        self.assertEqual((s.value1, s.value2), (0.25, 0.5))
        self.assertTrue(all(math.isnan(v) for v in (s.value3, s.value4, s.value5)))
        buffer = io.BytesIO()
        s.serialize(buffer)
        self.assertEqual(len(buffer.getvalue()), 43)

        # The request's value is not read: false still enables, true still disables.
        enabled = lambda: self.call("/rover/mouse_is_3d_position_enabled", srv.get_bool, True).value
        self.assertTrue(self.call("/rover/mouse_enable_3d_position", srv.set_bool, False).success)
        self.assertTrue(enabled())
        # The 4 m arena: u 0.25 is x -1, v 0.5 is y 0, on the floor.
        self.assertTrue(wait_until(lambda: state().value3 == -1.0))
        s = state()
        self.assertEqual((s.value3, s.value4, s.value5), (-1.0, 0.0, 0.0))
        self.assertTrue(self.call("/rover/mouse_disable_3d_position", srv.set_bool, True).success)
        self.assertFalse(enabled())

    def test_keys_of_the_script_reach_a_subscriber(self):
        self.assertTrue(self.call("/rover/keyboard/enable", self.srv.set_int, 32).success)
        keys = Collector(self.rospy, "/rover/keyboard/key", self.msg.Int32Stamped)
        try:
            got = keys.wait_for(6)
        finally:
            keys.close()
        # A, Shift+UP, code 0, then three keys of one step: none of them may be lost.
        self.assertEqual([m.data for m in got], [ord("A"), 256 | 65536, 0] + [ord(c) for c in "BCD"])
        for m in got:
            self.assertEqual(m.header.frame_id, "rover/keyboard")

    def test_keys_typed_in_the_terminal_and_ctrl_c(self):
        """A bridge in the foreground of a pseudo-terminal: typed keys reach a subscriber, Ctrl-C
        ends it with status 0, and the terminal gets its settings back."""
        import fcntl
        import pty
        import subprocess
        import termios
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        env = bridge_env(TAMRIX_WORLD=EVERY_DEVICE_WORLD)
        env.pop("TAMRIX_EVENTS", None)
        # A session of its own with the terminal as its controlling one, in the foreground.
        proc = subprocess.Popen([BRIDGE, "--name", "typist"], stdin=slave, stdout=slave,
                                stderr=slave, env=env, start_new_session=True,
                                preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        keys = None
        try:
            self.rospy.wait_for_service("/typist/keyboard/enable", timeout=WAIT)
            self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO, "echo still on")
            self.assertTrue(self.call("/typist/keyboard/enable", self.srv.set_int, 32).success)
            keys = Collector(self.rospy, "/typist/keyboard/key", self.msg.Int32Stamped)
            self.assertTrue(wait_until(lambda: keys.sub.get_num_connections() > 0))
            os.write(master, b"x\x1b[1;2A")
            got = keys.wait_for(2)
            self.assertEqual([m.data for m in got], [ord("X"), 256 | 65536])  # X, Shift+UP
            os.write(master, b"\x03")  # Ctrl-C
            self.assertEqual(proc.wait(timeout=WAIT), 0)
            after = termios.tcgetattr(slave)
            self.assertEqual(after[3], before[3])  # local modes: echo, canonical, signals
            self.assertEqual(after[0], before[0])  # input modes
        finally:
            if keys:
                keys.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)

    def test_led_and_pen_services(self):
        srv = self.srv
        self.assertTrue(self.call("/rover/status_light/set_led", srv.set_int, 2).success)
        self.assertEqual(self.call("/rover/status_light/get_led", srv.get_int, True).value, 2)
        self.assertTrue(self.call("/rover/pen/write", srv.set_bool, True).success)
        out = run(["rosservice", "call", "/rover/pen/set_ink_color", "16711680", "0.5"])
        self.assertIn("success: True", out.stdout, out.stderr)
        self.assertEqual(self.call("/rover/pen/get_node_type", srv.get_int, True).value, 12)


if __name__ == "__main__":
    unittest.main()
