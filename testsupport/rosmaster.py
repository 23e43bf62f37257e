"""A private rosmaster for one Python test: started on a free loopback port with its logs in a
temporary directory, stopped on exit. Use as a context manager; it sets ROS_MASTER_URI (and
ROS_LOG_DIR, ROS_HOME) in os.environ, which child processes inherit."""

import os
import shutil
import socket
import subprocess
import tempfile
import time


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
