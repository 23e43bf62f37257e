"""What a lab's ROS stack needs of the bridge: frames a localization node can parent, the
world's map, the robot's model, camera intrinsics and point clouds, rates set at start,
bounded speed with /clock while paused, and bags read back whole. The real device_bridge
under a private rosmaster with /use_sim_time set, mostly in worlds/every_device.yaml (the rover
at the origin facing +x; the tall box's face 0.9 m ahead, 0.6 m wide and high; 4 m hall).

Environment (set by CTest): DEVICE_BRIDGE, TAMRIX_MAP, PROJECT_WORLDS, PYTHONPATH,
ROS_PACKAGE_PATH.
"""

import glob
import math
import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from ros_peer import WAIT, Collector, run, wait_until
from bridge_fixture import BRIDGE, Bridge, SimTimeGraph, bridge_env

WORLDS = os.environ.get("PROJECT_WORLDS", "")
EVERY = os.path.join(WORLDS, "every_device.yaml")
GRAPH = None


def setUpModule():
    global GRAPH
    GRAPH = SimTimeGraph("ros_stack_test", node_on_sim_time=True)


def tearDownModule():
    GRAPH.close()


def start(*args, world=EVERY, ready="/rover/step", **env):
    """A bridge, once every name of it is on the master (~step comes last)."""
    import rospy
    bridge = Bridge(*args, env=bridge_env(TAMRIX_WORLD=world, **env))
    try:
        rospy.wait_for_service(ready, timeout=WAIT)
    except Exception:
        bridge.stop()
        raise AssertionError("the bridge did not start: " + bridge.stderr())
    return bridge


def stop(test, bridge):
    status = bridge.stop()
    test.assertEqual(status, 0, bridge.stderr())


def one(topic, cls, timeout=WAIT):
    import rospy
    c = Collector(rospy, topic, cls)
    try:
        got = c.wait_for(1, timeout)
    finally:
        c.close()
    assert got, "nothing on " + topic
    return got[0]


def call(name, srv_class, value):
    import rospy
    return rospy.ServiceProxy(name, srv_class)(value)


def latched_static_transforms():
    """Every transform on /tf_static, by child frame."""
    from tf2_msgs.msg import TFMessage
    import rospy
    c = Collector(rospy, "/tf_static", TFMessage)
    try:
        time.sleep(0.5)  # every latched publisher on the master has sent its message by then
        got = c.wait_for(1)
    finally:
        c.close()
    return {t.child_frame_id: t for m in got for t in m.transforms}


class FramesTest(unittest.TestCase):
    def tearDown(self):
        run(["rosparam", "delete", "/rover"])

    def test_a_localization_node_parents_odom(self):
        import rospy
        import tf2_ros
        from geometry_msgs.msg import TransformStamped
        # Paced: run --fast, the bridge may send its transforms faster than this process takes
        # them in, and the buffer's odom then lags the clock the map's stamps come from.
        bridge = start("_localization:=true")
        try:
            parents = {t.header.frame_id for child, t in latched_static_transforms().items()
                       if child == "rover/odom"}
            self.assertEqual(parents, set())
            # The stand-in localization node: the robot is 1 m east of the map's origin.
            broadcaster = tf2_ros.TransformBroadcaster()
            buffer = tf2_ros.Buffer()
            listener = tf2_ros.TransformListener(buffer)  # noqa: F841 (keeps listening)
            t = TransformStamped()
            t.header.frame_id, t.child_frame_id = "map", "rover/odom"
            t.transform.translation.x, t.transform.rotation.w = 1.0, 1.0

            found = []

            def resolves():
                t.header.stamp = rospy.Time.now()
                broadcaster.sendTransform(t)
                try:
                    found.append(buffer.lookup_transform("map", "rover/base_link",
                                                         rospy.Time(0)))
                except tf2_ros.TransformException:
                    return False
                return True
            self.assertTrue(wait_until(resolves))
            self.assertAlmostEqual(found[-1].transform.translation.x, 1.0, places=2)
            self.assertFalse(buffer.can_transform("world", "rover/odom", rospy.Time(0)))
        finally:
            stop(self, bridge)
        # Without it the bridge keeps its own parent for odom.
        run(["rosparam", "delete", "/rover"])
        bridge = start("--fast")
        try:
            self.assertEqual(latched_static_transforms()["rover/odom"].header.frame_id, "world")
        finally:
            stop(self, bridge)

    def test_wheels_turn_and_sensors_sit_at_their_height(self):
        import rospy
        import tf2_ros
        from sensor_msgs.msg import JointState
        from tamrix_ros import srv
        bridge = start("--paused", ready="/rover/step")
        try:
            static = latched_static_transforms()
            self.assertAlmostEqual(static["rover/depth_camera"].transform.translation.z, 0.2)
            self.assertAlmostEqual(static["rover/gps"].transform.translation.z, 0.3)
            self.assertEqual(static["rover/left_wheel_motor"].header.frame_id, "rover/left_wheel")
            self.assertEqual(static["rover/depth_camera_optical"].header.frame_id,
                             "rover/depth_camera")
            buffer = tf2_ros.Buffer()
            listener = tf2_ros.TransformListener(buffer)  # noqa: F841 (keeps listening)
            joints = Collector(rospy, "/rover/joint_states", JointState)
            try:
                self.assertTrue(wait_until(lambda: joints.sub.get_num_connections() > 0))
                # One step first: this node's clock jumps back to the new bridge's time and
                # empties the tf buffer then, not after the steps below.
                self.assertTrue(call("/rover/step", srv.set_int, 1).success)
                time.sleep(0.5)
                call("/rover/left_wheel_motor/set_position", srv.set_float, float("inf"))
                call("/rover/left_wheel_motor/set_velocity", srv.set_float, 2.0)
                self.assertTrue(call("/rover/step", srv.set_int, 10).success)
                last = joints.wait_for(11)[-1]
                self.assertEqual(last.name, ["rover/left_wheel_joint", "rover/right_wheel_joint"])
                angle, right = last.position
                self.assertAlmostEqual(angle, 2.0 * 0.32, delta=0.07)
                self.assertEqual(right, 0.0)
                # The motor's frame at the wheel, turning about the axle (y) with the joint.
                # (Waits on the wall clock: the paused bridge's time stands still.)
                self.assertTrue(wait_until(lambda: buffer.can_transform(
                    "rover/base_link", "rover/left_wheel_motor", last.header.stamp)))
                wheel = buffer.lookup_transform("rover/base_link", "rover/left_wheel_motor",
                                                last.header.stamp)
                p, q = wheel.transform.translation, wheel.transform.rotation
                self.assertEqual((round(p.x, 6), round(p.y, 6), round(p.z, 6)), (0.0, 0.13, 0.05))
                self.assertEqual((round(q.x, 6), round(q.z, 6)), (0.0, 0.0))
                self.assertAlmostEqual(q.y, math.sin(angle / 2), places=5)
            finally:
                joints.close()
            # The optical frame looks along the camera's x: optical z is the camera's x, x
            # right its -y, y down its -z.
            o = buffer.lookup_transform("rover/depth_camera", "rover/depth_camera_optical",
                                        rospy.Time(0)).transform.rotation
            for axis, expected in [((0, 0, 1), (1, 0, 0)), ((1, 0, 0), (0, -1, 0)),
                                   ((0, 1, 0), (0, 0, -1))]:
                self.assertEqual(tuple(round(v, 6) + 0.0 for v in rotate(o, axis)), expected)
        finally:
            stop(self, bridge)


def rotate(q, v):
    """v rotated by the quaternion q."""
    x, y, z, w = q.x, q.y, q.z, q.w
    vx, vy, vz = v
    # t = 2 q_vec x v; v' = v + w t + q_vec x t
    tx, ty, tz = 2 * (y * vz - z * vy), 2 * (z * vx - x * vz), 2 * (x * vy - y * vx)
    return (vx + w * tx + (y * tz - z * ty), vy + w * ty + (z * tx - x * tz),
            vz + w * tz + (x * ty - y * tx))


class EnableAtStartTest(unittest.TestCase):
    def tearDown(self):
        run(["rosparam", "delete", "/rover"])

    def test_sensors_publish_at_the_periods_the_parameter_gives(self):
        from sensor_msgs.msg import LaserScan
        from tamrix_ros import srv
        run(["rosparam", "set", "/rover/enable",
             "{lidar: 64, front_range: 32, left_wheel_motor: {torque_feedback_sensor: 96}}"])
        bridge = start("--fast")
        try:
            for device, period in [("lidar", 64), ("front_range", 32), ("gps", 0),
                                   ("left_wheel_motor/torque_feedback_sensor", 96)]:
                with self.subTest(device=device):
                    self.assertEqual(call("/rover/%s/get_sampling_period" % device, srv.get_int,
                                          True).value, period)
            self.assertEqual(len(one("/rover/lidar/laser_scan", LaserScan).ranges), 90)
        finally:
            stop(self, bridge)
        # A map as YAML text on the command line, as roscpp hands it over (a string).
        bridge = start("--fast",
                       "_enable:={lidar: 64, left_wheel_motor: {torque_feedback_sensor: 96}}")
        try:
            for device, period in [("lidar", 64), ("gps", 0),
                                   ("left_wheel_motor/torque_feedback_sensor", 96)]:
                with self.subTest(device=device, given="command line"):
                    self.assertEqual(call("/rover/%s/get_sampling_period" % device, srv.get_int,
                                          True).value, period)
        finally:
            stop(self, bridge)
        # One period for every sensor.
        bridge = start("--fast", "_enable:=96")
        try:
            for device in ("gps", "depth_camera", "battery_sensor", "keyboard"):
                with self.subTest(device=device):
                    self.assertEqual(call("/rover/%s/get_sampling_period" % device, srv.get_int,
                                          True).value, 96)
        finally:
            stop(self, bridge)

    def test_a_wrong_name_or_period_stops_the_bridge_naming_it(self):
        # Each value set by rosparam and given as _enable:=VALUE on the command line (where a map
        # arrives as text): the same error.
        cases = [
            ("{lidar: 64, lidr: 32}", ": no sensor 'lidr' on this robot"),
            ("{lidar: 50}", ": the period of 'lidar' is not a positive multiple of the basic "
                            "step (32 ms), got <value><i4>50</i4></value>"),
            ("{lidar: -32}", ": the period of 'lidar' is not a positive"),
            ("{lidar: fast}", ": the period of 'lidar' is not a whole number of ms"),
            ("{left_wheel_motor: {torque_feedback_sensor: 33}}",
             ": the period of 'left_wheel_motor/torque_feedback_sensor' is not a positive"),
            ("0", ": must be a period for every sensor or a map"),
            ("[64]", ": must be a period for every sensor or a map"),
        ]
        for value, text in cases:
            for given in ("rosparam", "command line"):
                with self.subTest(value=value, given=given):
                    run(["rosparam", "delete", "/rover"])  # a map set over a map merges with it
                    args = [BRIDGE, "--fast"]
                    if given == "rosparam":
                        run(["rosparam", "set", "/rover/enable", value])
                    else:
                        args.append("_enable:=" + value)
                    out = run(args, env=bridge_env(TAMRIX_WORLD=EVERY))
                    self.assertEqual(out.returncode, 2, out.stdout + out.stderr)
                    self.assertIn("parameter /rover/enable" + text, out.stderr)
        # Text that is not YAML at all says where it goes wrong.
        out = run([BRIDGE, "--fast", "_enable:={lidar: 64"], env=bridge_env(TAMRIX_WORLD=EVERY))
        self.assertEqual(out.returncode, 2, out.stdout + out.stderr)
        self.assertRegex(out.stderr, r"parameter /rover/enable must be a period for every sensor "
                                     r"or a map \{sensor: period\} in YAML \(.+ at column \d+\)")


class SpeedAndClockTest(unittest.TestCase):
    def test_speed_bounds_the_pace_and_clock_ticks_while_paused(self):
        from rosgraph_msgs.msg import Clock
        from std_srvs.srv import Trigger
        from tamrix_ros import srv
        import rospy
        bridge = start("--speed", "4", "--paused")
        try:
            self.assertIn("at most 4 times real time", bridge.stdout())
            clocks = Collector(rospy, "/clock", Clock)
            try:
                # Paused from the start at time 0; then one step, and the paused time again.
                self.assertTrue(call("/rover/step", srv.set_int, 1).success)
                got = clocks.wait_for(4)
                self.assertGreaterEqual(len(got), 4)
                self.assertEqual({m.clock.to_nsec() for m in got[-3:]}, {32000000})
                before = clocks.count()
                self.assertTrue(rospy.ServiceProxy("/rover/resume", Trigger)().success)
                started = time.monotonic()
                clocks.wait_for(before + 200)
                wall = time.monotonic() - started
                ticks = clocks.messages[before:before + 200]
                simulated = (ticks[-1].clock - ticks[0].clock).to_sec()
                # 199 steps of 32 ms at 4x take 1.6 s: never faster, and not far behind.
                self.assertGreaterEqual(wall, simulated / 4 * 0.95)
                self.assertLess(wall, simulated / 4 * 3)
            finally:
                clocks.close()
        finally:
            stop(self, bridge)

    def test_wrong_speed_is_refused(self):
        for args, text in [(["--speed", "0"], "invalid --speed '0'"),
                           (["--speed", "fast"], "invalid --speed 'fast'"),
                           (["_speed:=-2"], "parameter /rover/speed must be a factor")]:
            with self.subTest(args=args):
                out = run([BRIDGE] + args, env=bridge_env(TAMRIX_WORLD=EVERY))
                self.assertEqual(out.returncode, 2)
                self.assertIn(text, out.stderr)
                run(["rosparam", "delete", "/rover"])


class CameraTest(unittest.TestCase):
    def tearDown(self):
        run(["rosparam", "delete", "/rover"])

    """The depth camera 0.2 m up, 0.15 m ahead of the centre, 160 x 120, fov 2 rad: the tall
    box's face 0.75 m ahead of it, from 0.3 m left to 0.3 m right, floor to 0.6 m."""

    def test_intrinsics_project_the_box_edge_and_points_lie_on_its_face(self):
        from sensor_msgs.msg import CameraInfo, Image, PointCloud2
        from tamrix_ros import srv
        run(["rosparam", "set", "/rover/enable", "{depth_camera: 32}"])
        bridge = start("--fast")
        try:
            info = one("/rover/depth_camera/camera_info", CameraInfo)
            image = one("/rover/depth_camera/range_image", Image)
            cloud = one("/rover/depth_camera/points", PointCloud2)
        finally:
            stop(self, bridge)
        self.assertEqual((info.width, info.height), (160, 120))
        self.assertEqual(info.header.frame_id, "rover/depth_camera_optical")
        self.assertEqual(cloud.header.frame_id, "rover/depth_camera_optical")
        fx, cx, fy, cy = info.K[0], info.K[2], info.K[4], info.K[5]
        self.assertAlmostEqual(fx, 80 / math.tan(1.0))
        self.assertEqual(fx, fy)
        depth = struct.unpack("<%df" % (160 * 120), bytes(image.data))
        # By hand: the box's left edge, 0.3 m left (optical x = -0.3) at 0.75 m depth, lies at
        # u = cx - fx * 0.4; along the row at the camera's height (v = cy, between rows 59
        # and 60), every column right of u up to the mirrored edge sees the face.
        edge = cx - fx * 0.3 / 0.75
        row = 59
        face = [c for c in range(160) if abs(depth[row * 160 + c] - 0.75) < 1e-4]
        self.assertTrue(face)
        self.assertLessEqual(abs(face[0] - edge), 1.0, (face[0], edge))
        self.assertLessEqual(abs(face[-1] - (2 * cx - edge)), 1.0)
        # The cloud: organised like the image, each seen pixel at its depth, on the face.
        self.assertEqual((cloud.width, cloud.height, cloud.point_step), (160, 120, 12))
        points = struct.iter_unpack("<3f", bytes(cloud.data))
        on_face = 0
        for i, (x, y, z) in enumerate(points):
            d = depth[i]
            if not math.isfinite(d):
                self.assertTrue(math.isnan(z))
                continue
            self.assertAlmostEqual(z, d, places=5)
            if abs(z - 0.75) < 1e-4:
                on_face += 1
                # In base_link: x = 0.15 + z, y = -x, z = 0.2 - y.
                self.assertLessEqual(abs(x), 0.3 + 1e-4)
                self.assertGreaterEqual(0.2 - y, -1e-4)
                self.assertLessEqual(0.2 - y, 0.6 + 1e-4)
        self.assertGreater(on_face, 500)


class MapTest(unittest.TestCase):
    def tearDown(self):
        run(["rosparam", "delete", "/rover"])

    def test_scan_end_points_fall_on_occupied_cells_of_the_map_and_the_tool_agrees(self):
        from nav_msgs.msg import MapMetaData, OccupancyGrid, Odometry
        from sensor_msgs.msg import LaserScan
        run(["rosparam", "set", "/rover/enable", "{lidar: 32}"])
        bridge = start("--fast", "_map_resolution:=0.02")
        try:
            grid = one("/rover/map", OccupancyGrid)
            meta = one("/rover/map_metadata", MapMetaData)
            scan = one("/rover/lidar/laser_scan", LaserScan)
            truth = one("/rover/ground_truth", Odometry).pose.pose
        finally:
            stop(self, bridge)
        self.assertEqual(grid.header.frame_id, "world")
        self.assertEqual((meta.width, meta.height), (grid.info.width, grid.info.height))
        self.assertAlmostEqual(grid.info.resolution, 0.02)
        info = grid.info
        yaw = 2 * math.atan2(truth.orientation.z, truth.orientation.w)
        lx = truth.position.x + 0.1 * math.cos(yaw)  # the lidar's mount
        ly = truth.position.y + 0.1 * math.sin(yaw)
        ends = 0
        for i, r in enumerate(scan.ranges):
            if not math.isfinite(r):
                continue
            a = yaw + scan.angle_min + i * scan.angle_increment
            x, y = lx + r * math.cos(a), ly + r * math.sin(a)
            col = math.floor((x - info.origin.position.x) / info.resolution)
            row = math.floor((y - info.origin.position.y) / info.resolution)
            self.assertEqual(grid.data[row * info.width + col], 100,
                             "ray %d ends at (%.3f, %.3f) on a free cell" % (i, x, y))
            ends += 1
        self.assertGreater(ends, 80)
        self.assertGreater(grid.data.count(0), grid.data.count(100))
        # The same grid as a map server's files.
        with tempfile.TemporaryDirectory() as folder:
            out = run([os.environ["TAMRIX_MAP"], EVERY, "-r", "0.02", "-o",
                       os.path.join(folder, "hall")])
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(os.path.join(folder, "hall.yaml")) as f:
                import yaml
                description = yaml.safe_load(f)
            self.assertEqual(description["image"], "hall.pgm")
            self.assertAlmostEqual(description["origin"][0], info.origin.position.x)
            self.assertAlmostEqual(description["origin"][1], info.origin.position.y)
            with open(os.path.join(folder, "hall.pgm"), "rb") as f:
                pgm = f.read()
        header = b"P5\n%d %d\n255\n" % (info.width, info.height)
        self.assertTrue(pgm.startswith(header))
        pixels = pgm[len(header):]
        for row in range(info.height):
            top = (info.height - 1 - row) * info.width  # the image's first row is the top
            cells = grid.data[row * info.width:(row + 1) * info.width]
            self.assertEqual(bytes(0 if c == 100 else 254 for c in cells),
                             pixels[top:top + info.width], "row %d" % row)

    def test_map_tool_refuses_bad_input(self):
        tool = os.environ["TAMRIX_MAP"]
        for args, status, text in [([EVERY, "-r", "0"], 2, "invalid -r '0'"),
                                   ([EVERY, "-r", "1e-7"], 2, "too fine"),
                                   ([], 2, "no world file given"),
                                   (["/nonexistent.yaml"], 1, "nonexistent.yaml"),
                                   ([EVERY, "-o", "/nonexistent/dir/map"], 1, "cannot write")]:
            with self.subTest(args=args):
                out = run([tool] + args)
                self.assertEqual(out.returncode, status, out.stdout + out.stderr)
                self.assertIn(text, out.stderr)


class RobotModelTest(unittest.TestCase):
    def test_check_urdf_accepts_the_model_of_every_world(self):
        worlds = sorted(glob.glob(os.path.join(WORLDS, "*.yaml")))
        self.assertGreaterEqual(len(worlds), 5)
        for world in worlds:
            with self.subTest(world=os.path.basename(world)):
                bridge = start("--paused", "--name", "model", world=world,
                               ready="/model/step")
                try:
                    out = run(["rosparam", "get", "/model/robot_description"])
                finally:
                    stop(self, bridge)
                import yaml
                urdf = yaml.safe_load(out.stdout)
                with tempfile.NamedTemporaryFile("w", suffix=".urdf") as f:
                    f.write(urdf)
                    f.flush()
                    checked = run(["check_urdf", f.name])
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertIn("root Link: model/base_link", checked.stdout)
                # A continuous joint per wheel, a link per device frame.
                self.assertGreaterEqual(urdf.count('type="continuous"'), 2)
                self.assertIn('link name="model/base_link"', urdf)


class CovarianceTest(unittest.TestCase):
    def tearDown(self):
        run(["rosparam", "delete", "/rover"])

    def test_noise_settings_fill_the_covariances_and_exact_devices_leave_them(self):
        from sensor_msgs.msg import Imu, NavSatFix
        enable = "{gps: 32, gyro: 32, accelerometer: 32, %s: 32}"
        # (world, inertial unit, gps sigma, gyro, accelerometer, inertial unit)
        for world, unit, sigmas in [(os.path.join(WORLDS, "noisy.yaml"), "imu",
                                     (0.02, 0.002, 0.05, 0.005)),
                                    (EVERY, "inertial_unit", (0.0, 0.0, 0.0, 0.0))]:
            with self.subTest(world=os.path.basename(world)):
                run(["rosparam", "delete", "/rover"])  # a map set over a map merges with it
                run(["rosparam", "set", "/rover/enable", enable % unit])
                bridge = start("--fast", world=world)
                try:
                    fix = one("/rover/gps/values", NavSatFix)
                    gyro = one("/rover/gyro/values", Imu)
                    accel = one("/rover/accelerometer/values", Imu)
                    orientation = one("/rover/%s/roll_pitch_yaw" % unit, Imu)
                finally:
                    stop(self, bridge)
                for name, covariance, sigma in [
                        ("gps", fix.position_covariance, sigmas[0]),
                        ("gyro", gyro.angular_velocity_covariance, sigmas[1]),
                        ("accelerometer", accel.linear_acceleration_covariance, sigmas[2]),
                        ("inertial unit", orientation.orientation_covariance, sigmas[3])]:
                    v = sigma * sigma
                    self.assertEqual(list(covariance), [v, 0, 0, 0, v, 0, 0, 0, v], name)
                self.assertEqual(fix.position_covariance_type, 2 if sigmas[0] else 0)
                # What each message does not carry stays marked so.
                self.assertEqual(gyro.orientation_covariance[0], -1.0)
                self.assertEqual(orientation.angular_velocity_covariance[0], -1.0)


class RvizConfigTest(unittest.TestCase):
    def tearDown(self):
        run(["rosparam", "delete", "/rover"])

    def test_configuration_shows_the_model_map_and_every_sensor_of_the_robot_named(self):
        import yaml
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package",
                              "examples", "rviz_config.py")
        run(["rosparam", "set", "/lab_rover/enable",
             "{lidar: 64, front_range: 64, depth_camera: 64}"])
        bridge = start("--fast", "--name", "lab_rover", ready="/lab_rover/step")
        try:
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "robot.rviz")
                out = run(["/usr/bin/python3", script, "lab_rover", "--output", path])
                self.assertEqual(out.returncode, 0, out.stderr)
                with open(path) as f:
                    config = yaml.safe_load(f)
        finally:
            stop(self, bridge)
            run(["rosparam", "delete", "/lab_rover"])
        shown = {(d["Class"], d.get("Topic", d.get("Robot Description")), d["Enabled"])
                 for d in config["Visualization Manager"]["Displays"]}
        for display in [("rviz/RobotModel", "/lab_rover/robot_description", True),
                        ("rviz/Map", "/lab_rover/map", True),
                        ("rviz/LaserScan", "/lab_rover/lidar/laser_scan", True),
                        ("rviz/Range", "/lab_rover/front_range/value", True),
                        ("rviz/PointCloud2", "/lab_rover/depth_camera/points", True),
                        ("rviz/Odometry", "/lab_rover/odom", True)]:
            self.assertIn(display, shown)
        self.assertEqual(config["Visualization Manager"]["Global Options"]["Fixed Frame"], "world")


class BagTest(unittest.TestCase):
    """rosbag record -a of every sensor of every_device.yaml at the basic period (32 ms: every
    step; the depth camera's image and cloud included) at 10 times real time: nothing lost, and
    every type read back whole with the package's own classes."""

    STEPS = 150
    # Sensors' period, ms (docs/PERFORMANCE.md runs it at others to see what a recorder keeps).
    PERIOD = int(os.environ.get("ROS_STACK_BAG_PERIOD", "32"))

    def record(self, path):
        """Records STEPS steps of a paused bridge into `path`; answers what the recorder lost:
        [(topic, kept, wanted)], and the messages by datatype."""
        import rosgraph
        from tamrix_ros import bag, srv
        events = tempfile.NamedTemporaryFile("w", suffix=".events", delete=False)
        events.write("1.0 key a\n2.0 key b\n")  # in the stepped window: Int32Stamped on record
        events.close()
        bridge = start("--speed", "10", "--paused", "_enable:=%d" % self.PERIOD,
                       ready="/rover/step", TAMRIX_EVENTS=events.name)
        recorder = None
        try:
            master = rosgraph.Master("/bag_test")
            published = {t for t, nodes in master.getSystemState()[0] if "/rover" in nodes}
            # A recorder on simulated time waits for a time other than 0: one step first.
            self.assertTrue(call("/rover/step", srv.set_int, 1).success)
            recorder = subprocess.Popen(["rosbag", "record", "-a", "-O", path, "__name:=recorder"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

            def missing():
                return published - {t for t, nodes in master.getSystemState()[1]
                                    if "/recorder" in nodes}
            self.assertTrue(wait_until(lambda: not missing()), missing())
            # Registered is not connected: a message sent before the recorder's connection to
            # the bridge is made is not its to lose. The bridge's own account of its links.
            import xmlrpc.client
            bridge_api = xmlrpc.client.ServerProxy(master.lookupNode("/rover"))

            def unconnected():
                links = bridge_api.getBusInfo("/bag_test")[2]
                return published - {link[4] for link in links if link[2] == "o" and link[5]}
            self.assertTrue(wait_until(lambda: not unconnected()), unconnected())
            started = time.monotonic()
            self.assertTrue(call("/rover/step", srv.set_int, self.STEPS).success)
            self.assertGreaterEqual(time.monotonic() - started, self.STEPS * 0.0032 * 0.95)
            # The recorder writes what reached it: once the bag stops growing it has everything
            # the bridge sent (a busy machine can hold it well behind the steps).
            active = path + ".active"
            size = lambda: os.path.getsize(active) if os.path.exists(active) else -1
            previous = -2
            deadline = time.monotonic() + WAIT
            while size() != previous and time.monotonic() < deadline:
                previous = size()
                time.sleep(1.0)
        finally:
            if recorder:
                recorder.send_signal(signal.SIGINT)
                recorder.wait(timeout=WAIT)
                # `rosbag record` passes the signal on to its recorder and ends at once; the
                # recorder closes the bag and gives it its name a moment later.
                wait_until(lambda: os.path.exists(path) and not os.path.exists(path + ".active"))
            stop(self, bridge)
            os.unlink(events.name)
        # The node's own topics every step after the first, the sensors every PERIOD ms.
        steps = {32000000 * (i + 2) for i in range(self.STEPS)}
        sampled = {t for t in steps if t % (self.PERIOD * 1000000) == 0}
        each_step = {"/clock", "/rover/odom", "/rover/ground_truth", "/rover/joint_states"}
        stamps, messages = {}, {}
        for topic, message, _ in bag.read_messages(path):
            messages.setdefault(message._type, []).append(message)
            header = getattr(message, "header", None)
            if topic == "/clock":
                stamps.setdefault(topic, set()).add(message.clock.to_nsec())
            elif header is not None:
                stamps.setdefault(topic, []).append(header.stamp.to_nsec())
        # Every step once on every topic that publishes each step.
        # (Keys and radar targets come as they happen; the map is latched at the start.)
        regular = [t for t in stamps if t not in ("/rover/keyboard/key", "/rover/radar/targets",
                                                  "/rover/map", "/rover/map_metadata",
                                                  "/rosout", "/rosout_agg")]
        self.assertGreater(len(regular), 30)
        lost = []
        for topic in sorted(regular):
            wanted = steps if topic in each_step else sampled
            kept = set(stamps[topic]) & wanted
            if kept != wanted:
                lost.append((topic, len(kept), len(wanted),
                             "first lost at step %d" % (min(wanted - kept) // 32000000)))
        return lost, messages

    def test_nothing_is_lost_at_speed_ten_and_every_type_reads_back(self):
        folder = tempfile.mkdtemp(prefix="ros-stack-bag-")
        lost, messages = self.record(os.path.join(folder, "speed10.bag"))
        self.maxDiff = None
        self.assertEqual(lost, [], "(topic, kept, wanted, where)")
        # Each tamrix_ros type, whole.
        for datatype in ("tamrix_ros/Float64Stamped", "tamrix_ros/Int8Stamped",
                         "tamrix_ros/Int32Stamped", "tamrix_ros/BoolStamped",
                         "tamrix_ros/RadarTarget"):
            with self.subTest(datatype=datatype):
                self.assertIn(datatype, messages)
        keys = [m.data for m in messages["tamrix_ros/Int32Stamped"]]
        self.assertEqual(keys, [65, 66])
        self.assertEqual(messages["tamrix_ros/BoolStamped"][0].header.frame_id, "rover/rear_bumper")
        self.assertEqual(messages["tamrix_ros/BoolStamped"][0].data, True)
        targets = messages["tamrix_ros/RadarTarget"]
        self.assertTrue(all(0.1 <= t.distance <= 3.0 for t in targets))
        battery = [m.data for m in messages["tamrix_ros/Float64Stamped"]
                   if m.header.frame_id == "rover/battery_sensor"]
        self.assertTrue(battery and all(4900 < e <= 5000 for e in battery), battery[:3])


if __name__ == "__main__":
    unittest.main()
