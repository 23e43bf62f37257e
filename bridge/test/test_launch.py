"""Starting the bridge as a ROS user does: rosrun and roslaunch of the tamrix_bridge package,
private parameters and their precedence, and the refusal to replace a running node.

Environment (set by CTest): DEVICE_BRIDGE, PROJECT_ROOT, PYTHONPATH, ROS_PACKAGE_PATH (with the
build's package folder).
"""

import os
import signal
import subprocess
import unittest

from ros_peer import WAIT, RosMaster, run, wait_until
from bridge_fixture import bridge_env

ROOT = os.environ.get("PROJECT_ROOT", "")
EVERY = os.path.join(ROOT, "worlds", "every_device.yaml")
LIDAR = os.path.join(ROOT, "worlds", "lidar_lms141.yaml")


class Process:
    def __init__(self, args, env=None, cwd=None):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env or bridge_env(), cwd=cwd,
                                     start_new_session=True)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
        try:
            out = self.proc.communicate(timeout=WAIT)[0]
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            out = self.proc.communicate()[0]
        return self.proc.returncode, out


class LaunchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(os.environ.get("DEVICE_BRIDGE", ""), os.X_OK):
            raise unittest.SkipTest("DEVICE_BRIDGE not built")
        cls.master = RosMaster().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.master.__exit__(None, None, None)

    def tearDown(self):
        run(["rosparam", "delete", "/"])  # parameters outlive nodes on a master

    def service_exists(self, name):
        import rosgraph
        try:
            return any(s == name for s, _ in
                       rosgraph.Master("/launch_test").getSystemState()[2])
        except Exception:
            return False

    def test_rosrun_finds_the_bridge_and_its_examples(self):
        for exe in ("device_bridge", "scan_avoider.py", "enable_sensors.py"):
            with self.subTest(exe=exe):
                out = run(["rosrun", "tamrix_bridge", exe, "--help"])
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn(exe, out.stdout + out.stderr if exe == "device_bridge" else exe)
                self.assertTrue(out.stdout.strip())

    def test_a_second_bridge_of_the_same_name_is_refused(self):
        first = Process([os.environ["DEVICE_BRIDGE"], "--fast"])
        try:
            self.assertTrue(wait_until(lambda: self.service_exists("/rover/ps0/get_type")))
            for args in ([], ["__name:=rover"]):
                with self.subTest(args=args):
                    second = run([os.environ["DEVICE_BRIDGE"], "--fast"] + args,
                                 env=bridge_env())
                    self.assertEqual(second.returncode, 2)
                    for text in ("a node named /rover is already running",
                                 "--name NAME", "__name:=NAME"):
                        self.assertIn(text, second.stderr)
            self.assertIsNone(first.proc.poll(), "the running bridge was stopped")
            self.assertTrue(self.service_exists("/rover/ps0/get_type"))
            other = Process([os.environ["DEVICE_BRIDGE"], "--fast", "--name", "other"])
            try:
                self.assertTrue(wait_until(lambda: self.service_exists("/other/ps0/get_type")))
                self.assertIsNone(first.proc.poll())
            finally:
                self.assertEqual(other.stop()[0], 0)
        finally:
            status, out = first.stop()
        self.assertEqual(status, 0, out)
        # A name left on the master by a bridge that was killed is taken over.
        import rosgraph
        master = rosgraph.Master("/launch_test")

        def uri():
            try:
                return master.lookupNode("/rover")
            except Exception:
                return None
        killed = Process([os.environ["DEVICE_BRIDGE"], "--fast"])
        self.assertTrue(wait_until(lambda: self.service_exists("/rover/ps0/get_type")))
        stale = uri()
        os.killpg(killed.proc.pid, signal.SIGKILL)
        killed.proc.wait()
        again = Process([os.environ["DEVICE_BRIDGE"], "--fast"])
        try:
            self.assertTrue(wait_until(lambda: uri() not in (None, stale)))
            self.assertTrue(wait_until(lambda: self.service_exists("/rover/ps0/get_type")))
            self.assertIsNone(again.proc.poll())
        finally:
            status, out = again.stop()
        self.assertEqual(status, 0, out)

    def test_private_parameters_win_over_the_environment(self):
        cases = [
            # (arguments, environment, status, text in the output)
            (["_world:=" + EVERY, "_duration:=1", "--fast"], {"TAMRIX_WORLD": LIDAR}, 0,
             "every_device.yaml"),
            (["_duration:=-3"], {}, 2, "parameter /rover/duration must be a positive number"),
            (["_fast:=maybe"], {}, 2, "parameter /rover/fast must be true or false"),
            (["_paused:=2"], {}, 2, "parameter /rover/paused must be true or false"),
            (["_cmd_vel_timeout:=-1"], {}, 2, "parameter /rover/cmd_vel_timeout must be"),
            (["_robot:=nobody", "_duration:=1"], {}, 1, "no robot named 'nobody'"),
        ]
        for args, env, status, text in cases:
            with self.subTest(args=args):
                out = run([os.environ["DEVICE_BRIDGE"]] + args, env=bridge_env(**env))
                self.assertEqual(out.returncode, status, out.stdout + out.stderr)
                self.assertIn(text, out.stdout + out.stderr)
                run(["rosparam", "delete", "/"])
        # A parameter already on the server counts like one on the command line.
        run(["rosparam", "set", "/rover/duration", "1"])
        run(["rosparam", "set", "/rover/fast", "true"])
        out = run([os.environ["DEVICE_BRIDGE"]], env=bridge_env(TAMRIX_DURATION="600"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("as fast as possible", out.stdout)

    def test_a_parameter_left_on_the_master_that_beats_the_environment_is_named(self):
        noisy = os.path.join(ROOT, "worlds", "noisy.yaml")
        # An earlier run's _world:=... stays on the master under the same node name.
        run(["rosparam", "set", "/rover/world", EVERY])
        out = run([os.environ["DEVICE_BRIDGE"], "_duration:=0.1", "--fast"],
                  env=bridge_env(TAMRIX_WORLD=noisy))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("robot 'rover' of " + EVERY, out.stdout)
        self.assertIn("warning: parameter /rover/world ('%s') wins over TAMRIX_WORLD ('%s')"
                      % (EVERY, noisy), out.stderr)
        self.assertIn("rosparam delete /rover/world", out.stderr)
        # Given on this command line, or agreeing with the variable, it is what was asked for.
        for args, env in ((["_world:=" + EVERY], {"TAMRIX_WORLD": noisy}),
                          ([], {"TAMRIX_WORLD": EVERY})):
            with self.subTest(args=args, env=env):
                out = run([os.environ["DEVICE_BRIDGE"], "_duration:=0.1", "--fast"] + args,
                          env=bridge_env(**env))
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertNotIn("warning: parameter", out.stderr)

    def test_roslaunch_with_world_namespace_and_name(self):
        launch = Process(["roslaunch", "tamrix_bridge", "robot.launch",
                          "world:=worlds/every_device.yaml", "ns:=/lab", "name:=r1",
                          "fast:=true", "paused:=true"], cwd=ROOT, env=bridge_env(PWD=ROOT))
        try:
            self.assertTrue(wait_until(lambda: self.service_exists("/lab/r1/lidar/enable")))
            self.assertEqual(run(["rosparam", "get", "/use_sim_time"]).stdout.strip(), "true")
            # The node's own services come after the devices' in start-up.
            for name in ("/lab/r1/left_wheel_motor/set_velocity", "/lab/r1/front_range/enable",
                         "/lab/r1/step", "/lab/r1/reset_world"):
                self.assertTrue(wait_until(lambda: self.service_exists(name)), name)
            import rosgraph
            master = rosgraph.Master("/launch_test")
            wanted = {"/lab/r1/odom", "/clock", "/tf_static"}
            self.assertTrue(wait_until(
                lambda: wanted <= {t for t, _ in master.getSystemState()[0]}))
        finally:
            status, out = launch.stop()
        self.assertIn("every_device.yaml", out)
        self.assertIn("paused: /lab/r1/step steps it", out)

    def test_world_launch_runs_a_world_of_several_bridges(self):
        world = "bridge/test/worlds/two_bridges.yaml"
        out_dir = os.path.join(self.master.log_dir, "world_launch")
        launch = Process(["roslaunch", "tamrix_bridge", "world.launch", "world:=" + world,
                          "fast:=true", "output:=" + out_dir], cwd=ROOT, env=bridge_env(PWD=ROOT))
        try:
            import rosgraph
            master = rosgraph.Master("/launch_test")
            for name in ("/a/reset_world", "/b/reset_world", "/a/lidar/enable"):
                self.assertTrue(wait_until(lambda: self.service_exists(name)), name)
            self.assertEqual(run(["rosparam", "get", "/use_sim_time"]).stdout.strip(), "true")
            wanted = {"/a/odom", "/b/odom", "/clock"}
            self.assertTrue(wait_until(
                lambda: wanted <= {t for t, _ in master.getSystemState()[0]}))
            clock = dict(master.getSystemState()[0])["/clock"]
            self.assertEqual(len(clock), 1, clock)
            self.assertIn(clock[0], ("/a", "/b"))
            # The world runs, and one bridge's pause stops it for the other.
            paused = run(["rosservice", "call", "/a/pause"])
            self.assertIn("paused at", paused.stdout)
            self.assertNotIn("paused at 0.000 s", paused.stdout)
            self.assertTrue(wait_until(lambda: "already paused" in run(
                ["rosservice", "call", "/b/pause"]).stdout))
        finally:
            status, out = launch.stop()
        # Each controller's output goes to its log in the world's output folder.
        with open(os.path.join(out_dir, "a.log"), errors="replace") as log:
            self.assertIn("in a shared world run as fast as possible", log.read())
        self.assertIn("c: started", out)  # the sample controller beside the bridges

    def test_world_rviz_shows_each_bridged_robot(self):
        tool = os.path.join(ROOT, "bridge", "package", "examples", "world_rviz.py")
        cases = [
            ("bridge/test/worlds/two_bridges.yaml", 0,
             ["/a/odom", "/a/ground_truth", "/a/lidar/laser_scan", "/b/odom",
              "/b/lidar/laser_scan"], ["/c/"]),
            ("worlds/swarm.yaml", 1, [], []),  # no bridge in it
            ("worlds/no_such_world.yaml", 1, [], []),
        ]
        for world, status, present, absent in cases:
            with self.subTest(world=world):
                out = run(["/usr/bin/python3", tool, os.path.join(ROOT, world), "--print"])
                self.assertEqual(out.returncode, status, out.stderr)
                for text in present:
                    self.assertIn("Topic: " + text + "\n", out.stdout)
                for text in absent:
                    self.assertNotIn(text, out.stdout)
                if status:
                    self.assertIn(world, out.stderr)
                else:
                    self.assertIn("Fixed Frame: world", out.stdout)


if __name__ == "__main__":
    unittest.main()
