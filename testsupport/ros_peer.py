"""Helpers for Python tests that act as ROS peers: a private rosmaster, bounded waits and a topic
collector. (Not named after a ROS module: on PYTHONPATH it would shadow it.)"""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

WAIT = 20.0  # upper bound for any single wait, seconds


def run(args, timeout=WAIT, env=None):
    """Runs a command line to its end, with its output captured as text."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)


def wait_until(condition, timeout=WAIT, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Collector:
    """Keeps what arrives on one topic, so that tests wait on a condition."""

    def __init__(self, rospy, topic, cls):
        self.messages = []
        self.cond = threading.Condition()
        self.sub = rospy.Subscriber(topic, cls, self._on, queue_size=100)

    def _on(self, msg):
        with self.cond:
            self.messages.append(msg)
            self.cond.notify_all()

    def wait_for(self, count, timeout=WAIT):
        with self.cond:
            self.cond.wait_for(lambda: len(self.messages) >= count, timeout=timeout)
            return list(self.messages)

    def count(self):
        with self.cond:
            return len(self.messages)

    def close(self):
        self.sub.unregister()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class RosMaster:
    """A private rosmaster on a free loopback port with its logs in a temporary directory,
    stopped on exit. Use as a context manager; it sets ROS_MASTER_URI (and ROS_LOG_DIR,
    ROS_HOME) in os.environ, which child processes inherit."""

    def __init__(self, timeout=20.0):
        self.timeout = timeout
        self.port = None
        self.proc = None
        self.log_dir = None

    @property
    def uri(self):
        return "http://localhost:%d/" % self.port

    def __enter__(self):
        self.log_dir = tempfile.mkdtemp(prefix="rosmaster-test-")
        self.port = free_port()
        os.environ.update(ROS_MASTER_URI=self.uri, ROS_LOG_DIR=self.log_dir,
                          ROS_HOME=self.log_dir, ROS_HOSTNAME="localhost")
        out = open(os.path.join(self.log_dir, "rosmaster.out"), "w")
        self.proc = subprocess.Popen(["rosmaster", "--core", "-p", str(self.port)],
                                     stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + self.timeout
        while not _answers(self.port):
            if self.proc.poll() is not None:
                raise RuntimeError("rosmaster exited at start; see " + self.log_dir)
            if time.monotonic() > deadline:
                raise RuntimeError("rosmaster did not answer on port %d" % self.port)
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.log_dir, ignore_errors=True)
        return False
