"""Writes a world of N proximity rovers (the default world's rover, controller
proximity_avoider) on a grid in a walled arena that grows with N, for the shared-world
measurements: python3 make_swarm.py N > world.yaml"""

import math
import sys

ROVER = """    body: {shape: circle, radius: 0.037, mass: 0.15}
    drive: {type: differential, wheel_radius: 0.0205, track: 0.052}
    devices:
      - {name: left wheel motor, kind: motor, wheel: left, max_velocity: 6.28}
      - {name: right wheel motor, kind: motor, wheel: right, max_velocity: 6.28}
%s"""

SENSORS = [(0.0353, -0.0109, -0.30), (0.0258, -0.0265, -0.80), (0.0, -0.037, -1.57),
           (-0.0324, -0.0178, -2.64), (-0.0324, 0.0178, 2.64), (0.0, 0.037, 1.57),
           (0.0258, 0.0265, 0.80), (0.0353, 0.0109, 0.30)]
TABLE = ("[[0.0, 4095], [0.005, 2133], [0.01, 1465], [0.02, 601], [0.03, 383], [0.04, 234], "
         "[0.05, 158], [0.06, 120], [0.07, 0]]")


def world(count):
    side = math.ceil(math.sqrt(count))
    size = 0.4 * side + 0.2
    lines = ["description: %d proximity rovers" % count, "basic_time_step: 32",
             "arena: {size: [%.1f, %.1f], wall_thickness: 0.01, wall_height: 0.1}" % (size, size),
             "robots:"]
    sensors = "\n".join(
        "      - {name: ps%d, kind: distance_sensor, type: infra-red, aperture: 0.1, "
        "pose: {x: %s, y: %s, theta: %s}, lookup_table: %s}" % (i, x, y, t, TABLE)
        for i, (x, y, t) in enumerate(SENSORS))
    for i in range(count):
        x = -size / 2 + 0.3 + 0.4 * (i % side)
        y = -size / 2 + 0.3 + 0.4 * (i // side)
        lines += ["  - name: rover%d" % i, "    controller: proximity_avoider",
                  "    pose: {x: %.3f, y: %.3f, theta: %.3f}" % (x, y, math.remainder(0.7 * i, 2 * math.pi))]
        lines.append(ROVER % sensors)
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        sys.stdout.write(__doc__ + "\n")
        sys.exit(0 if len(sys.argv) == 2 else 2)
    sys.stdout.write(world(int(sys.argv[1])))
