#!/usr/bin/env python3
"""What a production line relies on: machine-readable lists, which adapters are
touched, traceability (tags, station, operator, run id), the station's JSON
Lines, skipping a current controller and the station's configuration file;
sdcard-update against tarvo-sim over real pseudo-terminals.

Usage: line.py BIN_DIR IMAGES_DIR SCENARIO
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import fail, image_paths, records, run_program  # noqa: E402

BIN, IMAGES, SCENARIO = sys.argv[1:4]
IMAGE1, IMAGE2 = image_paths(IMAGES)
CLI = os.path.join(BIN, "sdcard-update")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "small_v9_99.txt")


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def private_env(tmp, **extra):
    """Runtime, state and config folders of the test's own (the simulators announce themselves in
    the runtime folder, so --all and the station see only this test's)."""
    env = dict(os.environ)
    for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"):
        folder = os.path.join(tmp, name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    env.update(extra)
    return env


class Sims:
    """tarvo-sim --count N announced in the environment's runtime folder; flash dumps and stats
    in `folder`."""

    def __init__(self, folder, count, env, *args):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        cmd = [os.path.join(BIN, "tarvo-sim"), "--count", str(count), "--flash-out", folder + "/",
               "--stats", folder + "/", *args]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=env)
        self.links = []
        for _ in range(count):
            line = self.proc.stdout.readline()
            if not line.startswith("ready "):
                self.stop()
                fail(f"simulator did not start: {line!r}")
            self.links.append(line.split(" ", 1)[1].strip())

    def flash(self, n):
        return os.path.join(self.folder, f"flash-{n}.hex")

    def stats(self, n):
        """The counters of logger n; only once the simulator has stopped."""
        with open(os.path.join(self.folder, f"stats-{n}.txt")) as f:
            return dict(l.strip().split("=", 1) for l in f if "=" in l)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


def cli(args, env, limit=120):
    return run_program([CLI, *args], env, limit)


# ---- machine-readable lists ---------------------------------------------------

def lists_json(tmp):
    """--list-ports --json and --images --json: one array each, every object with its schema;
    the controller's version is written as the image versions are."""
    env = private_env(tmp)
    status, out, err = cli(["--list-ports", "--json"], env)
    expect(status == 0, f"--list-ports --json exit status {status}", out, err)
    expect(all(p["usb"] is not None for p in json.loads(out)), "a port without USB in an empty runtime folder",
           out, err)
    sims = Sims(os.path.join(tmp, "sim"), 1, env, "--controller-version", "260")
    try:
        status, out, err = cli(["--list-ports", "--json"], env)
        ports = json.loads(out)
        expect(status == 0 and out.count("\n") == 1, "--list-ports --json is not one line", out, err)
        mine = [p for p in ports if p["port"] == sims.links[0]]
        expect(mine == [{"schema": 1, "port": sims.links[0], "simulated": True, "usb": None}],
               "the simulator's entry", out, err)
        status, out, err = cli(["--info", "--json", "-q", "--no-history", "-p", sims.links[0]], env)
        r = json.loads(out)
        expect(status == 0 and r["schema"] == 1, "--info --json has no schema", out, err)
        expect(r["controller"]["version"] == "1.04" and r["image"]["version"] == "2.10",
               "controller and image versions are not written alike", out, err)
    finally:
        sims.stop()

    status, out, err = cli(["--images", "--json", "-f", FIXTURE], env)
    expect(status == 0 and out.count("\n") == 1, f"--images --json exit status {status}", out, err)
    images = json.loads(out)
    expect([(i["index"], i["version"], i["file"]) for i in images] == [(0, "9.99", FIXTURE), (2, "2.10", None),
                                                                         (1, "1.04", None)],
           "--images --json is not the file, then images 2 and 1", out, err)
    expect(all(i["schema"] == 1 and i["className"] == "SD CARD" for i in images), "an image without schema", out,
           err)
    expect(images[1]["platformName"] == "F5340 SD" and images[1]["bootloader"] == "2.1", "image 2's header",
           out, err)


SCENARIOS = {f.__name__: f for f in (lists_json,)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
