#!/usr/bin/env python3
"""A station's port between its check and its run, --skip-current after a write that broke off, and
a station whose feed reader stops reading; sdcard-update against tarvo-sim over real pseudo-terminals.

Usage: station_port.py BIN_DIR SCENARIO
"""
import fcntl
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import SimGroup, run_program, runs_of_history  # noqa: E402

BIN, SCENARIO = sys.argv[1:3]
CLI = os.path.join(BIN, "sdcard-update")


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def private_env(tmp):
    """Runtime, state, config and home folders of the test's own: the station sees only this test's
    simulators, and the history is the test's."""
    env = dict(os.environ)
    for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME"):
        folder = os.path.join(tmp, name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    return env


def history_path(env):
    return os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date", "history.jsonl")


def history(env):
    if not os.path.exists(history_path(env)):
        return []
    with open(history_path(env)) as f:
        return [json.loads(l) for l in f]


class OtherTerminal:
    """A pseudo-terminal of the test's own, served by nobody: every byte written into it is kept."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.received = b""

    def collect(self):
        try:
            while True:
                chunk = os.read(self.master, 4096)
                if not chunk:
                    return
                self.received += chunk
        except (BlockingIOError, OSError):
            return

    def close(self):
        self.collect()
        os.close(self.slave)
        os.close(self.master)


class Lines:
    """A stream's lines as they come, read on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line)

    def text(self):
        with self._lock:
            return "".join(self.lines)

    def join(self):
        self._thread.join(timeout=30)


# ---- a port swapped during a slow tag command ------------------------------------------

SWAP_MODES = {
    # name: (arguments, the simulator starts before the program, exit status)
    # The station serves what appears after its start; --all what is there.
    "station": (["--station"], False, 0),
    "all": (["--all"], True, 10),
}


def swapped_link(tmp, name):
    """The simulator's link is moved to another terminal while the logger's tag command sleeps: not
    one byte reaches that terminal, nothing reaches the simulator either (the port is no longer the
    one checked, so it is left alone), the line says why, and nothing is recorded as a unit."""
    args, sim_first, want_status = SWAP_MODES[name]
    env = private_env(tmp)
    mark = os.path.join(tmp, "tagging")
    tag = f'touch "{mark}"; sleep 3; echo unit=U1'
    sims = SimGroup(BIN, os.path.join(tmp, "sim"), 1, env=env, link=False, stats=True) if sim_first else None
    other = OtherTerminal()
    proc = subprocess.Popen([CLI, *args, "--tag-command", tag, "--tag-timeout", "30"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    err_lines = Lines(proc.stderr)
    out = ""
    try:
        if not sim_first:
            time.sleep(1.0)  # the station's start: what is there then is left alone
            sims = SimGroup(BIN, os.path.join(tmp, "sim"), 1, env=env, link=False, stats=True)
        link = sims.links[0]
        deadline = time.monotonic() + 30
        while not os.path.exists(mark):
            expect(time.monotonic() < deadline and proc.poll() is None, "the tag command was not started", "",
                   err_lines.text())
            time.sleep(0.02)
        # Moved in one step, as a udev rule or a re-plug moves a name.
        os.symlink(other.path, link + ".new")
        os.replace(link + ".new", link)
        # The tag command ends about 3 s later; a run that wrote after it would have done so well
        # within these 12 s (two link resets first thing).
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline and f"{link}: left alone" not in err_lines.text() and proc.poll() is None:
            other.collect()
            time.sleep(0.05)
        time.sleep(0.5)
        other.collect()
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
        try:
            out, _ = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        err_lines.join()
        other.close()
        if sims:
            sims.stop()
    err = err_lines.text()
    expect(other.received == b"", f"{len(other.received)} bytes reached the other terminal: "
           f"{other.received[:64]!r}", out, err)
    why = [l for l in err.splitlines() if link in l and "left alone" in l]
    expect(len(why) == 1 and "not the port checked when it appeared" in why[0]
           and "another device" in why[0] and "nothing was sent" in why[0], "no line says why", out, err)
    expect(proc.returncode == want_status, f"exit status {proc.returncode}, expected {want_status}", out, err)
    expect(link not in out and "U1" not in out, "a result line or row for the port left alone", out, err)
    expect(history(env) == [], "the port left alone was recorded", out, err)
    expect(sims.stats(1)["frames_received"] == "0", "a frame reached the simulator", out, err)


# ---- --skip-current after a write that broke off ---------------------------------------

def entry(port, incomplete, status):
    return {"schema": 1, "port": port, "usb": None, "mode": "update", "exitStatus": status,
            "firmwareIncomplete": incomplete, "success": status == 0}


SKIP_CASES = {
    # name: (history entries for the port P, the controller is written)
    "last_incomplete": (lambda p: [entry(p, False, 0), entry(p, True, 20)], True),
    "incomplete_then_complete": (lambda p: [entry(p, True, 44), entry(p, False, 0)], False),
    "other_port_incomplete": (lambda p: [entry(p, False, 0), entry(p + "-other", True, 20)], False),
}


def skip_after_incomplete(tmp, name):
    """--skip-current with a controller that reports the image's version: a logger whose last run
    in the history (same port: the simulator has no adapter serial) left the firmware incomplete
    is written anyway, and its output says why; otherwise it is left alone."""
    make, programs = SKIP_CASES[name]
    env = private_env(tmp)
    sims = SimGroup(BIN, os.path.join(tmp, "sim"), 1, "--controller-version", "0x020A", env=env, link=False,
                    stats=True)
    planted = make(sims.links[0])
    os.makedirs(os.path.dirname(history_path(env)), mode=0o700)
    with open(history_path(env), "w") as f:
        f.write("".join(json.dumps(e) + "\n" for e in planted))
    try:
        status, out, err = run_program([CLI, "-p", sims.links[0], "--skip-current", "--json"], env, 180)
    finally:
        sims.stop()
    r = json.loads(out)
    begun = int(sims.stats(1)["programming_begun"])
    note = "not skipped: the last run of this logger left its firmware incomplete"
    expect(status == 0, f"exit status {status}", out, err)
    expect((begun > 0) == programs, f"{begun} begin-programming requests", out, err)
    # A version read from a controller left incomplete says nothing: not up to date.
    expect(r["previousRunIncomplete"] is programs and r["upToDate"] is (not programs), "previousRunIncomplete",
           out, err)
    expect((r["resultText"] == "up to date") != programs, f"result {r['resultText']!r}", out, err)
    expect((note in err) == programs, "the output does not say why it was written (or says it wrongly)", out, err)
    # A run that programs is on disk before it begins: its begun line, then its end.
    recorded = history(env)
    begun = [e for e in recorded[len(planted):] if e.get("entry") == "begun"]
    expect(recorded[:len(planted)] == planted and recorded[-1] == r, "the history entry is not the result", out, err)
    expect(len(recorded) == len(planted) + 1 + (1 if programs else 0)
           and all(b["runId"] == r["runId"] for b in begun), "no begun line before the run's end", out, err)


# ---- a feed reader that stops reading --------------------------------------------------

FEED_READERS = {
    # name: the reader reads again once the runs have ended
    "stalled": False,
    "paused": True,
}


def wait_for(cond, what, limit, proc, err_lines):
    deadline = time.monotonic() + limit
    while not cond():
        expect(time.monotonic() < deadline, f"{what}: not within {limit} s", "", err_lines.text())
        expect(proc.poll() is None, f"{what}: the station ended", "", err_lines.text())
        time.sleep(0.05)


def read_some(fd):
    try:
        return os.read(fd, 65536)
    except BlockingIOError:
        return b""


class ReadToEnd:
    """A non-blocking FIFO's reader that reads, on a thread of its own, until every writer is gone."""

    def __init__(self, fd):
        self.data = b""
        self._thread = threading.Thread(target=self._read, args=(fd,), daemon=True)
        self._thread.start()

    def _read(self, fd):
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                return
            self.data += chunk

    def join(self):
        self._thread.join(timeout=100)
        return self.data


def feed_reader(tmp, name):
    """`--station --json` into a FIFO whose reader opens it and stops reading: every run still ends
    and is in the history, and SIGTERM still ends the station. A reader that reads again gets a
    line saying how many events it lost, the gap in the sequence numbers matching it."""
    resumes = FEED_READERS[name]
    env = private_env(tmp)
    env["SDCARD_FEED_BUFFER_BYTES"] = "2048"
    fifo = os.path.join(tmp, "feed")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)  # one page: full after a few events
    writer = os.open(fifo, os.O_WRONLY)
    proc = subprocess.Popen([CLI, "--station", "--json"], stdout=writer, stderr=subprocess.PIPE, text=True, env=env)
    os.close(writer)
    err_lines = Lines(proc.stderr)
    sims = None
    received = b""
    try:
        wait_for(lambda: "Station: waiting" in err_lines.text(), "the station's start", 30, proc, err_lines)
        sims = SimGroup(BIN, os.path.join(tmp, "sim"), 3, env=env, link=False)
        # Each run's begun line comes first: wait for the three ends.
        wait_for(lambda: len(runs_of_history(history(env))[0]) == 3, "three runs' ends in the history", 120, proc,
                 err_lines)
        rest = None
        if resumes:
            def lost_seen():
                nonlocal received
                received += read_some(reader)
                return b'"event":"lost"' in received
            wait_for(lost_seen, "the lost events' line", 30, proc, err_lines)
            rest = ReadToEnd(reader)  # and goes on reading
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            expect(False, "SIGTERM did not end the station", "", err_lines.text())
        if rest:
            received += rest.join()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        err_lines.join()
        os.close(reader)
        if sims:
            sims.stop()
    err = err_lines.text()
    entries, begun = runs_of_history(history(env))
    expect(len(begun) == 3, f"{len(begun)} runs written ahead, expected 3", "", err)
    expect(proc.returncode == 0 and [e["exitStatus"] for e in entries] == [0, 0, 0],
           f"exit status {proc.returncode}, runs {[e['exitStatus'] for e in entries]}", "", err)
    if not resumes:
        expect("line(s) were not delivered" in err, "no word of the events not delivered", "", err)
        return
    out = received.decode()
    events = [json.loads(l) for l in out.splitlines()]
    seqs = [e["seq"] for e in events]
    expect(seqs == sorted(set(seqs)), f"sequence numbers {seqs}", out, err)
    lost = [(i, e) for i, e in enumerate(events) if e["event"] == "lost"]
    expect(lost, "no lost line", out, err)
    for i, e in lost:
        expect(i > 0 and e["count"] > 0 and events[i - 1]["seq"] + e["count"] + 1 == e["seq"],
               f"the gap before {e} does not match its count", out, err)
    expect(len(seqs) + sum(e["count"] for _, e in lost) == seqs[-1], "events missing without a lost line", out, err)
    expect(events[-1]["event"] == "summary" and events[-1]["good"] == 3, f"the last event {events[-1]}", out, err)


SCENARIOS = {}
SCENARIOS.update({f"swapped_link_{n}": (lambda n=n: lambda tmp: swapped_link(tmp, n))() for n in SWAP_MODES})
SCENARIOS.update({f"skip_{n}": (lambda n=n: lambda tmp: skip_after_incomplete(tmp, n))() for n in SKIP_CASES})
SCENARIOS.update({f"feed_{n}": (lambda n=n: lambda tmp: feed_reader(tmp, n))() for n in FEED_READERS})

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
