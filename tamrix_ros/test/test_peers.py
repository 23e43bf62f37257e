"""Python ROS peers (rospy, rostopic, rosservice, rosmsg, rosbag) against the C++ tamrix_ros types
served and published by tamrix_ros_contract_node under a private rosmaster.

Environment (set by CTest): PYTHONPATH with the generated tamrix_ros modules and testsupport,
ROS_PACKAGE_PATH with the package, and TAMRIX_ROS_CONTRACT_NODE.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from ros_peer import WAIT, Collector, RosMaster, run

NODE = os.environ.get("TAMRIX_ROS_CONTRACT_NODE", "")

# The 30 bytes a Float64Stamped publisher announces: no std_msgs/Header section, a literal "\n".
FLOAT64_STAMPED_DEFINITION = b"Header header\nfloat64 data\n\\n\n"


# The md5 strings peers compare; the Python classes must carry them, not genpy's computed ones.
MESSAGE_MD5 = {
    "Float64Stamped": "e6c99c37e6f9fe98e071d524cc164e65",
    "Int8Stamped": "09ed9a93cacbec0f13a0fad6e1719649",
    "Int32Stamped": "e7344a45486eefa24d2f337265df37ce",
    "BoolStamped": "542e22b190dc8e6eb476d50dda88feb7",
    "RadarTarget": "39dda2b01810c27987f6a767b1a78c1c",
}
SERVICE_MD5 = {
    "get_int": "73dfae6ec9145dcc45d5ed973079e912",
    "set_int": "bc437afb45673379bdb9f299f9cbbc9e",
    "get_float": "896e758cc9f93e6fc99057486a02ac6a",
    "set_float": "0f0509b4253b73657cb37e93f4f2960c",
    "get_bool": "155bbaa7eff4769d41b3327e2ec91080",
    "set_bool": "24a0f9fd764459b7e35d04a0dd83dd11",
    "get_string": "3bf99d9257a34f6cdd01cd192a62b3df",
    "gps_decimal_degrees_to_degrees_minutes_seconds": "2911ee9051e401397c9b1e29a01f7ead",
    "range_finder_get_info": "7de8466f9b36888a8538ac7cacbb5d90",
    "save_image": "9f4c973c7b1d0924ab26586269d7499e",
    "mouse_get_state": "f4314fc92ab9c1f74ef71e42c0634a99",
    "pen_set_ink_color": "7fde2080d14960fbc22200121684eabf",
}


class PeersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(NODE, os.X_OK):
            raise unittest.SkipTest("TAMRIX_ROS_CONTRACT_NODE not built: %r" % NODE)
        cls.master = RosMaster().__enter__()
        cls.node = subprocess.Popen([NODE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import rospy
        cls.rospy = rospy
        rospy.init_node("tamrix_ros_peer_test", anonymous=True, disable_signals=True)
        try:
            rospy.wait_for_service("/contract/pen_set_ink_color", timeout=WAIT)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.rospy.signal_shutdown("test done")
        cls.node.send_signal(signal.SIGINT)
        try:
            cls.node.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.node.kill()
            cls.node.wait()
        cls.master.__exit__(None, None, None)

    def test_python_classes_carry_the_fixed_strings(self):
        from tamrix_ros import msg, srv
        for name, md5 in MESSAGE_MD5.items():
            with self.subTest(type=name):
                cls = getattr(msg, name)
                self.assertEqual((cls._type, cls._md5sum, cls._has_header),
                                 ("tamrix_ros/" + name, md5, False))
                self.assertTrue(cls._full_text.startswith("Header header\n"))
                self.assertTrue(cls._full_text.endswith("\n\\n\n"))
        self.assertEqual(msg.Float64Stamped._full_text.encode(), FLOAT64_STAMPED_DEFINITION)
        for name, md5 in SERVICE_MD5.items():
            with self.subTest(type=name):
                classes = (getattr(srv, name), getattr(srv, name + "Request"),
                           getattr(srv, name + "Response"))
                self.assertEqual([c._md5sum for c in classes], [md5] * 3)
                self.assertEqual([c._type for c in classes],
                                 ["tamrix_ros/" + name + s for s in ("", "Request", "Response")])

    def test_definition_text_reaches_subscriber_byte_for_byte(self):
        from tamrix_ros.msg import Float64Stamped
        c = Collector(self.rospy, "/contract/Float64Stamped", Float64Stamped)
        try:
            msgs = c.wait_for(1)
        finally:
            c.sub.unregister()
        self.assertTrue(msgs, "no Float64Stamped within %g s" % WAIT)
        header = msgs[0]._connection_header
        self.assertEqual(header["message_definition"].encode(), FLOAT64_STAMPED_DEFINITION)
        self.assertEqual(len(header["message_definition"].encode()), 30)
        self.assertEqual(header["md5sum"], "e6c99c37e6f9fe98e071d524cc164e65")
        self.assertEqual(header["type"], "tamrix_ros/Float64Stamped")

    def test_header_seq_stays_zero_after_many_publications(self):
        from tamrix_ros.msg import BoolStamped, Float64Stamped, Int8Stamped, Int32Stamped, RadarTarget
        collectors = {cls: Collector(self.rospy, "/contract/" + cls.__name__, cls)
                      for cls in (Float64Stamped, Int8Stamped, Int32Stamped, BoolStamped,
                                  RadarTarget)}
        try:
            for cls, c in collectors.items():
                with self.subTest(type=cls.__name__):
                    msgs = c.wait_for(50)
                    self.assertGreaterEqual(len(msgs), 50)
                    self.assertEqual({m.header.seq for m in msgs}, {0})
                    self.assertEqual({m.header.frame_id for m in msgs}, {"contract"})
                    self.assertTrue(all(m.header.stamp.to_sec() > 0 for m in msgs))
        finally:
            for c in collectors.values():
                c.sub.unregister()
        # The payload after the header lands in the right field.
        f64 = collectors[Float64Stamped].messages
        self.assertEqual([m.data for m in f64], sorted(m.data for m in f64))
        radar = collectors[RadarTarget].messages[-1]
        self.assertEqual((radar.receivedPower, radar.speed, radar.azimuth), (2.0, 3.0, 4.0))

    def test_every_service_type_answers_a_rospy_client(self):
        from tamrix_ros import srv
        cases = [
            (srv.get_int, dict(query=True), dict(value=-123456)),
            (srv.set_int, dict(value=-7), dict(success=True)),
            (srv.get_float, dict(query=False), dict(value=2.5)),
            (srv.set_float, dict(value=0.25), dict(success=True)),
            (srv.get_bool, dict(query=True), dict(value=True)),
            (srv.set_bool, dict(value=2), dict(success=True)),
            (srv.get_string, dict(query=9), dict(value="query 9")),
            # float32 on the wire: 0.1 arrives as its 32-bit approximation.
            (srv.gps_decimal_degrees_to_degrees_minutes_seconds, dict(decimal_degrees=0.1),
             dict(degrees_minutes_seconds="0.10000000149011612")),
            (srv.range_finder_get_info, dict(query=True),
             dict(width=4, height=3, fov=0.5, min_range=0.1, max_range=8.0)),
            (srv.save_image, dict(filename="img.png", quality=90), dict(success=True)),
            (srv.mouse_get_state, dict(query=True),
             dict(button1=True, button2=False, button3=True, value1=1.0, value2=2.0, value3=3.0,
                  value4=4.0, value5=5.0)),
            (srv.pen_set_ink_color, dict(color=-2, density=0.5), dict(success=True)),
        ]
        for cls, request, expected in cases:
            name = cls._type.split("/")[1]
            with self.subTest(service=name):
                self.rospy.wait_for_service("/contract/" + name, timeout=WAIT)
                proxy = self.rospy.ServiceProxy("/contract/" + name, cls)
                try:
                    answer = proxy(**request)
                finally:
                    proxy.close()
                self.assertEqual({k: getattr(answer, k) for k in expected}, expected)

    def test_command_line_tools_find_and_talk_to_the_types(self):
        show = run(["rosmsg", "show", "tamrix_ros/Float64Stamped"])
        self.assertEqual(show.returncode, 0, show.stderr)
        self.assertIn("float64 data", show.stdout)
        show = run(["rossrv", "show", "tamrix_ros/get_int"])
        self.assertEqual(show.returncode, 0, show.stderr)
        self.assertEqual(show.stdout.split(), ["bool", "query", "---", "int32", "value"])
        listed = run(["rosmsg", "list"])
        self.assertIn("tamrix_ros/RadarTarget", listed.stdout.split())

        call = run(["rosservice", "call", "/contract/range_finder_get_info", "query: true"])
        self.assertEqual(call.returncode, 0, call.stderr)
        self.assertIn("width: 4", call.stdout)
        self.assertIn("max_range: 8.0", call.stdout)
        echo = run(["rostopic", "echo", "-n", "1", "/contract/Int32Stamped"])
        self.assertEqual(echo.returncode, 0, echo.stderr)
        self.assertIn("seq: 0", echo.stdout)
        self.assertIn('frame_id: "contract"', echo.stdout)

    def test_rosbag_records_a_stamped_topic(self):
        work = tempfile.mkdtemp(prefix="tamrix-ros-bag-")
        try:
            bag = os.path.join(work, "stamped.bag")
            rec = run(["rosbag", "record", "-q", "-l", "5", "-O", bag, "/contract/Float64Stamped"])
            self.assertEqual(rec.returncode, 0, rec.stderr)
            info = run(["rosbag", "info", bag])
            self.assertEqual(info.returncode, 0, info.stderr)
            self.assertIn("tamrix_ros/Float64Stamped", info.stdout)
            # rosbag cannot build a class from the stored definition (its backslash-n line is not a
            # field), so readers take the raw bytes and the generated class.
            import rosbag
            from tamrix_ros.msg import Float64Stamped
            with rosbag.Bag(bag) as b:
                raw = [m for _, m, _ in b.read_messages(raw=True)]
                definitions = [c.header["message_definition"] for c in b._connections.values()]
            self.assertEqual(definitions, [FLOAT64_STAMPED_DEFINITION])
            self.assertEqual(len(raw), 5)
            msgs = [Float64Stamped().deserialize(r[1]) for r in raw]
            self.assertEqual({m.header.seq for m in msgs}, {0})
            self.assertEqual({m.header.frame_id for m in msgs}, {"contract"})
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
