#!/usr/bin/python3
"""Writes an rviz configuration for every robot of a world that device_bridge drives, then
starts rviz with it (unless --print):

    rosrun tamrix_bridge world_rviz.py WORLD [--print]

Per robot, in its own colour: odometry and ground truth, and the scans of its lidars; the TF
display shows every robot's frames. The fixed frame is "world", where each bridge puts its
robot's odom frame at the robot's start pose. Names follow the bridge's defaults: the node and
prefix are the robot's name, a device's segment its name, each with every character a ROS
name cannot hold turned into "_".
"""

import os
import re
import sys
import tempfile

import yaml

COLOURS = ["239; 41; 41", "52; 101; 164", "78; 154; 6", "245; 121; 0", "117; 80; 123",
           "193; 125; 17", "6; 152; 154", "204; 0; 204"]


def fixed(name):
    return re.sub(r"[^A-Za-z0-9_/]", "_", name)


def prefix(robot_name):
    # As the bridge's default node name: "/" too, and a leading letter.
    name = fixed(robot_name).replace("/", "_")
    return name if name[:1].isalpha() else "robot_" + name


def bridged_robots(world):
    robots = []
    for robot in world.get("robots") or []:
        if os.path.basename(str(robot.get("controller", ""))) != "device_bridge":
            continue
        lidars = [fixed(d["name"]) for d in robot.get("devices") or []
                  if d.get("kind") == "lidar" and "name" in d]
        robots.append((prefix(str(robot["name"])), lidars))
    return robots


def odometry(name, topic, colour):
    return {"Class": "rviz/Odometry", "Name": name, "Enabled": True, "Topic": topic,
            "Queue Size": 10, "Keep": 50, "Position Tolerance": 0.05, "Angle Tolerance": 0.1,
            "Shape": {"Value": "Arrow", "Color": colour, "Alpha": 1, "Shaft Length": 0.2,
                      "Shaft Radius": 0.02, "Head Length": 0.06, "Head Radius": 0.04},
            "Covariance": {"Value": False}}


def configuration(robots):
    displays = [
        {"Class": "rviz/Grid", "Name": "Grid", "Enabled": True, "Cell Size": 0.5,
         "Plane Cell Count": 40, "Reference Frame": "<Fixed Frame>", "Color": "160; 160; 164",
         "Alpha": 0.5},
        {"Class": "rviz/TF", "Name": "TF", "Enabled": True, "Show Names": True,
         "Show Axes": True, "Show Arrows": False, "Marker Scale": 0.4, "Frame Timeout": 15},
    ]
    for i, (robot, lidars) in enumerate(robots):
        colour = COLOURS[i % len(COLOURS)]
        displays.append(odometry(robot + " odometry", "/%s/odom" % robot, colour))
        displays.append(odometry(robot + " ground truth", "/%s/ground_truth" % robot, colour))
        for lidar in lidars:
            displays.append({"Class": "rviz/LaserScan", "Name": "%s %s" % (robot, lidar),
                             "Enabled": True, "Topic": "/%s/%s/laser_scan" % (robot, lidar),
                             "Queue Size": 10, "Style": "Flat Squares", "Size (m)": 0.04,
                             "Color Transformer": "FlatColor", "Color": colour, "Alpha": 1,
                             "Decay Time": 0})
    return {
        "Panels": [{"Class": "rviz/Displays", "Name": "Displays",
                    "Property Tree Widget": {"Splitter Ratio": 0.5}}],
        "Visualization Manager": {
            "Class": "", "Displays": displays, "Enabled": True,
            "Global Options": {"Background Color": "48; 48; 48", "Fixed Frame": "world",
                               "Frame Rate": 30},
            "Name": "root",
            "Tools": [{"Class": "rviz/MoveCamera"}, {"Class": "rviz/Select"},
                      {"Class": "rviz/Measure"}],
            "Value": True,
            "Views": {"Current": {"Class": "rviz/TopDownOrtho", "Name": "Current View",
                                  "Scale": 80, "X": 0, "Y": 0, "Angle": 0,
                                  "Target Frame": "<Fixed Frame>",
                                  "Value": "TopDownOrtho (rviz)"},
                      "Saved": None}},
        "Window Geometry": {"Displays": {"collapsed": False}, "Height": 800, "Width": 1280,
                            "Hide Left Dock": False, "Hide Right Dock": True,
                            "QMainWindow State": ""},
    }


def main(argv):
    args = [a for a in argv[1:] if ":=" not in a]  # roslaunch's own __name:= and __log:=
    if not args or args[0] in ("-h", "--help") or len(args) > 2 or \
            (len(args) == 2 and args[1] != "--print"):
        print(__doc__.strip())
        return 0 if args and args[0] in ("-h", "--help") else 2
    try:
        with open(args[0]) as f:
            world = yaml.safe_load(f) or {}
        robots = bridged_robots(world)
    except (OSError, yaml.YAMLError, KeyError, TypeError, AttributeError) as e:
        print("world_rviz: cannot read the robots of %s: %s" % (args[0], e), file=sys.stderr)
        return 1
    if not robots:
        print("world_rviz: no robot of %s has device_bridge as its controller" % args[0],
              file=sys.stderr)
        return 1
    text = "# rviz for the bridged robots of %s, written by world_rviz.py\n" % args[0] + \
        yaml.safe_dump(configuration(robots), sort_keys=False)
    if len(args) == 2:
        sys.stdout.write(text)
        return 0
    fd, path = tempfile.mkstemp(prefix="tamrix-world-", suffix=".rviz")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.execvp("rviz", ["rviz", "-d", path])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
