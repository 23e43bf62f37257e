"""GPS, compass, inertial unit, gyro and accelerometer of the real device_bridge on the wire, in
worlds/every_device.yaml under a private rosmaster, read by rospy and the rostopic and rosservice
CLIs.

Environment (set by CTest): DEVICE_BRIDGE, and PYTHONPATH / ROS_PACKAGE_PATH with the tamrix_ros
types, testsupport and test_peers.
"""

import unittest

from ros_peer import Collector, run
from bridge_fixture import EVERY_DEVICE_WORLD, BridgeClassTest, bridge_env


class PoseSensorPeerTest(BridgeClassTest):
    """GPS, compass, inertial unit, gyro and accelerometer of worlds/every_device.yaml on the wire:
    the rover stands at the origin facing east (+x), the origin placed at 46.5191 N, 6.5668 E,
    380 m; both GPS antennas 0.1 m behind the centre, 0.3 m up."""

    NODE = "pose_sensor_peer_test"
    READY = "/rover/accelerometer/get_node_type"

    @classmethod
    def bridge_env(cls):
        return bridge_env(TAMRIX_WORLD=EVERY_DEVICE_WORLD)

    def enable(self, device, period):
        proxy = self.rospy.ServiceProxy("/rover/%s/enable" % device, self.srv.set_int)
        return proxy(period).success

    def first(self, device, topic, cls, count=1):
        """Enables the device, waits for `count` messages on its topic, disables it again."""
        c = Collector(self.rospy, "/rover/%s/%s" % (device, topic), cls)
        try:
            self.assertTrue(self.enable(device, 32))
            got = c.wait_for(count)
        finally:
            c.close()
            self.enable(device, 0)
        self.assertGreaterEqual(len(got), count, "nothing on /rover/%s/%s" % (device, topic))
        return got

    def test_gps_fix_and_speed_in_both_coordinate_systems(self):
        from sensor_msgs.msg import NavSatFix, NavSatStatus
        speeds = Collector(self.rospy, "/rover/gps/speed", self.msg.Float64Stamped)
        try:
            fixes = self.first("gps", "values", NavSatFix, 3)
            speed = speeds.wait_for(1)
        finally:
            speeds.close()
        # 0.1 m west of the origin: 0.1 / (6388920 cos 46.5191) rad of longitude less.
        for m in fixes:
            self.assertAlmostEqual(m.latitude, 46.5191, places=9)
            self.assertAlmostEqual(m.longitude, 6.5668 - 1.3e-6, delta=0.05e-6)
            self.assertAlmostEqual(m.altitude, 380.3, places=6)
            self.assertEqual(m.header.frame_id, "rover/gps")
            self.assertEqual(m.status.service, NavSatStatus.SERVICE_GPS)
        self.assertTrue(speed, "no speed beside the fix")
        self.assertAlmostEqual(speed[0].data, 0.0, places=6)
        self.assertEqual(speed[0].header.frame_id, "")
        self.assertEqual(speed[0].header.seq, 0)

        local = self.first("local_gps", "values", NavSatFix)[0]
        # (north, up, east) = (0, 0.3, -0.1) -> latitude 0, longitude -0.1, altitude 0.3.
        self.assertAlmostEqual(local.latitude, 0.0, places=5)
        self.assertAlmostEqual(local.longitude, -0.1, places=5)
        self.assertAlmostEqual(local.altitude, 0.3, places=5)

        get_system = lambda d: self.rospy.ServiceProxy(
            "/rover/%s/get_coordinate_system" % d, self.srv.get_int)(True).value
        self.assertEqual((get_system("gps"), get_system("local_gps")), (1, 0))

    def test_degrees_minutes_seconds_for_hostile_angles(self):
        convert = self.rospy.ServiceProxy("/rover/gps/decimal_degrees_to_degrees_minutes_seconds",
                                          self.srv.gps_decimal_degrees_to_degrees_minutes_seconds)
        for angle, text in [(46.5191, "46d31'8.76\""), (-12.5, "-12d30'0.00\""),
                            (0.0, "0d0'0.00\""), (float("nan"), "NaN"),
                            (float("inf"), "infinity"), (float("-inf"), "-infinity")]:
            with self.subTest(angle=angle):
                self.assertEqual(convert(angle).degrees_minutes_seconds, text)
        out = run(["rosservice", "call", "/rover/gps/decimal_degrees_to_degrees_minutes_seconds",
                   "--", "-0.5"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("-0d30'0.00", out.stdout)
        self.assertIsNone(self.bridge.proc.poll())

    def test_compass_and_inertial_devices_on_their_topics(self):
        from sensor_msgs.msg import Imu, MagneticField
        compass = self.first("compass", "values", MagneticField)[0]
        # Facing east: north is on the left.
        self.assertEqual(compass.header.frame_id, "rover/compass")
        for got, want in zip((compass.magnetic_field.x, compass.magnetic_field.y,
                              compass.magnetic_field.z), (0.0, 1.0, 0.0)):
            self.assertAlmostEqual(got, want, places=5)

        unit = self.first("inertial_unit", "roll_pitch_yaw", Imu)[0]
        self.assertEqual(unit.header.frame_id, "rover/inertial_unit")
        q = unit.orientation
        for got, want in zip((q.x, q.y, q.z, q.w), (0.0, 0.0, 0.0, 1.0)):
            self.assertAlmostEqual(got, want, places=5)
        self.assertEqual(unit.angular_velocity_covariance[0], -1.0)
        self.assertEqual(unit.linear_acceleration_covariance[0], -1.0)

        gyro = self.first("gyro", "values", Imu)[0]
        self.assertEqual((gyro.orientation.w, gyro.orientation_covariance[0]), (0.0, -1.0))
        self.assertAlmostEqual(gyro.angular_velocity.z, 0.0, places=5)
        self.assertEqual(gyro.linear_acceleration_covariance[0], -1.0)

        accel = self.first("accelerometer", "values", Imu)[0]
        a = accel.linear_acceleration
        for got, want in zip((a.x, a.y, a.z), (0.0, 0.0, 9.81)):
            self.assertAlmostEqual(got, want, places=4)
        self.assertEqual(accel.orientation_covariance[0], -1.0)
        self.assertEqual(accel.angular_velocity_covariance[0], -1.0)
        self.assertEqual(accel.header.frame_id, "rover/accelerometer")

    def test_rostopic_reads_the_standard_types(self):
        for device, topic, kind, text in [("gps", "values", "sensor_msgs/NavSatFix", "altitude: 380.3"),
                                          ("accelerometer", "values", "sensor_msgs/Imu", "z: 9.81")]:
            with self.subTest(device=device):
                name = "/rover/%s/%s" % (device, topic)
                self.assertTrue(self.enable(device, 32))
                try:
                    echoed = run(["rostopic", "echo", "-n", "1", name]).stdout
                    self.assertEqual(run(["rostopic", "type", name]).stdout.strip(), kind)
                finally:
                    self.enable(device, 0)
                self.assertIn(text, echoed)



if __name__ == "__main__":
    unittest.main()
