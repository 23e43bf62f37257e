"""Helpers for Python tests that act as ROS peers: a private rosmaster, bounded waits and a topic
collector. (Not named after a ROS module: on PYTHONPATH it would shadow it.)"""

import ctypes
import os
import shutil
import signal
import socket
import struct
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


def service_uri(name, timeout=WAIT):
    """The rosrpc:// address of a service, from the master; None if it does not appear."""
    import rosgraph
    master = rosgraph.Master("/ros_peer")
    found = []

    def lookup():
        try:
            found.append(master.lookupService(name))
            return True
        except Exception:
            return False
    return found[0] if wait_until(lookup, timeout) else None


class RawService:
    """One TCPROS connection to a service, without rospy: persistent calls, timed exactly, and
    room to send what a well-behaved client would not."""

    def __init__(self, uri, service, md5sum, persistent=True, timeout=WAIT):
        host, port = uri[len("rosrpc://"):].rstrip("/").rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        fields = ["callerid=/raw_peer", "service=" + service, "md5sum=" + md5sum,
                  "persistent=%d" % persistent]
        self.send(b"".join(self.field(f) for f in fields))
        self.header = dict(f.split("=", 1) for f in self._fields(self._frame()))

    @staticmethod
    def field(text):
        data = text.encode() if isinstance(text, str) else text
        return struct.pack("<I", len(data)) + data

    def send(self, payload):
        self.sock.sendall(self.field(payload))

    def call(self, payload):
        """Sends one serialised request; answers (ok byte, serialised response)."""
        self.send(payload)
        ok = self._recv(1)[0]
        return ok, self._frame()

    def close(self):
        self.sock.close()

    def _recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("service closed the connection")
            data += chunk
        return data

    def _frame(self):
        return self._recv(struct.unpack("<I", self._recv(4))[0])

    @staticmethod
    def _fields(data):
        out, i = [], 0
        while i < len(data):
            n = struct.unpack("<I", data[i:i + 4])[0]
            out.append(data[i + 4:i + 4 + n].decode())
            i += 4 + n
        return out


def _die_with_parent():
    """Runs in the child before exec: an aborted test run must not leave its master behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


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
        self._start()
        return self

    def restart(self):
        """Stops the master and starts a fresh one on the same port, knowing nothing."""
        self._stop()
        self._start()

    def _start(self):
        out = open(os.path.join(self.log_dir, "rosmaster.out"), "a")
        self.proc = subprocess.Popen(["rosmaster", "--core", "-p", str(self.port)],
                                     stdout=out, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent)
        out.close()
        deadline = time.monotonic() + self.timeout
        while not _answers(self.port):
            if self.proc.poll() is not None:
                raise RuntimeError("rosmaster exited at start; see " + self.log_dir)
            if time.monotonic() > deadline:
                raise RuntimeError("rosmaster did not answer on port %d" % self.port)
            time.sleep(0.05)

    def __exit__(self, *exc):
        self._stop()
        shutil.rmtree(self.log_dir, ignore_errors=True)
        return False

    def _stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
