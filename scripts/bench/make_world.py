"""Writes a world whose one robot carries N distance sensors (and its two wheel motors), for
start-up and load measurements: python3 make_world.py N STEP_MS > world.yaml"""

import math
import sys


def world(count, step):
    lines = ["description: %d distance sensors on one robot" % count,
             "basic_time_step: %d" % step,
             "arena:",
             "  size: [2, 2]",
             "obstacles:",
             "  - {kind: box, x: 0.3, y: 0.0, length: 0.1, width: 0.6}",
             "robots:",
             "  - name: many",
             "    pose: {x: 0.0, y: 0.0, theta: 0.0}",
             "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}",
             "    devices:"]
    for i in range(count):
        theta = 2 * math.pi * i / max(count, 1)
        lines.append("      - {name: ds%d, kind: distance_sensor, lookup_table: [[0, 0], [0.5, 1000]],"
                     " pose: {x: %.4f, y: %.4f, theta: %.4f}}"
                     % (i, 0.04 * math.cos(theta), 0.04 * math.sin(theta), theta))
    lines += ["      - {name: left wheel motor, kind: motor, wheel: left}",
              "      - {name: right wheel motor, kind: motor, wheel: right}"]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(world(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 32))
