"""The real device_bridge in worlds/every_device.yaml under a private rosmaster, its radar, range
finder and light sensor read by rospy peers and the ROS command-line tools. The rover stands at
the origin facing a tall box whose face is 0.75 m ahead of its sensors, with a low box to the
front left and a lamp to the front right.

Environment (set by CTest): DEVICE_BRIDGE, TAMRIX_WORLD, and PYTHONPATH / ROS_PACKAGE_PATH
with the tamrix_ros types and testsupport.
"""

import math
import os
import shutil
import struct
import tempfile
import unittest

from ros_peer import Collector, run, wait_until
from bridge_fixture import BridgeClassTest, bridge_env


class SeeingPeerTest(BridgeClassTest):
    NODE = "seeing_peer_test"
    READY = "/rover/light_sensor/get_node_type"

    @classmethod
    def bridge_env(cls):
        # save_image writes only under the image directory.
        cls.images = tempfile.mkdtemp(prefix="seeing-peer-images-")
        return bridge_env(TAMRIX_IMAGE_DIR=cls.images)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.images, ignore_errors=True)

    def call(self, name, cls, *args):
        return self.rospy.ServiceProxy(name, cls)(*args)

    def enable(self, device, period):
        return self.call("/rover/%s/enable" % device, self.srv.set_int, period).success

    def test_radar_reports_both_boxes(self):
        for leaf, value in (("get_max_range", 3.0), ("get_min_range", 0.1),
                            ("get_horizontal_fov", 2.0), ("get_vertical_fov", 0.1)):
            self.assertEqual(self.call("/rover/radar/" + leaf, self.srv.get_float, True).value, value)
        counts = Collector(self.rospy, "/rover/radar/number_of_targets", self.msg.Int8Stamped)
        targets = Collector(self.rospy, "/rover/radar/targets", self.msg.RadarTarget)
        try:
            self.assertTrue(self.enable("radar", 32))
            got = targets.wait_for(4)
            seen = counts.wait_for(2)
        finally:
            self.enable("radar", 0)
            counts.close()
            targets.close()
        self.assertGreaterEqual(len(seen), 2)
        self.assertTrue(all(m.data == 2 and m.header.seq == 0 for m in seen), seen)
        self.assertGreaterEqual(len(got), 4)
        low, tall = got[0], got[1]
        # The low box's corner (0.5, 0.4) seen from (0.15, 0); the tall box's face 0.75 m ahead.
        self.assertAlmostEqual(low.distance, math.hypot(0.35, 0.4), places=3)
        self.assertAlmostEqual(low.azimuth, math.atan2(0.4, 0.35), places=3)
        self.assertAlmostEqual(tall.distance, 0.75, places=3)
        self.assertAlmostEqual(tall.azimuth, 0.0, places=3)
        self.assertGreater(low.receivedPower, tall.receivedPower, "nearer, same cross-section")
        for m in got:
            self.assertEqual(m.header.frame_id, "rover/radar")
            self.assertEqual(m.header.seq, 0)
            self.assertEqual(m.speed, 0.0)

    def test_range_image_shows_the_box_ahead_and_the_floor(self):
        info = self.call("/rover/depth_camera/get_info", self.srv.range_finder_get_info, True)
        self.assertEqual((info.width, info.height, info.fov, info.min_range, info.max_range),
                         (160, 120, 2.0, 0.05, 4.0))
        from sensor_msgs.msg import Image
        images = Collector(self.rospy, "/rover/depth_camera/range_image", Image)
        try:
            self.assertTrue(self.enable("depth_camera", 64))
            got = images.wait_for(1)
        finally:
            self.enable("depth_camera", 0)
            images.close()
        self.assertGreaterEqual(len(got), 1)
        m = got[0]
        self.assertEqual((m.width, m.height, m.step, m.encoding, m.is_bigendian),
                         (160, 120, 640, "32FC1", 0))
        self.assertEqual(m.header.frame_id, "rover/depth_camera")
        pixels = struct.unpack("<%df" % (160 * 120), bytes(m.data))
        at = lambda row, col: pixels[row * 160 + col]
        self.assertAlmostEqual(at(59, 80), 0.75, places=3)
        # Bottom row: 59.5 pixels below the axis, focal length 80 / tan(1.0).
        self.assertAlmostEqual(at(119, 80), 0.2 * (80 / math.tan(1.0)) / 59.5, places=3)
        # Column 28 looks 45 degrees left, across the low box (5 cm high) from 0.40 m to 0.55 m
        # of depth; row 75 falls 15.5 / f per metre and meets its top at 0.15 m below the lens,
        # short of the floor at 0.2 m below.
        f = 80 / math.tan(1.0)
        self.assertAlmostEqual(at(75, 28), 0.15 * f / 15.5, places=3)

    def test_save_image_writes_images_only_and_answers_hostile_requests(self):
        save = lambda name, quality: self.call("/rover/depth_camera/save_image",
                                               self.srv.save_image, name, quality).success
        out = tempfile.mkdtemp(prefix="out-", dir=self.images)
        try:
            self.assertTrue(self.enable("depth_camera", 32))
            # The first image comes with the next step.
            self.assertTrue(wait_until(lambda: save(os.path.join(out, "depth.png"), 90)))
            with open(os.path.join(out, "depth.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertTrue(save(os.path.join(out, "depth.jpg"), 75))
            for name, quality in (("", 90), ("x" * 200000 + ".png", 90),
                                  (os.path.join(out, "run.sh"), 90),
                                  (os.path.join(out, "missing", "d.png"), 90),
                                  (os.path.join(out, "q.jpeg"), 0)):
                self.assertFalse(save(name, quality), name[:40])
            self.assertEqual(sorted(os.listdir(out)), ["depth.jpg", "depth.png"])
            echoed = run(["rosservice", "call", "/rover/depth_camera/save_image",
                          os.path.join(out, "cli.sh"), "90"])
            self.assertIn("success: False", echoed.stdout, echoed.stderr)
        finally:
            self.enable("depth_camera", 0)
            shutil.rmtree(out)
        self.assertIsNone(self.bridge.proc.poll(), "the bridge keeps serving")

    def test_save_image_writes_nowhere_but_under_the_image_directory(self):
        save = lambda name: self.call("/rover/depth_camera/save_image",
                                      self.srv.save_image, name, 90).success
        outside = tempfile.mkdtemp(prefix="seeing-peer-outside-")
        victim = os.path.join(outside, "victim.png")
        with open(victim, "w") as f:
            f.write("precious")
        links = [os.path.join(self.images, "out"), os.path.join(self.images, "link.png")]
        os.symlink(outside, links[0])
        os.symlink(victim, links[1])
        try:
            self.assertTrue(self.enable("depth_camera", 32))
            self.assertTrue(wait_until(lambda: save("first.png")))
            rel = os.path.relpath(outside, self.images)
            for name in (os.path.join(rel, "victim.png"), os.path.join(rel, "new.png"), victim,
                         os.path.join(outside, "new.png"), "out/victim.png", "out/new.png",
                         "/tmp/x.png", os.path.join(self.images, "..", rel, "new.png")):
                self.assertFalse(save(name), name)
            with open(victim) as f:
                self.assertEqual(f.read(), "precious")
            self.assertEqual(os.listdir(outside), ["victim.png"])
            # Inside: relative and absolute names; a link named like the target is replaced.
            for name in ("again.png", os.path.join(self.images, "abs.jpg"), "link.png"):
                self.assertTrue(save(name), name)
            self.assertFalse(os.path.islink(links[1]))
            with open(victim) as f:
                self.assertEqual(f.read(), "precious")
        finally:
            self.enable("depth_camera", 0)
            shutil.rmtree(outside)
            for path in links:
                if os.path.lexists(path):
                    os.unlink(path)
        self.assertIsNone(self.bridge.proc.poll(), "the bridge keeps serving")

    def test_light_sensor_reads_the_lamp_and_the_ambient_light(self):
        from sensor_msgs.msg import Illuminance
        values = Collector(self.rospy, "/rover/light_sensor/value", Illuminance)
        try:
            self.assertTrue(self.enable("light_sensor", 32))
            got = values.wait_for(2)
        finally:
            self.enable("light_sensor", 0)
            values.close()
        self.assertGreaterEqual(len(got), 2)
        # 20 lux ambient + 50 cd * cos / d^2 from the lamp at (0.35, -0.6, 0.75) off the sensor.
        d2 = 0.35 ** 2 + 0.6 ** 2 + 0.75 ** 2
        for m in got:
            self.assertAlmostEqual(m.illuminance, 20 + 50 * (0.35 / math.sqrt(d2)) / d2, places=6)
            self.assertEqual(m.variance, 0.0)
            self.assertEqual(m.header.frame_id, "rover/light_sensor")


if __name__ == "__main__":
    unittest.main()
