"""Alternated A/B runs for the live view's cost scripts (view_cost.py, view_siege.py): each run
answers its wall and CPU time per step in microseconds and a note for its line; the figure is
the median ratio B/A with its spread."""

import argparse
import datetime
import os
import platform
import statistics
import sys


def arguments(doc, duration, duration_help, other):
    """The scripts' common options; answers them and whether to pin (two cores or more)."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=5, help="A/B pairs of runs")
    parser.add_argument("--duration", type=float, default=duration, help=duration_help)
    parser.add_argument("--build", default=os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build"))
    parser.add_argument("--no-pin", action="store_true",
                        help="let the controller and the %s run on any core" % other)
    args = parser.parse_args()
    return args, not args.no_pin and os.cpu_count() >= 2


def compare(pairs, run_a, run_b, placement):
    """Runs `pairs` pairs of run_a() then run_b(), each answering (wall, cpu, note), and prints
    every pair and the medians."""
    print("%s, %s, %d cores, load average %.1f, %s" % (
        datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        platform.platform(), os.cpu_count(), os.getloadavg()[0], placement))
    wall_ratios, cpu_ratios = [], []
    for i in range(pairs):
        a_wall, a_cpu, _ = run_a()
        b_wall, b_cpu, note = run_b()
        wall_ratios.append(b_wall / a_wall)
        cpu_ratios.append(b_cpu / a_cpu)
        print("pair %d: per step A %.3f us wall %.3f us CPU, B %.3f us wall %.3f us CPU: "
              "B/A %.3f wall %.3f CPU%s (load %.1f)"
              % (i + 1, a_wall, a_cpu, b_wall, b_cpu, wall_ratios[-1], cpu_ratios[-1], note,
                 os.getloadavg()[0]))
        sys.stdout.flush()
    for name, ratios in (("wall", wall_ratios), ("CPU", cpu_ratios)):
        print("B/A per step, %s time: median %.3f (%+.1f %%), from %.3f to %.3f over %d pairs"
              % (name, statistics.median(ratios), (statistics.median(ratios) - 1) * 100,
                 min(ratios), max(ratios), len(ratios)))
