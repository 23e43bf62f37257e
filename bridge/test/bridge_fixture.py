"""The real device_bridge under a private rosmaster, for the peer tests: one bridge process with
its output in files, and a test case base that keeps one master, one bridge and this process's
rospy node for all the tests of a class (rospy allows one node per process).
"""

import os
import signal
import subprocess
import tempfile
import unittest

from ros_peer import WAIT, RosMaster, run

BRIDGE = os.environ.get("DEVICE_BRIDGE", "")


def bridge_env(**changes):
    env = dict(os.environ)
    for key in ("TAMRIX_ROBOT", "TAMRIX_DURATION", "TAMRIX_PACING", "TAMRIX_TRAJECTORY"):
        env.pop(key, None)
    env.update(changes)
    return env


class Bridge:
    """One device_bridge process with its output in files."""

    def __init__(self, *args, env=None):
        self.dir = tempfile.mkdtemp(prefix="bridge-peer-")
        self.out_path = os.path.join(self.dir, "out")
        self.err_path = os.path.join(self.dir, "err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen([BRIDGE] + list(args), stdout=out, stderr=err,
                                         env=env or bridge_env())

    def stdout(self):
        with open(self.out_path) as f:
            return f.read()

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("device_bridge did not stop within %g s" % WAIT)

class SimTimeGraph:
    """A private master with /use_sim_time true and this process's rospy node on it (rospy allows
    one node per process, so one graph per test module). The node follows /clock, or stays on
    the wall clock for tests whose waits must not stand still with a paused world."""

    def __init__(self, node, node_on_sim_time):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        self.master = RosMaster().__enter__()
        import rospy
        self.rospy = rospy
        # rospy picks its clock when the node starts.
        if node_on_sim_time:
            run(["rosparam", "set", "/use_sim_time", "true"])
        rospy.init_node(node, anonymous=True, disable_signals=True)
        if not node_on_sim_time:
            rospy.set_param("/use_sim_time", True)

    def close(self):
        self.rospy.signal_shutdown("test done")
        self.master.__exit__(None, None, None)


EVERY_DEVICE_WORLD = os.path.normpath(os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "worlds", "every_device.yaml"))


class BridgeClassTest(unittest.TestCase):
    """One master and one bridge for the class; `rospy`, `msg` and `srv` on the class."""

    NODE = "bridge_peer_test"  # the rospy node's name (made anonymous)
    READY = None               # a service of the bridge; the tests start once it is up

    @classmethod
    def bridge_env(cls):
        return bridge_env()

    @classmethod
    def setUpClass(cls):
        if not os.access(BRIDGE, os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built: %r" % BRIDGE)
        cls.master = RosMaster().__enter__()
        cls.bridge = Bridge(env=cls.bridge_env())
        import rospy
        from tamrix_ros import msg, srv
        cls.rospy, cls.msg, cls.srv = rospy, msg, srv
        rospy.init_node(cls.NODE, anonymous=True, disable_signals=True)
        try:
            rospy.wait_for_service(cls.READY, timeout=WAIT)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.rospy.signal_shutdown("test done")
        status = cls.bridge.stop()
        cls.master.__exit__(None, None, None)
        assert status == 0, "device_bridge exited with %s: %s" % (status, cls.bridge.stderr())
