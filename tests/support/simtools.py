"""What the end-to-end scripts share: the simulator as a child process, the
command line run with a time limit, and the records of images and flash dumps."""
import atexit
import json
import os
import shutil
import re
import signal
import subprocess
import tempfile

STAMP = re.compile(r"^\d\d-\d\d-\d\d -> ")
# The labelled summary that ends the report of --info.
SUMMARY = re.compile(r"^(Logger|Controller|Image|Up to date): +")
IMAGE_FILES = ("uFW_SDCARD_V1_04_PF3_PR3_BL2_0.hex", "uFW_SDCARD_V2_10_PF11_PR17_BL2_1.hex")


def image_paths(images_dir):
    """Built-in images 1 and 2 as files."""
    return tuple(os.path.join(images_dir, name) for name in IMAGE_FILES)


def fail(message, texts=None, err=None):
    detail = ""
    if texts:
        detail += "\nreport:\n  " + "\n  ".join(texts[-30:])
    if err:
        detail += "\nstderr:\n" + err[-2000:]
    raise AssertionError(message + detail)


class Sim:
    """tarvo-sim on a pty linked at <tmp>/port, its flash dump and stats in tmp."""

    def __init__(self, bin_dir, tmp, *args):
        self.link = os.path.join(tmp, "port")
        self.flash = os.path.join(tmp, "flash.hex")
        self.stats = os.path.join(tmp, "stats.txt")
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "tarvo-sim"), "--link", self.link, "--flash-out", self.flash,
             "--stats", self.stats, "--seed", "7", *args],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready"):
            self.kill()
            fail(f"simulator did not start: {line!r}")

    def stop(self):
        """SIGTERM; a simulator that does not end on it is a failure."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.kill()
            fail("simulator did not stop on SIGTERM")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def counters(self):
        with open(self.stats) as f:
            return dict(l.strip().split("=", 1) for l in f if "=" in l)


# Every run appends to the history; tests keep theirs out of the user's own,
# and each test process has its own: what one test's logger left (an
# incomplete firmware on a recycled /dev/pts/N) is no other test's business.
TEST_STATE_HOME = tempfile.mkdtemp(prefix="sdcard-test-state-")
atexit.register(shutil.rmtree, TEST_STATE_HOME, True)



def history_entries(path):
    """Every line of a history file, each one JSON object; none when there is no file."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(l) for l in f]


def runs_of_history(lines):
    """The ended lines of a history, in order, and the run ids that have a begun line: a run
    that reached programming is written ahead ("entry": "begun", incomplete, exit status 50),
    then ended with its --json object. Every begun line must come before the end of its run,
    once, and say what the begun line says; a begun line without an end is of a run that
    was killed, and stays in the ids. An update that wrote the image (success, not skipped as
    up to date), or that ended incomplete where the logger was not so before, must have its
    begun line. Lines written before runs had an "entry" are end lines."""
    ended, begun, ended_ids = [], set(), set()
    for n, e in enumerate(lines):
        where = f"history line {n + 1} ({e.get('runId')})"
        if e.get("entry") == "begun":
            if e["runId"] in begun or e["runId"] in ended_ids:
                fail(f"{where}: a begun line after its run's begun or end line")
            if not (e["firmwareIncomplete"] is True and e["exitStatus"] == 50 and e["resultCode"] == 50
                    and e["success"] is False
                    and e["upToDate"] is not True and e["mode"] == "update"):
                fail(f"{where}: the begun line does not say the firmware is incomplete: {e}")
            begun.add(e["runId"])
        else:
            if e.get("entry", "ended") != "ended":
                fail(f"{where}: entry {e.get('entry')!r}, expected 'ended' or 'begun'")
            if e["runId"] in ended_ids:
                fail(f"{where}: a second end of the run")
            wrote = e["mode"] == "update" and e["resultCode"] == 0 and e["resultText"] != "up to date"
            began = e["firmwareIncomplete"] is True and not e.get("previousRunIncomplete")
            if "entry" in e and (wrote or began) and e["runId"] not in begun:
                fail(f"{where}: a run that programmed has no begun line before its end")
            ended_ids.add(e["runId"])
            ended.append(e)
    return ended, begun


def only_run(state_home=None):
    """The end line of the one run in the history of `state_home` (the tests' own by default),
    and whether a begun line of it comes before."""
    ended, begun = runs_of_history(history_entries(
        os.path.join(state_home or TEST_STATE_HOME, "sdcard_up_date", "history.jsonl")))
    if len(ended) != 1:
        fail(f"{len(ended)} runs in the history, expected 1")
    return ended[0], ended[0]["runId"] in begun


class SimGroup:
    """tarvo-sim --count N; flash dumps (and, with `stats`, counters) in `folder`; with `link`,
    the links there too, else announced in the environment's runtime folder."""

    def __init__(self, bin_dir, folder, count, *args, env=None, link=True, stats=False):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        cmd = [os.path.join(bin_dir, "tarvo-sim"), "--count", str(count), "--flash-out", folder + "/"]
        if link:
            cmd += ["--link", folder + "/"]
        if stats:
            cmd += ["--stats", folder + "/"]
        self.proc = subprocess.Popen(cmd + list(args), stdout=subprocess.PIPE, text=True, env=env)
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


_LOCK_DIR = None


def cli_env(**extra):
    """The environment for sdcard-update in tests: a history of the tests' own, and a station
    lock of the test's own (in its runtime folder when it has one), so that stations of tests
    running side by side do not refuse each other."""
    global _LOCK_DIR
    env = dict(os.environ, XDG_STATE_HOME=TEST_STATE_HOME)
    env.update(extra)
    if "SDCARD_LOCK_DIR" not in extra:
        if "XDG_RUNTIME_DIR" in extra:
            env["SDCARD_LOCK_DIR"] = extra["XDG_RUNTIME_DIR"]
        else:
            _LOCK_DIR = _LOCK_DIR or tempfile.mkdtemp(prefix="sdcard-test-lock-")
            env["SDCARD_LOCK_DIR"] = _LOCK_DIR
    return env


def run_program(cmd, env=None, limit=180, interrupt_after=None):
    """(exit status, stdout, stderr) of a program with a time limit; with
    interrupt_after, Ctrl-C once the run is under way for that many seconds."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if interrupt_after is not None:
        try:
            proc.wait(timeout=interrupt_after)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        fail(f"{os.path.basename(cmd[0])} {' '.join(cmd[1:])} did not end within {limit} s",
             [STAMP.sub("", l) for l in out.splitlines()], err)
    return proc.returncode, out, err


def run_cli(bin_dir, args, limit, interrupt_after=None, env=None):
    """sdcard-update with a time limit; (exit status, report texts, stderr).
    Every report line must carry its time stamp; the summary of --info is left out."""
    status, out, err = run_program([os.path.join(bin_dir, "sdcard-update"), *args], env or cli_env(), limit,
                                   interrupt_after)
    lines = out.splitlines()
    if "--info" in args:
        lines = [l for l in lines if not SUMMARY.match(l)]
    for line in lines:
        if not STAMP.match(line):
            fail(f"report line without time stamp: {line!r}", None, err)
    return status, [STAMP.sub("", l) for l in lines], err


def records(path, flash=False):
    """The 64-byte data records of an image, a firmware file or a flash dump."""
    with open(path, newline="") as f:
        lines = [l.strip() for l in f if "=" not in l and l.strip()]
    if flash and not (lines and lines[-1] == ":00000001FF"):
        fail("flash dump does not end with the end-of-file record")
    return [l for l in lines if l.startswith(":40") and l[7:9] == "00"]
