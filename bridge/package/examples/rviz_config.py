#!/usr/bin/python3
"""Writes an rviz configuration for one bridge's robot, and starts rviz with it.

    rosrun tamrix_bridge rviz_config.py PREFIX [--output FILE] [--fixed-frame FRAME] [--run]

PREFIX is the bridge's prefix (its node name, "rover" by default), resolved in this node's
namespace. Waits up to 30 s for the bridge's robot_description, then shows the robot model, the
map, odometry and ground truth, and every LaserScan, Range and PointCloud2 topic the bridge
publishes at that moment (enable the sensors first, with the bridge's ~enable parameter or
their enable services). Range cones of sensors whose readings are not metres (a maximum above
100) start hidden. --output writes the configuration there (default: a temporary file, printed);
--run then starts rviz on it. The fixed frame is "world" unless given.
"""

import argparse
import os
import sys
import tempfile
import time

import rosgraph
import rospy
import yaml

COLOURS = ["239; 41; 41", "114; 159; 207", "138; 226; 52", "252; 175; 62", "173; 127; 168"]


def display(cls, name, **properties):
    d = {"Class": cls, "Name": name, "Enabled": True}
    d.update(properties)
    return d


def odometry(name, topic, colour):
    return display("rviz/Odometry", name, Topic=topic, Keep=100, **{
        "Queue Size": 10, "Position Tolerance": 0.05, "Angle Tolerance": 0.1,
        "Shape": {"Value": "Arrow", "Color": colour, "Alpha": 1, "Shaft Length": 0.2,
                  "Shaft Radius": 0.02, "Head Length": 0.06, "Head Radius": 0.04},
        "Covariance": {"Value": False}})


def build(prefix, topics, range_max, fixed_frame, view=(0.0, 0.0, 150.0)):
    """The configuration as a dict, every name absolute (rviz would resolve a relative one in
    its own namespace). `prefix`: absolute; `topics`: [(name, type)] published under it;
    `range_max`: topic -> the sensor's max_range, for Range topics; `view`: the top-down
    view's centre x, y (m) and scale (pixels per m)."""
    displays = [
        display("rviz/Grid", "Grid", **{"Cell Size": 0.5, "Plane Cell Count": 20,
                                         "Reference Frame": "<Fixed Frame>", "Alpha": 0.5}),
        display("rviz/Map", "Map", Topic=prefix + "/map", Alpha=0.7, **{"Color Scheme": "map"}),
        display("rviz/RobotModel", "Robot model", Alpha=1, **{
            "Robot Description": prefix + "/robot_description", "TF Prefix": "",
            "Visual Enabled": True, "Collision Enabled": False}),
        display("rviz/TF", "TF", Enabled=False, **{"Show Names": True, "Marker Scale": 0.3}),
    ]
    colour = 0
    for topic, kind in sorted(topics):
        short = topic[len(prefix) + 1:]
        if kind == "sensor_msgs/LaserScan":
            displays.append(display("rviz/LaserScan", short, Topic=topic, Style="Flat Squares",
                                    Color=COLOURS[colour % len(COLOURS)], Alpha=1, **{
                                        "Size (m)": 0.04, "Color Transformer": "FlatColor",
                                        "Queue Size": 10}))
            colour += 1
        elif kind == "sensor_msgs/Range":
            metres = range_max.get(topic, 0.0) <= 100.0
            displays.append(display("rviz/Range", short, Topic=topic, Enabled=metres,
                                    Color="255; 200; 0", Alpha=0.5,
                                    **{"Queue Size": 10, "Buffer Length": 1}))
        elif kind == "sensor_msgs/PointCloud2":
            displays.append(display("rviz/PointCloud2", short, Topic=topic, Style="Points",
                                    **{"Size (Pixels)": 2, "Color Transformer": "AxisColor",
                                       "Axis": "Z", "Queue Size": 10}))
    displays.append(odometry("Odometry", prefix + "/odom", "78; 154; 6"))
    displays.append(odometry("Ground truth", prefix + "/ground_truth", "52; 101; 164"))
    return {
        "Panels": [{"Class": "rviz/Displays", "Name": "Displays"}],
        "Visualization Manager": {
            "Class": "", "Displays": displays, "Enabled": True, "Name": "root",
            "Global Options": {"Background Color": "48; 48; 48", "Fixed Frame": fixed_frame,
                               "Frame Rate": 30},
            "Tools": [{"Class": "rviz/MoveCamera"}, {"Class": "rviz/Select"},
                      {"Class": "rviz/Measure"}],
            "Value": True,
            "Views": {"Current": {"Class": "rviz/TopDownOrtho", "Name": "Current View",
                                  "Scale": view[2], "X": view[0], "Y": view[1], "Angle": 0,
                                  "Target Frame": "<Fixed Frame>"}, "Saved": None}},
        "Window Geometry": {"Height": 800, "Width": 1280},
    }


def main(argv):
    parser = argparse.ArgumentParser(
        prog="rviz_config.py", description=__doc__.strip().splitlines()[0],
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("prefix")
    parser.add_argument("--output")
    parser.add_argument("--fixed-frame", default="world")
    parser.add_argument("--run", action="store_true")
    args = parser.parse_args(rospy.myargv(argv)[1:])
    rospy.init_node("rviz_config", anonymous=True)
    prefix = rospy.resolve_name(args.prefix)
    deadline = time.monotonic() + 30
    while not rospy.has_param(prefix + "/robot_description"):
        if time.monotonic() > deadline or rospy.is_shutdown():
            print("rviz_config: no %s/robot_description after 30 s: is the bridge running?"
                  % prefix, file=sys.stderr)
            return 1
        time.sleep(0.2)
    master = rosgraph.Master(rospy.get_name())
    topics = [(t, k) for t, k in master.getTopicTypes() if t.startswith(prefix + "/")]
    range_max = {}
    from tamrix_ros.srv import get_float
    for topic, kind in topics:
        if kind == "sensor_msgs/Range":
            try:
                ask = rospy.ServiceProxy(topic.rsplit("/", 1)[0] + "/get_max_value", get_float)
                range_max[topic] = ask(True).value
            except rospy.ServiceException:
                pass
    # The whole map in view, from its (latched) metadata.
    view = (0.0, 0.0, 150.0)
    try:
        from nav_msgs.msg import MapMetaData
        meta = rospy.wait_for_message(prefix + "/map_metadata", MapMetaData, timeout=5)
        width, height = meta.width * meta.resolution, meta.height * meta.resolution
        view = (meta.origin.position.x + width / 2, meta.origin.position.y + height / 2,
                min(880 / width, 700 / height))
    except rospy.ROSException:
        pass
    config = build(prefix, topics, range_max, args.fixed_frame, view)
    path = args.output
    if not path:
        fd, path = tempfile.mkstemp(prefix="tamrix-", suffix=".rviz")
        os.close(fd)
    with open(path, "w") as f:
        f.write("# rviz for %s, written by rviz_config.py\n" % prefix)
        yaml.safe_dump(config, f, default_flow_style=False, sort_keys=False)
    print(path)
    sys.stdout.flush()
    if args.run:
        os.execvp("rviz", ["rviz", "-d", path])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
