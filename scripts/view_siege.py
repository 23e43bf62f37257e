#!/usr/bin/python3
"""What hostile live-view clients cost the run they target: proximity_avoider in the default world,
--fast pacing, its live view on, without clients (A) and with eight hostile ones (B), A and B
alternating.

    /usr/bin/python3 scripts/view_siege.py [--pairs 5] [--duration 100000] [--build build]
                                           [--no-pin]

The eight clients: three half-open requests (headers never finished), three idle keep-alives
(one request answered, then silence) and two silent WebSocket pages (they never acknowledge or
read a frame). Each comes back as soon as the server drops it, so the siege lasts the whole run.
Figure: wall time per step of the whole run, start to exit, and CPU time of all the
controller's threads (the stepping thread and the view's server thread). The controller runs
on the first core, the clients on the second (--no-pin: anywhere). Not part of CI.
"""

import base64
import os
import re
import socket
import subprocess
import threading
import time

import ab_pairs

VIEW_LINE = re.compile(r'live view of robot "[^"]*" at http://([^:/]+):(\d+)/')
STEP = 0.032  # the default world's basic time step, s
SILENT_PAGE_LIFE = 15.0  # s a silent page holds its socket before it comes back anew


def half_open(address, stop):
    """A request whose headers never end; waits for the server to give up, then again."""
    while not stop.is_set():
        try:
            with socket.create_connection(address, timeout=60) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: siege\r\n")
                while s.recv(4096):
                    pass
        except OSError:
            time.sleep(0.1)


def idle_keep_alive(address, stop):
    """One answered request on a kept-alive connection, then silence until the server drops it."""
    while not stop.is_set():
        try:
            with socket.create_connection(address, timeout=60) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: siege\r\nConnection: keep-alive\r\n\r\n")
                while s.recv(65536):
                    pass
        except OSError:
            time.sleep(0.1)


def silent_page(address, stop):
    """A WebSocket page that connects and then neither reads nor acknowledges anything."""
    key = base64.b64encode(os.urandom(16)).decode()
    request = ("GET /ws HTTP/1.1\r\nHost: siege\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode()
    while not stop.is_set():
        try:
            with socket.create_connection(address, timeout=60) as s:
                s.sendall(request)
                stop.wait(SILENT_PAGE_LIFE)
        except OSError:
            time.sleep(0.1)


def siege(address, stop):
    """The eight clients, as a process of their own (so that they can be pinned apart)."""
    threads = [threading.Thread(target=kind, args=(address, stop), daemon=True)
               for kind in [half_open] * 3 + [idle_keep_alive] * 3 + [silent_page] * 2]
    for t in threads:
        t.start()
    return threads


def run_once(build, duration, hostile, pin):
    """Per-step wall and CPU time, in microseconds, of one run, and no note."""
    env = dict(os.environ, TAMRIX_PACING="fast", TAMRIX_DURATION=str(duration),
               TAMRIX_VIEW="127.0.0.1:0")
    for key in ("TAMRIX_WORLD", "TAMRIX_ROBOT", "TAMRIX_TRAJECTORY", "TAMRIX_EVENTS"):
        env.pop(key, None)
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(build, "bin", "proximity_avoider")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env,
                            preexec_fn=(lambda: os.sched_setaffinity(0, {0})) if pin else None)
    line = proc.stderr.readline()
    match = VIEW_LINE.search(line)
    if not match:
        proc.kill()
        raise RuntimeError("no live view announced: %r" % line)
    # The controller must never wait on a full pipe.
    threading.Thread(target=proc.stderr.read, daemon=True).start()
    stop = threading.Event()
    if hostile:
        siege((match.group(1), int(match.group(2))), stop)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    stop.set()
    if status != 0:
        raise RuntimeError("proximity_avoider ended with status %d" % status)
    steps = duration / STEP
    return wall / steps * 1e6, (usage.ru_utime + usage.ru_stime) / steps * 1e6, ""


def main():
    args, pin = ab_pairs.arguments(__doc__, 100000.0,
                                   "simulated seconds per run (about 12 s of wall time each)",
                                   "clients")
    if pin:
        # This process runs the clients: the second core.
        os.sched_setaffinity(0, {1})
    ab_pairs.compare(args.pairs, lambda: run_once(args.build, args.duration, False, pin),
                     lambda: run_once(args.build, args.duration, True, pin),
                     "controller on core 0, clients on core 1" if pin else "not pinned")


if __name__ == "__main__":
    main()
