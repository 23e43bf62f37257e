"""The real device_bridge on worlds/every_device.yaml under a private rosmaster, driven by rospy
and the ROS command-line tools: touch sensors, position sensors, motor feedback, brakes, the
battery and the connector as a ROS peer sees them. The rover stands still with its rear bumper
against a block, its plug at a 20 W charging dock and 5000 J in its battery.

Environment (set by CTest): DEVICE_BRIDGE, and PYTHONPATH / ROS_PACKAGE_PATH with the
tamrix_ros types and testsupport.
"""

import math
import unittest

from ros_peer import Collector, run, wait_until
from bridge_fixture import EVERY_DEVICE_WORLD, BridgeClassTest, bridge_env


class ContactPowerPeerTest(BridgeClassTest):
    NODE = "contact_power_peer_test"
    READY = "/rover/plug/lock"

    @classmethod
    def bridge_env(cls):
        return bridge_env(TAMRIX_WORLD=EVERY_DEVICE_WORLD)

    def call(self, name, cls, *args):
        return self.rospy.ServiceProxy("/rover/" + name, cls)(*args)

    def collect(self, name, cls, segment, count, period=32):
        """Enables <segment> at `period`, waits for `count` messages on /rover/<name>, disables."""
        c = Collector(self.rospy, "/rover/" + name, cls)
        try:
            self.assertTrue(self.call(segment + "/enable", self.srv.set_int, period).success)
            return c.wait_for(count)
        finally:
            c.close()
            self.call(segment + "/enable", self.srv.set_int, 0)

    def test_touch_sensors_by_type(self):
        from geometry_msgs.msg import WrenchStamped
        bumps = self.collect("rear_bumper/value", self.msg.BoolStamped, "rear_bumper", 3)
        self.assertGreaterEqual(len(bumps), 3)
        for m in bumps:
            self.assertEqual(m.data, True, "the rear bumper rests against a block")
            self.assertEqual(m.header.frame_id, "rover/rear_bumper")
            self.assertEqual(m.header.seq, 0)
        forces = self.collect("front_force/value", self.msg.Float64Stamped, "front_force", 2)
        self.assertGreaterEqual(len(forces), 2)
        self.assertTrue(all(m.data == 0.0 for m in forces), "nothing touches the front")
        wrenches = self.collect("front_force_3d/values", WrenchStamped, "front_force_3d", 2)
        self.assertGreaterEqual(len(wrenches), 2)
        w = wrenches[-1].wrench
        self.assertEqual((w.force.x, w.force.y, w.force.z), (0.0, 0.0, 0.0))
        self.assertEqual((w.torque.x, w.torque.y, w.torque.z), (0.0, 0.0, 0.0))
        types = [self.call(name + "/get_type", self.srv.get_int, True).value
                 for name in ("rear_bumper", "front_force", "front_force_3d")]
        self.assertEqual(types, [0, 1, 2])
        try:
            self.assertTrue(self.call("rear_bumper/enable", self.srv.set_int, 64).success)
            out = run(["rostopic", "echo", "-n", "1", "/rover/rear_bumper/value"])
        finally:
            self.call("rear_bumper/enable", self.srv.set_int, 0)
        self.assertIn("data: True", out.stdout, out.stderr)

    def test_position_sensor_and_brake_name_their_wheel_mates(self):
        get_string = self.srv.get_string
        self.assertEqual(self.call("left_wheel_sensor/get_motor_name", get_string, True).value,
                         "left wheel motor")
        self.assertEqual(self.call("left_wheel_sensor/get_brake_name", get_string, True).value,
                         "left wheel brake")
        self.assertEqual(self.call("right_wheel_brake/get_position_sensor_name", get_string,
                                   True).value, "right wheel sensor")
        self.assertEqual(self.call("right_wheel_brake/get_type", self.srv.get_int, True).value, 0)
        for value, success in ((0.25, True), (-1.0, False), (0.0, True)):
            self.assertEqual(self.call("right_wheel_brake/set_damping_constant",
                                       self.srv.set_float, value).success, success)
        angles = self.collect("left_wheel_sensor/value", self.msg.Float64Stamped,
                              "left_wheel_sensor", 2)
        self.assertGreaterEqual(len(angles), 2)
        self.assertEqual(angles[-1].data, 0.0, "the rover stands still")
        self.assertEqual(angles[-1].header.frame_id, "rover/left_wheel_sensor")

    def test_motor_feedback_sensors(self):
        listed = set(run(["rosservice", "list"]).stdout.split())
        for motor in ("left_wheel_motor", "right_wheel_motor"):
            for kind in ("force", "torque"):
                base = "/rover/%s/%s_feedback_sensor/" % (motor, kind)
                self.assertIn(base + "enable", listed)
                self.assertIn(base + "get_sampling_period", listed)
                self.assertNotIn(base + "get_model", listed)
        seg = "left_wheel_motor/torque_feedback_sensor"
        torques = self.collect(seg + "/torque_feedback", self.msg.Float64Stamped, seg, 2, 64)
        self.assertGreaterEqual(len(torques), 2)
        self.assertEqual(torques[-1].data, 0.0, "a standing wheel needs no torque")
        self.assertEqual(torques[-1].header.frame_id, "rover/" + seg)
        seg = "left_wheel_motor/force_feedback_sensor"
        forces = self.collect(seg + "/force_feedback", self.msg.Float64Stamped, seg, 1)
        self.assertTrue(math.isnan(forces[-1].data), "a wheel motor has no linear force")

    def test_connector_charges_the_battery_while_locked(self):
        presence = self.collect("plug/presence", self.msg.Int8Stamped, "plug/presence_sensor", 2)
        self.assertGreaterEqual(len(presence), 2)
        self.assertEqual(presence[-1].data, 1, "the plug starts at the charger")
        self.assertEqual(presence[-1].header.frame_id, "rover/plug")

        energy = Collector(self.rospy, "/rover/battery_sensor/value", self.msg.Float64Stamped)
        try:
            self.assertTrue(self.call("battery_sensor/enable", self.srv.set_int, 32).success)
            self.assertTrue(energy.wait_for(2))
            self.assertLessEqual(energy.messages[-1].data, 5000.0)
            self.assertEqual(energy.messages[-1].header.frame_id, "rover/battery_sensor")
            # Idle, the battery drains; locked to the 20 W charger it fills.
            self.assertTrue(self.call("plug/lock", self.srv.set_bool, True).success)
            mark = energy.count()
            self.assertTrue(wait_until(lambda: energy.count() > mark + 5))
            start = energy.messages[mark + 1].data
            self.assertTrue(wait_until(lambda: energy.messages[-1].data > start + 1.0),
                            "no charging while locked")
            self.assertTrue(self.call("plug/lock", self.srv.set_bool, False).success)
            mark = energy.count()
            self.assertTrue(wait_until(lambda: energy.count() > mark + 5))
            after = energy.messages[mark + 1].data
            self.assertTrue(wait_until(lambda: energy.messages[-1].data < after))
        finally:
            energy.close()
            self.call("battery_sensor/enable", self.srv.set_int, 0)


if __name__ == "__main__":
    unittest.main()
