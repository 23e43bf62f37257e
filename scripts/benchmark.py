#!/usr/bin/python3
"""What users pay for the bridge: the real device_bridge (A) against a hand-written roscpp node
doing the same ROS work for the same robot (B, build/bin/bench_peer bare), with every client and
subscriber in a process of its own, A and B alternating, under a private rosmaster.

    /usr/bin/python3 scripts/benchmark.py [--reps 3] [--rss-seconds 60] [--build build]
                                          [--only cpu,rtt,startup,devices,rss] [--bridge PATH]

Prints one row per figure: A and B (medians over the repetitions) and A/B with the spread of
the per-pair ratios. Takes about five minutes with the defaults. Run it by hand on a quiet
machine; it is not part of CI.
"""

import argparse
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "testsupport"))
sys.path.insert(0, os.path.join(HERE, "bench"))

from make_world import world  # noqa: E402
from ros_peer import RawService, RosMaster, service_uri, wait_until  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU time of all of pid's threads so far. The scheduler's own count, in nanoseconds, where
    the kernel keeps one: /proc/PID/stat counts clock ticks 10 ms apart, which at these figures'
    rates is a tenth of a figure (8 s of 8 ms steps: 10 us a step), and charges each tick whole
    to whichever thread it found running."""
    total, counted = 0, False
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        tasks = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
                counted = True
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended between the listing and the read
    if counted:
        return total / 1e9
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Subject:
    """One bridge (A) or bare node (B) process on a world, with its output in a file."""

    bridge = None  # another device_bridge to measure, such as an older build

    def __init__(self, kind, args, world_path, build):
        self.kind = kind
        self.out = tempfile.NamedTemporaryFile(mode="w+", prefix="bench-")
        program = ([Subject.bridge or os.path.join(build, "bin", "device_bridge")] if kind == "A"
                   else [os.path.join(build, "bin", "bench_peer"), "bare"])
        env = dict(os.environ, TAMRIX_WORLD=world_path)
        env.pop("TAMRIX_DURATION", None)
        self.start = time.monotonic()
        self.proc = subprocess.Popen(program + args, stdout=self.out, stderr=subprocess.STDOUT,
                                     env=env)

    # The last line either prints once everything is up: "  N devices on ROS" (the bridge) or
    # "bare node ready: N devices on ROS". The bridge's progress lines ("putting devices on ROS:
    # i of n") hold the same words mid-way, so the count must start the line's text.
    READY = re.compile(r"^(?:  |bare node ready: )\d+ devices? on ROS", re.M)

    def ready(self, timeout=600):
        def seen():
            self.out.seek(0)
            return Subject.READY.search(self.out.read()) is not None
        if not wait_until(seen, timeout, 0.01):
            raise RuntimeError("%s did not come up" % self.kind)
        return time.monotonic() - self.start

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def enable(robot, names, period):
    from tamrix_ros.srv import set_int
    import struct
    for name in names:
        service = "/%s/%s/enable" % (robot, name)
        client = RawService(service_uri(service), service, set_int._md5sum)
        assert client.call(struct.pack("<i", period)) == (1, b"\x01"), service
        client.close()


def listeners(build, robot, names):
    topics = ["/%s/%s/value" % (robot, n) for n in names]
    return subprocess.Popen([os.path.join(build, "bin", "bench_peer"), "listen"] + topics,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def step_cpu(kind, build, world_path, k, step, seconds):
    s = Subject(kind, [], world_path, build)
    try:
        s.ready()
        names = ["ds%d" % i for i in range(8)]
        enable("many", names, step)
        sub = listeners(build, "many", names[:k])
        time.sleep(2)
        c0, t0 = cpu_seconds(s.proc.pid), time.monotonic()
        time.sleep(seconds)
        c1, t1 = cpu_seconds(s.proc.pid), time.monotonic()
        sub.terminate()
        sub.wait()
        steps = (t1 - t0) * 1000 / step
        return (c1 - c0) / steps * 1e6  # us of CPU per step
    finally:
        s.stop()


def round_trip(kind, build, world_path, fast, calls):
    s = Subject(kind, ["--fast"] if fast else [], world_path, build)
    try:
        s.ready()
        out = subprocess.run([os.path.join(build, "bin", "bench_peer"), "call",
                              "/many/ds0/get_min_value", str(calls)],
                             capture_output=True, text=True, timeout=300).stdout.split()
        return float(out[1]), float(out[3])
    finally:
        s.stop()


def startup(kind, build, world_path):
    s = Subject(kind, ["--fast"], world_path, build)
    try:
        return s.ready()
    finally:
        s.stop()


def peak_rss(kind, build, world_path, seconds):
    s = Subject(kind, ["--fast"], world_path, build)
    try:
        s.ready()
        names = ["ds%d" % i for i in range(8)]
        enable("many", names, 8)
        subs = [listeners(build, "many", [n]) for n in names]
        time.sleep(min(10, seconds))
        early = status_kb(s.proc.pid, "VmRSS")
        time.sleep(max(0, seconds - 10))
        late, peak = status_kb(s.proc.pid, "VmRSS"), status_kb(s.proc.pid, "VmHWM")
        for p in subs:
            p.terminate()
            p.wait()
        return peak / 1024, early / 1024, late / 1024
    finally:
        s.stop()


def settled_rss(kind, build, world_path):
    """Resident size 3 s after start-up ends, --fast, no client: what holding the devices costs."""
    s = Subject(kind, ["--fast"], world_path, build)
    try:
        s.ready()
        time.sleep(3)
        return status_kb(s.proc.pid, "VmRSS") / 1024
    finally:
        s.stop()


def alternate(reps, measure):
    """Runs A then B (then B then A, ...) `reps` times; answers the lists of A and B figures."""
    a, b = [], []
    for i in range(reps):
        for kind in ("AB" if i % 2 == 0 else "BA"):
            (a if kind == "A" else b).append(measure(kind))
    return a, b


def row(name, unit, a, b):
    ratios = sorted(x / y for x, y in zip(a, b) if y)
    spread = "%.2f-%.2f" % (ratios[0], ratios[-1]) if ratios else "-"
    ratio = statistics.median(a) / statistics.median(b) if statistics.median(b) else float("nan")
    print("| %s | %.3g %s | %.3g %s | %.2f | %s | %d |" % (
        name, statistics.median(a), unit, statistics.median(b), unit, ratio, spread, len(a)),
        flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reps", type=int, default=3, help="pairs of runs per figure")
    parser.add_argument("--rss-seconds", type=int, default=60, help="length of the memory run")
    parser.add_argument("--cpu-seconds", type=int, default=8, help="length of a CPU sample")
    parser.add_argument("--calls", type=int, default=2000, help="service calls per sample")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="cpu,rtt,startup,devices,rss",
                        help="figures to measure")
    parser.add_argument("--bridge", help="device_bridge to measure (default: the build's)")
    opts = parser.parse_args()
    Subject.bridge = opts.bridge
    only = opts.only.split(",")
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(opts.build, "python"), os.environ.get("PYTHONPATH", "")])
    sys.path.insert(0, os.path.join(opts.build, "python"))
    os.environ["ROS_PACKAGE_PATH"] = os.path.join(ROOT, "tamrix_ros")

    tmp = tempfile.mkdtemp(prefix="bench-worlds-")
    worlds = {}
    for name, count, step in (("eight", 8, 8), ("eight32", 8, 32), ("two_hundred", 200, 32),
                              ("thousand", 1000, 32)):
        worlds[name] = os.path.join(tmp, name + ".yaml")
        with open(worlds[name], "w") as f:
            f.write(world(count, step))

    print("device_bridge (A) against a bare roscpp node (B); %s, %s, %d CPUs, load %s; %s" % (
        platform.node(), platform.processor() or platform.machine(), os.cpu_count(),
        " ".join("%.1f" % x for x in os.getloadavg()), time.strftime("%Y-%m-%d %H:%M")))
    print()
    print("| figure | A (bridge) | B (bare) | A/B | A/B spread | pairs |")
    print("|---|---|---|---|---|---|")
    with RosMaster():
        b = opts.build
        for k in ((1, 8) if "cpu" in only else ()):
            a_, b_ = alternate(opts.reps, lambda kind: step_cpu(
                kind, b, worlds["eight"], k, 8, opts.cpu_seconds))
            row("CPU per step, 8 ms steps, %d of 8 sensors subscribed" % k, "us", a_, b_)
        for fast in ((False, True) if "rtt" in only else ()):
            samples = alternate(opts.reps, lambda kind: round_trip(
                kind, b, worlds["eight32"], fast, opts.calls))
            mode = "--fast" if fast else "paced"
            row("service round trip, %s, median" % mode, "us",
                [x[0] for x in samples[0]], [x[0] for x in samples[1]])
            row("service round trip, %s, p99" % mode, "us",
                [x[1] for x in samples[0]], [x[1] for x in samples[1]])
        if "startup" in only:
            a_, b_ = alternate(opts.reps, lambda kind: startup(kind, b, worlds["two_hundred"]))
            row("start-up, 200 devices (1,800 services)", "s", a_, b_)
        if "devices" in only:
            a_, b_ = alternate(opts.reps, lambda kind: settled_rss(kind, b, worlds["thousand"]))
            row("resident once started, 1,000 devices (9,000 services)", "MB", a_, b_)
        if "rss" not in only:
            return
        samples = alternate(1, lambda kind: peak_rss(kind, b, worlds["eight"], opts.rss_seconds))
        row("peak RSS, %d s --fast, 8 subscribers" % opts.rss_seconds, "MB",
            [x[0] for x in samples[0]], [x[0] for x in samples[1]])
        row("RSS at 10 s", "MB", [x[1] for x in samples[0]], [x[1] for x in samples[1]])
        row("RSS at the end", "MB", [x[2] for x in samples[0]], [x[2] for x in samples[1]])


if __name__ == "__main__":
    main()
