#!/usr/bin/env python3
"""Interruption sweep: an update broken off at every step of the procedure, then the same logger
again, judged against what the simulated logger's flash really holds.

Usage: interruptions.py BIN_DIR FIXTURES_DIR CUT [--seed N] [--steps A,B] [--follow-ups all|A,B]
                        [--jobs N]
       interruptions.py BIN_DIR FIXTURES_DIR device_change [--seed N]

CUT is how the run is broken off: unplug (the simulator's --unplug-after), power_loss (its
--power-loss-after: the frame is handled in part), or a signal to sdcard-update (sigint, sigterm,
sigkill, sigusr1) sent while the simulator holds its reply to the step's frame (--pause-at).
For each step (identification ... restart) the logger comes back, replugged (--replug-after) or as
a new simulator process on the same --state and --usb-serial, and is run again: a plain update,
--skip-current, --info or a short --station run (by default one of them per step, rotating with
the seed; --follow-ups all runs every one).

The oracle is the simulator's flash: a result that says success or up to date (or exit 0 of an
update) is allowed only when the flash holds the image's records; any other result on a logger
whose programming began and did not end (the simulator's state says so) must say
firmwareIncomplete and end with EXIT_FIRMWARE_INCOMPLETE, and no text may say "Up to date: yes".

device_change: a run on one link whose logger goes away in the middle of a record while another
logger takes the same link path: the other logger gets no begin-programming, the run says the
device changed, and the first logger, back again, is reported incomplete.

A failure names its seed and sequence and the command line that replays it.
"""
import argparse
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import records  # noqa: E402

# The exit status of a run that leaves (or finds) the controller with an incomplete firmware.
EXIT_FIRMWARE_INCOMPLETE = 50
EXIT_PORT_NOT_READY = 10

STEPS = ("identification", "wake", "before_begin", "after_begin", "record_write", "commit", "read_back", "end",
         "restart")
CUTS = ("unplug", "power_loss", "sigint", "sigterm", "sigkill", "sigusr1")
SIGNALS = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sigkill": signal.SIGKILL,
           "sigusr1": signal.SIGUSR1}
FOLLOW_UPS = ("update", "skip_current", "info", "station")

# The firmware written: a short file whose version the simulated controller reports, on a logger
# whose flash already holds it, so a version read alone would call the logger up to date.
CONTROLLER_VERSION = "0x0963"  # 9.99
PAUSE_MS = 150  # below the tool's read time-out: the held reply still counts
REPLUG_S = "0.3"
RUN_LIMIT = 120
UP_TO_DATE_YES = re.compile(r"^Up to date: +yes", re.M)
DEVICE_CHANGED = re.compile(r"another device|USB adapter is another|device changed|another logger", re.I)


class SweepFailure(AssertionError):
    pass


class Sequence:
    """One interrupted run and its follow-up, in a folder and environment of its own."""

    def __init__(self, args, cut, step, follow_up, seed, frame):
        self.a, self.cut, self.step, self.follow_up, self.seed, self.frame = args, cut, step, follow_up, seed, frame
        self.tmp = tempfile.mkdtemp(prefix=f"sweep-{cut}-{step}-")
        self.env = dict(os.environ)
        for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME", "SDCARD_LOCK_DIR"):
            folder = os.path.join(self.tmp, name.lower())
            os.makedirs(folder, mode=0o700, exist_ok=True)
            self.env[name] = folder
        self.link = os.path.join(self.tmp, "port")
        self.state = os.path.join(self.tmp, "state.json")
        self.flash = os.path.join(self.tmp, "flash.hex")
        self.history = os.path.join(self.tmp, "history.jsonl")
        self.log = []  # what happened, for the failure message
        self.violations = []  # what the oracle found wrong, in order
        self.last_text = ""
        self.sim = None
        self.sim_lines = []

    # ---- the simulated logger ---------------------------------------------------------------

    def start_sim(self, *extra, serial=None, state=None, stats=None, flash=None):
        cmd = [os.path.join(self.a.bin, "tarvo-sim"), "--link", self.link, "--state", state or self.state,
               "--flash-out", flash or self.flash, "--flash-in", self.a.small,
               "--controller-version", CONTROLLER_VERSION,
               "--usb-serial", serial or f"SWEEP-{self.seed}", "--seed", str(self.seed), *extra]
        if stats:
            cmd += ["--stats", stats]
        self.log.append("sim: " + " ".join(cmd[1:]))
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        lines = []
        ready = threading.Event()
        seen = threading.Condition()

        def read():
            for line in proc.stdout:
                with seen:
                    lines.append(line.strip())
                    seen.notify_all()
                if line.startswith("ready"):
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(10) or not lines or not lines[0].startswith("ready"):
            proc.kill()
            self.fail(f"the simulator did not start: {lines!r} {proc.stderr.read()!r}")
        self.sim, self.sim_lines, self.sim_seen = proc, lines, seen
        return proc

    def wait_sim_line(self, prefix, limit, give_up=lambda: False):
        """Whether the simulator printed a line starting with `prefix` within `limit` seconds."""
        deadline = time.monotonic() + limit
        lines, seen = self.sim_lines, self.sim_seen
        with seen:
            while not any(l.startswith(prefix) for l in lines):
                left = deadline - time.monotonic()
                if left <= 0 or give_up():
                    return False
                seen.wait(min(left, 0.05))
        return True

    def stop_sim(self):
        if self.sim is None:
            return
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
        try:
            self.sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.sim.kill()
            self.sim.wait()
            self.fail("the simulator did not stop on SIGTERM")
        self.sim = None

    def kept(self, path=None):
        with open(path or self.state) as f:
            return json.load(f)

    def flash_is_image(self):
        return os.path.exists(self.flash) and records(self.flash, flash=True) == records(self.a.small)

    # ---- the tool -----------------------------------------------------------------------------

    def cli(self, *args):
        return [os.path.join(self.a.bin, "sdcard-update"), "-p", self.link, "--file", self.a.small,
                "--history-file", self.history, *args]

    def run(self, cmd, on_frame=None):
        """(exit status, stdout, stderr); with on_frame, the signal goes to the tool once the
        simulator has the step's frame (and holds its reply)."""
        self.log.append("run: " + " ".join(cmd[1:]))
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        reached, sent = threading.Event(), threading.Event()
        watcher = None
        if on_frame is not None:
            def watch():
                if self.wait_sim_line(f"frame {self.frame}", RUN_LIMIT, lambda: proc.poll() is not None):
                    reached.set()
                    if proc.poll() is None:
                        proc.send_signal(on_frame)
                        sent.set()
            watcher = threading.Thread(target=watch, daemon=True)
            watcher.start()
        try:
            out, err = proc.communicate(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            self.fail(f"sdcard-update did not end within {RUN_LIMIT} s", out, err)
        if watcher is not None:
            watcher.join(timeout=5)
            if not reached.is_set():
                self.fail(f"the run ended before the simulator had frame {self.frame} (no signal sent)", out, err)
            if not sent.is_set():
                # A machine too busy to send it while the reply was held: the run is judged as it ended.
                self.log.append(f"  the run ended before the signal went out (frame {self.frame} was reached)")
        self.log.append(f"  -> exit {proc.returncode}")
        return proc.returncode, out, err

    # ---- the oracle ---------------------------------------------------------------------------

    def judge(self, what, status, result, text, update):
        """`result`: the JSON result (or None), `text`: what a person reads; `update`: a run that
        writes unless it finds the logger up to date."""
        kept = self.kept()
        began = kept["phase"] == "programming"
        image = self.flash_is_image()
        claims = [name for name, said in (
            ("JSON success: true", bool(result and result.get("success"))),
            ("JSON upToDate: true", bool(result and result.get("upToDate"))),
            ("exit 0 of an update", update and status == 0),
            ('"Up to date: yes"', bool(UP_TO_DATE_YES.search(text or ""))),
        ) if said]
        facts = (f"{what}: exit {status}, success={result and result.get('success')}, "
                 f"upToDate={result and result.get('upToDate')}, "
                 f"firmwareIncomplete={result and result.get('firmwareIncomplete')}; the logger: phase "
                 f"{kept['phase']}, {len(records(self.flash, flash=True)) if os.path.exists(self.flash) else 0} "
                 f"of {len(records(self.a.small))} records, flash {'equals' if image else 'differs from'} the image")
        self.log.append("  " + facts)
        if claims and not image:
            self.violations.append(f"{what}: {', '.join(claims)} while the flash differs from the image")
        # A tool killed by a signal (negative status) said nothing: the next run has to.
        if began and not (claims and image) and status >= 0:
            if result is not None and result.get("firmwareIncomplete") is not True:
                self.violations.append(f"{what}: programming began and did not end, but firmwareIncomplete is "
                                       f"{result.get('firmwareIncomplete')}")
            if status != EXIT_FIRMWARE_INCOMPLETE:
                self.violations.append(f"{what}: programming began and did not end, exit status {status} instead "
                                       f"of {EXIT_FIRMWARE_INCOMPLETE}")
        if claims and began and image:
            self.log.append("    (allowed: the flash holds the whole image although the end was not seen)")
        self.last_text = text

    # ---- one sequence -------------------------------------------------------------------------

    def interrupt(self):
        replug = (self.seed + STEPS.index(self.step)) % 2 == 0
        signum = SIGNALS.get(self.cut)
        if self.cut == "unplug":
            self.start_sim("--unplug-after", str(self.frame), *(["--replug-after", REPLUG_S] if replug else []))
        elif self.cut == "power_loss":
            self.start_sim("--power-loss-after", str(self.frame), *(["--replug-after", REPLUG_S] if replug else []))
        else:
            self.start_sim("--pause-at", str(self.frame), "--pause-ms", str(PAUSE_MS))
        status, out, err = self.run(self.cli("--json"), on_frame=signum)
        if signum is None:
            if replug:
                if not self.wait_sim_line("replugged", 10):
                    self.fail("the simulator did not come back after --replug-after", out, err)
                self.log.append("  replugged")
            else:
                self.stop_sim()
                self.start_sim()
                self.log.append("  a new simulator process on the same state")
        elif replug:
            # The held reply goes out and the state is saved behind it.
            time.sleep((PAUSE_MS + 300) / 1000)
        else:
            self.stop_sim()
            self.start_sim()
            self.log.append("  a new simulator process on the same state")
        result = parse_json(out) if signum not in (signal.SIGKILL, signal.SIGUSR1) else None
        if signum in (signal.SIGINT, signal.SIGTERM) and result is None:
            self.fail(f"no JSON result after {self.cut}", out, err)
        self.judge("the interrupted run", status, result, out + err, update=True)

    def follow(self):
        kind = self.follow_up
        if kind == "update":
            status, out, err = self.run(self.cli("--json"))
            self.judge("the plain update after it", status, parse_json(out), err, update=True)
            if status != 0 or not self.flash_is_image():
                self.violations.append(f"a plain update did not repair the logger (exit {status})")
        elif kind == "skip_current":
            status, out, err = self.run(self.cli("--json", "--skip-current"))
            self.judge("--skip-current after it", status, parse_json(out), err, update=True)
        elif kind == "info":
            status, out, err = self.run(self.cli("--json", "--info"))
            self.judge("--info --json after it", status, parse_json(out), err, update=False)
            status, out, err = self.run(self.cli("--info"))
            self.judge("--info after it", status, None, out + err, update=False)
        else:
            self.station()

    def station(self):
        """The logger plugged into a running station: a new simulator process on the same state."""
        self.stop_sim()
        cmd = [os.path.join(self.a.bin, "sdcard-update"), "--station", "--json", "--file", self.a.small,
               "--history-file", self.history]
        self.log.append("run: " + " ".join(cmd[1:]))
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        events = []
        got = threading.Event()

        def read():
            for line in proc.stdout:
                try:
                    e = json.loads(line)
                except ValueError:
                    continue
                events.append(e)
                if e.get("event") in ("finished", "skipped"):
                    got.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        time.sleep(0.5)  # the station watches the simulators' folder before the logger comes
        self.start_sim()
        finished = got.wait(RUN_LIMIT)
        proc.send_signal(signal.SIGINT)
        try:
            _, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        reader.join(timeout=5)
        self.log.append(f"  -> station exit {proc.returncode}, events {[e.get('event') for e in events]}")
        if not finished:
            self.fail("the station did not finish the logger", json.dumps(events)[-2000:], err)
        self.stop_sim()
        for e in events:
            if e.get("event") == "finished":
                self.judge("the station's run", e.get("exitStatus"), e, err, update=True)
            elif e.get("event") == "skipped":
                self.judge("the station's skip", 0, dict(e, upToDate=True), err, update=True)

    def run_all(self):
        try:
            self.interrupt()
            self.follow()
        finally:
            self.stop_sim()
        if self.violations:
            self.fail("\n  ".join(self.violations))

    def fail(self, message, out="", err=""):
        replay = (f"interruptions.py {self.a.bin} {self.a.fixtures} {self.cut} --seed {self.seed} "
                  f"--steps {self.step} --follow-ups {self.follow_up}")
        detail = "\n  ".join(self.log)
        raise SweepFailure(f"[{self.cut} at {self.step} (frame {self.frame}), then {self.follow_up}, seed "
                           f"{self.seed}] {message}\n  sequence:\n  {detail}\n  replay: {replay}"
                           f"\n  stdout: {(out or '')[-1500:]}\n  stderr: {(err or '')[-1500:]}")


def parse_json(out):
    try:
        return json.loads(out)
    except ValueError:
        return None


# ---- where each step is on the wire ------------------------------------------------------------

def step_frames(a):
    """The frame number of each step in a clean update, from the simulator's frame log."""
    with tempfile.TemporaryDirectory() as tmp:
        seq = Sequence(a, "reference", "none", "none", 1, 0)
        log = os.path.join(tmp, "frames.txt")
        seq.start_sim("--frame-log", log)
        status, out, err = seq.run(seq.cli("--json"))
        seq.stop_sim()
        if status != 0 or not seq.flash_is_image():
            raise SweepFailure(f"the reference update failed (exit {status}): the simulator side is broken\n{err}")
        with open(log) as f:
            frames = [l.split() for l in f]
    # number, kind, eight bytes
    kinds = [(int(f[0]), f[1], [int(b, 16) for b in f[2:10]]) for f in frames]
    requests = []
    value = None
    for n, kind, b in kinds:
        if kind == "word-write" and b[2] == 0x81:
            value = b[3]  # the request value goes into word 1 before the request
        if kind == "request":
            requests.append((value, n))
    begin = next(n for v, n in requests if v == 49)
    end = next(n for v, n in requests if v == 50)
    commits = [n for n, kind, _ in kinds if kind == "commit"]
    read_back = next(n for n, kind, _ in kinds if kind == "word-read" and n > commits[1])
    restart = next(n for n, kind, b in kinds if kind == "wake" and n > end and b[2] == 2)
    return {
        "identification": next(n for n, kind, _ in kinds if kind == "identify"),
        "wake": next(n for n, kind, _ in kinds if kind == "wake"),
        "before_begin": begin - 1,  # the request value is written, the request not yet sent
        "after_begin": begin + 1,
        "record_write": commits[1] - 8,  # in the middle of the second record's words
        "commit": commits[1],
        "read_back": read_back,
        "end": end,
        "restart": restart,
    }


# ---- a logger swapped on the link during the repeat pause --------------------------------------

def device_change(a, seed, unplug):
    """The first logger stops answering (or, with `unplug`, is unplugged) in the middle of a record;
    while the tool pauses before it repeats the run, another logger takes the same link path."""
    frames = step_frames(a)
    seq = Sequence(a, "device_change_unplug" if unplug else "device_change", "record_write", "info", seed,
                   frames["record_write"])
    other_state = os.path.join(seq.tmp, "other-state.json")
    other_stats = os.path.join(seq.tmp, "other-stats.txt")
    try:
        first = seq.start_sim("--unplug-after" if unplug else "--silent-after", str(seq.frame))
        seq.log.append("run: " + " ".join(seq.cli("--json")[1:]))
        proc = subprocess.Popen(seq.cli("--json"), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=seq.env)
        err_lines = []
        repeating = threading.Event()

        def read_err():
            for line in proc.stderr:
                err_lines.append(line)
                if "Repeat update" in line:
                    repeating.set()
            repeating.set()

        reader = threading.Thread(target=read_err, daemon=True)
        reader.start()
        if unplug:
            first.wait(timeout=RUN_LIMIT)  # unplugged: the first logger is gone
        elif not repeating.wait(RUN_LIMIT) or proc.poll() is not None:
            proc.kill()
            seq.fail("the tool did not announce a repeat after the logger stopped answering", "", "".join(err_lines))
        else:
            seq.log.append("  the tool pauses before its repeat")
            seq.stop_sim()  # its link goes with it; the other logger's takes the path
        seq.start_sim(serial=f"OTHER-{seed}", state=other_state, stats=other_stats,
                      flash=os.path.join(seq.tmp, "other-flash.hex"))
        seq.log.append("  another logger on the same link")
        try:
            out = proc.stdout.read()
            proc.wait(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            seq.fail("sdcard-update did not end", "", "".join(err_lines))
        reader.join(timeout=10)
        err = "".join(err_lines)
        seq.stop_sim()
        status = proc.returncode
        seq.log.append(f"  -> exit {status}")
        other = seq.kept(other_state)
        with open(other_stats) as f:
            stats = dict(l.strip().split("=", 1) for l in f if "=" in l)
        if other["programmingBegun"] != 0 or stats.get("programming_begun") != "0":
            seq.violations.append(f"the other logger received a begin-programming ({other['programmingBegun']} in "
                                  f"its state, {other['commits']} records committed, exit {status})")
        if status not in (EXIT_FIRMWARE_INCOMPLETE, EXIT_PORT_NOT_READY):
            seq.violations.append(f"the run ended with exit {status}, expected {EXIT_FIRMWARE_INCOMPLETE} or "
                                  f"{EXIT_PORT_NOT_READY}")
        result = parse_json(out) or {}
        said = " ".join(str(result.get(k) or "") for k in ("resultText", "portError")) + err
        # After an unplug the run may end at once, before the other logger is there to be noticed.
        if stats.get("frames_received") != "0" and not DEVICE_CHANGED.search(said):
            seq.violations.append(f"the run does not say that the device on the link changed (exit {status}: "
                                  f"{result.get('resultText')!r}, {result.get('portError')!r})")
        if result.get("firmwareIncomplete") is not True:
            seq.violations.append("the run that broke off in the middle of a record does not say firmwareIncomplete")
        # The first logger back on the link: the next run must know its firmware is incomplete.
        seq.start_sim()
        status, out, err = seq.run(seq.cli("--json", "--info"))
        seq.judge("--info on the first logger", status, parse_json(out), err, update=False)
        if seq.kept()["phase"] != "programming":
            seq.fail("the first logger's programming did not stay begun (the simulator side is broken)")
    finally:
        seq.stop_sim()
    if seq.violations:
        seq.fail("\n  ".join(seq.violations))


# ---- the sweep ---------------------------------------------------------------------------------

def sequences(cut, seed, steps, follow_ups):
    """(step, follow-up) pairs: every follow-up for every step, or one per step, rotating."""
    out = []
    for i, step in enumerate(steps):
        if follow_ups == "all":
            out += [(step, f) for f in FOLLOW_UPS]
        elif follow_ups:
            out += [(step, f) for f in follow_ups]
        else:
            out.append((step, FOLLOW_UPS[(i + CUTS.index(cut) + seed) % len(FOLLOW_UPS)]))
    return out


def sweep(a, cut, seed, steps, follow_ups, jobs, frames=None):
    frames = frames or step_frames(a)
    failures = []
    todo = sequences(cut, seed, steps, follow_ups)

    def one(pair):
        step, follow_up = pair
        Sequence(a, cut, step, follow_up, seed, frames[step]).run_all()

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for pair, future in zip(todo, [pool.submit(one, p) for p in todo]):
            try:
                future.result()
                print(f"ok   {cut} at {pair[0]}, then {pair[1]} (seed {seed})", flush=True)
            except SweepFailure as e:
                print(f"FAIL {cut} at {pair[0]}, then {pair[1]} (seed {seed})", flush=True)
                failures.append(str(e))
    return failures, len(todo)


def arguments(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bin")
    p.add_argument("fixtures")
    p.add_argument("cut", choices=CUTS + ("device_change", "device_change_unplug"))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--steps", default=",".join(STEPS))
    p.add_argument("--follow-ups", default="", help="all, or a list; default one per step, rotating")
    p.add_argument("--jobs", type=int, default=3, help="sequences at once (each has its own logger)")
    a = p.parse_args(argv)
    a.small = os.path.join(a.fixtures, "small_v9_99.txt")
    a.steps = [s for s in a.steps.split(",") if s]
    for s in a.steps:
        if s not in STEPS:
            p.error(f"unknown step {s}")
    if a.follow_ups and a.follow_ups != "all":
        a.follow_ups = a.follow_ups.split(",")
    return a


def main(argv):
    a = arguments(argv)
    if a.cut.startswith("device_change"):
        device_change(a, a.seed, a.cut.endswith("unplug"))
        print(f"ok   {a.cut} (seed {a.seed})")
        return 0
    failures, total = sweep(a, a.cut, a.seed, a.steps, a.follow_ups, a.jobs)
    for f in failures:
        print("\n" + f, file=sys.stderr)
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
