"""The bridge's live view: --view and ~view turn it on, and a key pressed in the page (a headless
chromium, driven by tamrix/test/browser/press_keys.js) comes out on <prefix>/keyboard/key."""

import os
import re
import shutil
import subprocess
import unittest

from ros_peer import WAIT, Collector, RosMaster, wait_until
from bridge_fixture import BRIDGE, Bridge, bridge_env

VIEW_LINE = re.compile(r'live view of robot "([^"]*)" at (http://\S+/)')
HERE = os.path.dirname(os.path.abspath(__file__))
WORLD = os.path.normpath(os.path.join(HERE, "..", "..", "tamrix", "test", "browser", "worlds",
                                      "view.yaml"))
PRESS_KEYS = os.path.normpath(os.path.join(HERE, "..", "..", "tamrix", "test", "browser",
                                           "press_keys.js"))
SHIFT = 1 << 16
SKIPPED = 77  # press_keys.js without a browser or puppeteer-core


class ViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        cls.master = RosMaster().__enter__()
        import rospy
        from tamrix_ros import msg, srv
        cls.rospy, cls.msg, cls.srv = rospy, msg, srv
        rospy.init_node("view_test", anonymous=True, disable_signals=True)

    @classmethod
    def tearDownClass(cls):
        cls.rospy.signal_shutdown("test done")
        cls.master.__exit__(None, None, None)

    def start(self, *args):
        bridge = Bridge(*args, env=bridge_env(TAMRIX_WORLD=WORLD, TAMRIX_VIEW=""))
        self.addCleanup(bridge.stop)
        return bridge

    def view_of(self, bridge):
        wait_until(lambda: bridge.proc.poll() is not None or VIEW_LINE.search(bridge.stderr()),
                   timeout=60)
        match = VIEW_LINE.search(bridge.stderr())
        self.assertIsNotNone(match, "no live view announced; stderr:\n" + bridge.stderr())
        self.assertEqual(len(VIEW_LINE.findall(bridge.stderr())), 1, bridge.stderr())
        return match.group(1), match.group(2)

    def test_a_key_pressed_in_the_page_comes_out_on_the_topic(self):
        # The option wins over the parameter (here a port the view would not get).
        self.rospy.set_param("/keys/view", "127.0.0.1:1")
        self.addCleanup(self.rospy.delete_param, "/keys/view")
        bridge = self.start("--name", "keys", "--view", "127.0.0.1:0")
        robot, url = self.view_of(bridge)
        self.assertEqual(robot, "probe")
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        self.assertNotEqual(url, "http://127.0.0.1:1/")
        self.rospy.wait_for_service("/keys/keyboard/enable", timeout=WAIT)
        enable = self.rospy.ServiceProxy("/keys/keyboard/enable", self.srv.set_int)
        self.assertTrue(enable(32).success)
        keys = Collector(self.rospy, "/keys/keyboard/key", self.msg.Int32Stamped)
        self.addCleanup(keys.close)
        self.assertTrue(wait_until(lambda: keys.sub.get_num_connections() > 0))

        node = shutil.which("node")
        if not node:
            self.skipTest("node is not installed (scripts/setup.sh installs it)")
        press = subprocess.run([node, PRESS_KEYS, url, "KeyA", "Shift+ArrowLeft", "Digit7"],
                               capture_output=True, text=True, timeout=180)
        if press.returncode == SKIPPED:
            self.skipTest(press.stdout.strip())
        self.assertEqual(press.returncode, 0, press.stdout + press.stderr)
        got = keys.wait_for(3, timeout=60)
        self.assertEqual([m.data for m in got], [65, 258 | SHIFT, 55])
        self.assertEqual(got[0].header.frame_id, "keys/keyboard")
        self.assertEqual(bridge.stop(), 0, bridge.stderr())

    def test_the_parameter_alone_turns_the_view_on(self):
        # A bare port number reaches the parameter server as an integer.
        self.rospy.set_param("/by_param/view", 0)
        self.addCleanup(self.rospy.delete_param, "/by_param/view")
        bridge = self.start("--name", "by_param")
        robot, url = self.view_of(bridge)
        self.assertEqual(robot, "probe")
        self.rospy.wait_for_service("/by_param/keyboard/enable", timeout=WAIT)
        self.assertEqual(bridge.stop(), 0, bridge.stderr())

    def test_no_view_unless_asked_and_a_bad_parameter_is_refused(self):
        quiet = self.start("--name", "quiet")
        self.rospy.wait_for_service("/quiet/keyboard/enable", timeout=WAIT)
        self.assertEqual(quiet.stop(), 0, quiet.stderr())
        self.assertNotIn("live view", quiet.stderr())

        bad = self.start("--name", "bad", "_view:=localhost:http")
        self.assertEqual(bad.proc.wait(timeout=60), 2, bad.stderr())
        self.assertIn("parameter /bad/view must be a live view's [HOST:]PORT", bad.stderr())
        self.assertNotIn("live view of robot", bad.stderr())


if __name__ == "__main__":
    unittest.main()
