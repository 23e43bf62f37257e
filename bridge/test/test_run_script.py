"""scripts/run.sh as a new user meets it: on every world of worlds/ (and a robot with neither a
distance sensor nor a lidar), each command it prints under "Try it" and "Drive it" is run exactly
as printed, in a shell that has sourced the build's setup.bash, against the bridge it started.

Environment (set by CTest): PROJECT_ROOT, TAMRIX_BUILD_DIR, PYTHONPATH (testsupport).
"""

import glob
import os
import signal
import subprocess
import tempfile
import time
import unittest

from ros_peer import WAIT, RosMaster

ROOT = os.environ.get("PROJECT_ROOT", "")
BUILD = os.environ.get("TAMRIX_BUILD_DIR", "")
RUN_SH = os.path.join(ROOT, "scripts", "run.sh")
# Besides the shipped worlds: a robot whose sensors are neither distance sensors nor lidars.
WORLDS = sorted(glob.glob(os.path.join(ROOT, "worlds", "*.yaml"))) + [
    os.path.join(ROOT, "bridge", "test", "worlds", "pose_sensors.yaml")]


class Shell:
    """One printed command line, run by bash after sourcing setup.bash, its output in a file."""

    def __init__(self, line):
        self.line = line
        self.out = tempfile.TemporaryFile(mode="w+")
        script = 'source "%s/setup.bash"\n%s\n' % (BUILD, line)
        self.proc = subprocess.Popen(["bash", "-c", script], stdout=self.out,
                                     stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def finish(self, timeout=WAIT):
        """Waits for the end; answers (status, output)."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("%r did not end within %g s:\n%s"
                                 % (self.line, timeout, self.output()))
        return self.proc.returncode, self.output()

    def wait_for(self, condition, timeout=WAIT):
        """Waits until condition(output) holds while the command runs; answers the output."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.output()
            if condition(out):
                return out
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        out = self.output()
        raise AssertionError("%r (status %s) never printed what was expected:\n%s"
                             % (self.line, self.proc.poll(), out))

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def printed_commands(text, heading):
    """The command lines listed under `heading` in run.sh's output, comments left on."""
    lines = text.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith(heading))
    commands = []
    for line in lines[start + 1:]:
        if not line.startswith("  ros"):
            break
        commands.append(line.strip())
    return commands


def messages(output):
    return output.count("\n---")


def positions(output):
    """The whole messages of a position echo, as text."""
    return [m.strip() for m in output.split("---")[:-1] if "x:" in m]


class RunScriptHintsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (os.access(RUN_SH, os.R_OK) and os.path.isdir(BUILD)):
            raise unittest.SkipTest("PROJECT_ROOT or TAMRIX_BUILD_DIR not set")
        cls.master = RosMaster().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.master.__exit__(None, None, None)

    def start_run_sh(self, world):
        env = dict(os.environ, TAMRIX_WORLD=world, TAMRIX_BUILD_DIR=BUILD)
        for key in ("TAMRIX_ROBOT", "TAMRIX_DURATION", "TAMRIX_PACING", "TAMRIX_VIEW"):
            env.pop(key, None)
        self.log = tempfile.TemporaryFile(mode="w+")
        proc = subprocess.Popen(["bash", RUN_SH], stdout=self.log, stderr=subprocess.STDOUT,
                                text=True, env=env, start_new_session=True)
        # The first run may build the bridge.
        deadline = time.monotonic() + 300
        while "Ctrl-C stops the bridge" not in self.run_output():
            if proc.poll() is not None or time.monotonic() > deadline:
                self.stop_run_sh(proc)
                self.fail("run.sh did not come up:\n" + self.run_output())
            time.sleep(0.2)
        return proc

    def run_output(self):
        self.log.seek(0)
        return self.log.read()

    def stop_run_sh(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGINT)
        try:
            status = proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise
        self.assertEqual(status, 0, self.run_output())

    def check_sensor_commands(self, commands):
        self.assertGreaterEqual(len(commands), 3, commands)
        self.assertIn("/enable ", commands[0])
        self.assertTrue(commands[-1].split("#")[0].strip().endswith("/enable 0"), commands)
        for line in commands:
            command = line.split("#")[0].split()
            if command[:2] == ["rosservice", "call"]:
                status, out = Shell(line).finish()
                self.assertEqual(status, 0, "%s\n%s" % (line, out))
                self.assertRegex(out, r"^(success: True|value: )", "%s\n%s" % (line, out))
            elif command[:2] == ["rostopic", "echo"] and "-n" not in command:
                shell = Shell(line)
                try:
                    shell.wait_for(lambda out: messages(out) >= 2)
                finally:
                    shell.stop()
            else:
                status, out = Shell(line).finish()
                self.assertEqual(status, 0, "%s\n%s" % (line, out))
                self.assertNotIn("ERROR", out, line)
                self.assertTrue(out.strip(), line)

    def check_drive_commands(self, commands):
        self.assertEqual(len(commands), 3, commands)
        self.assertTrue(commands[0].startswith("rostopic pub -r 10 "), commands)
        drive = Shell(commands[0])
        try:
            for line in commands[1:]:
                # The position changes while the robot is driven.
                shell = Shell(line)
                try:
                    shell.wait_for(lambda out: len(set(positions(out))) >= 2)
                finally:
                    shell.stop()
            self.assertIsNone(drive.proc.poll(), drive.output())
        finally:
            drive.stop()

    def test_every_printed_command_works_on_every_world(self):
        for world in WORLDS:
            with self.subTest(world=os.path.relpath(world, ROOT)):
                proc = self.start_run_sh(world)
                try:
                    out = self.run_output()
                    self.check_sensor_commands(printed_commands(out, "Try it in another shell"))
                    self.check_drive_commands(printed_commands(out, "Drive it"))
                finally:
                    self.stop_run_sh(proc)


if __name__ == "__main__":
    unittest.main()
