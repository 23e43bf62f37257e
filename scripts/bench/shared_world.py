"""Wall and CPU time of N proximity rovers, each its own proximity_avoider process, for 600
simulated seconds with tamrix_launch --fast: median of RUNS runs per N, for each launcher given.

    /usr/bin/python3 scripts/bench/shared_world.py LAUNCH [LAUNCH ...] [--runs 5] [--robots 1,4,16,64]

Each LAUNCH is a tamrix_launch binary (its proximity_avoider beside it); give today's and the
one of an earlier build to compare. The worlds come from make_swarm.py."""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_swarm  # noqa: E402


def run(launch, world, output):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([launch, world, "--fast", "--duration", "600", "--no-picture", "--output",
                    output], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("launch", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--robots", default="1,4,16,64")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        for n in [int(x) for x in args.robots.split(",")]:
            world = os.path.join(folder, "swarm_%d.yaml" % n)
            with open(world, "w") as f:
                f.write(make_swarm.world(n))
            for launch in args.launch:
                results = [run(launch, world, os.path.join(folder, "out")) for _ in range(args.runs)]
                wall = statistics.median(r[0] for r in results)
                cpu = statistics.median(r[1] for r in results)
                print("%3d robots  %-50s  CPU %7.2f s  wall %6.2f s  CPU per robot %.3f s  "
                      "%.0fx real time" % (n, launch, cpu, wall, cpu / n, 600 / wall), flush=True)


if __name__ == "__main__":
    main()
