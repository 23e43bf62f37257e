#!/usr/bin/python3
"""What a live view costs the run it shows: proximity_avoider in the default world, --fast pacing,
without a view (A) and with a headless chromium page connected to its view (B), A and B
alternating.

    /usr/bin/python3 scripts/view_cost.py [--pairs 5] [--duration 300000] [--build build]
                                          [--no-pin]

Both figures cover whole runs, start to exit (wall clock; CPU time of all the controller's
threads): a page cannot report the simulated time precisely enough to cut a window (a page
busy drawing reads its messages late). B's page connects a few seconds into its run, so each
pair also shows the share of B's simulated time the page watched; the page's own effect is at
most the measured difference divided by that share. Prints each pair and the median ratio B/A with its spread, of wall time and of CPU time (all threads) per step. The
controller runs on the first core and the browser on the second (--no-pin: anywhere), as on a
user's machine where the browser does not take the simulation's core. Needs
chromium and the browser tests' npm packages (scripts/setup.sh). Not part of CI.
"""

import os
import re
import subprocess
import threading
import time

import ab_pairs

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WATCH = os.path.join(ROOT, "tamrix", "test", "browser", "view_watch.js")
VIEW_LINE = re.compile(r'live view of robot "[^"]*" at (http://\S+/)')
STEP = 0.032  # the default world's basic time step, s
def on_core(core):
    if core is None:
        return None
    return lambda: os.sched_setaffinity(0, {core})


def run_once(build, duration, with_page, pin):
    """Per-step wall and CPU time, in microseconds, of one run, and what share the page watched."""
    env = dict(os.environ, TAMRIX_PACING="fast", TAMRIX_DURATION=str(duration))
    for key in ("TAMRIX_WORLD", "TAMRIX_ROBOT", "TAMRIX_TRAJECTORY", "TAMRIX_EVENTS"):
        env.pop(key, None)
    if with_page:
        env["TAMRIX_VIEW"] = "127.0.0.1:0"
    else:
        env.pop("TAMRIX_VIEW", None)
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(build, "bin", "proximity_avoider")],
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if with_page else subprocess.DEVNULL, text=True,
                            env=env, preexec_fn=on_core(0 if pin else None))
    watcher = None
    reports = []  # (wall, simulated time) per report of the page
    if with_page:
        line = proc.stderr.readline()
        match = VIEW_LINE.search(line)
        if not match:
            proc.kill()
            raise RuntimeError("no live view announced: %r" % line)
        # The controller must never wait on a full pipe.
        threading.Thread(target=proc.stderr.read, daemon=True).start()
        watcher = subprocess.Popen(["node", WATCH, match.group(1)], stdout=subprocess.PIPE,
                                   text=True, preexec_fn=on_core(1 if pin else None))

        def read_reports():
            for report in watcher.stdout:
                if report.startswith("at "):
                    reports.append((time.monotonic(), float(report.split()[1])))

        reader = threading.Thread(target=read_reports, daemon=True)
        reader.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall_to = time.monotonic()
    proc.returncode = status
    if watcher:
        watcher.wait(timeout=120)
    if status != 0:
        raise RuntimeError("proximity_avoider ended with status %d" % status)
    steps = duration / STEP
    watched = 0.0
    if with_page:
        reader.join(timeout=60)
        if not reports:
            raise RuntimeError("the page never drew a frame: raise --duration")
        watched = 1.0 - reports[0][1] / duration
    return ((wall_to - start) / steps * 1e6, (usage.ru_utime + usage.ru_stime) / steps * 1e6,
            "; the page watched %.0f %% of B" % (watched * 100) if with_page else "")


def main():
    args, pin = ab_pairs.arguments(
        __doc__, 300000.0,
        "simulated seconds per run (about 40 s of wall time each on a quiet machine)", "browser")
    ab_pairs.compare(args.pairs, lambda: run_once(args.build, args.duration, False, pin),
                     lambda: run_once(args.build, args.duration, True, pin),
                     "controller on core 0, browser on core 1" if pin else "not pinned")


if __name__ == "__main__":
    main()
