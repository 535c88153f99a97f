#!/usr/bin/env python3
"""The window program under a real X server with a window manager, against
the simulated logger: what the window manager and the task bar read.

- The main window's own title follows the progress ("42%") during a run; the
  report window keeps its caption "Report", the close question "Confirm".
- The program carries its icon (_NET_WM_ICON).
- A close during a run, answered Yes: no further box, every window gone, exit
  status 0, the port free for the next program.
- A close during the 1500 ms pause before a repeat is not dropped: it is asked
  once the restarted run is under way, and Yes ends the program.

    window_x11.py --app sdcard_up_date --sim tarvo-sim --cli sdcard-update
"""
import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_session import XSession  # noqa: E402

APP_TITLE = "SDCARD Firmware Update V2014-05-28"
REPEAT = "Repeat update because communication error!"
PERCENT = re.compile(r"^\d{1,2}%$")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Desktop:
    """What a task bar sees: the managed windows and their titles."""

    def __init__(self, env):
        self.env = env

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)

    def clients(self, pid):
        """{window id: title} of the windows the window manager shows for `pid`."""
        out = self.run("xprop", "-root", "_NET_CLIENT_LIST").stdout
        ids = re.findall(r"0x[0-9a-f]+", out)
        found = {}
        for wid in ids:
            props = self.run("xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_NAME").stdout
            m = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
            if not m or int(m.group(1)) != pid:
                continue
            name = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', props)
            found[wid] = name.group(1) if name else ""
        return found

    def wait_for(self, pid, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            clients = self.clients(pid)
            hit = [w for w, name in clients.items() if predicate(name)]
            if hit:
                return hit[0], clients
            time.sleep(0.05)
        raise Failure(f"no window {what} within {timeout} s; windows: {self.clients(pid)}")

    def has_icon(self, wid):
        out = self.run("xprop", "-id", wid, "-notype", "_NET_WM_ICON").stdout
        return "Icon (" in out

    def press(self, wid, keys):
        """Activates the window through the window manager, then types `keys`."""
        self.run("xdotool", "windowactivate", "--sync", str(int(wid, 16)))
        self.run("xdotool", "key", keys)


class Program:
    """tarvo-sim and sdcard_up_date --start --echo-report in a private runtime and config folder."""

    def __init__(self, args, env, sim_args, internal):
        self.work = tempfile.mkdtemp(prefix="window-x11-")
        self.env = dict(env)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.work, "runtime")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.work, "config")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "Halvorn"))
        if internal:
            with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Halvorn", "Tarvo.conf"), "w") as f:
                f.write("[General]\nintern=9058\n")
        # The simulator publishes its port where the window's list finds it.
        self.sim = subprocess.Popen([args.sim] + sim_args, env=self.env, stdout=subprocess.PIPE, text=True)
        ready = self.sim.stdout.readline().split()
        check(len(ready) == 2 and ready[0] == "ready", f"simulator not ready: {ready}")
        self.port = ready[1]
        self.app = subprocess.Popen([args.app, "--start", "--echo-report"], env=self.env,
                                    stdout=subprocess.PIPE, text=True)
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.app.stdout:
            self._queue.put(line.rstrip("\n"))

    def report(self):
        """The report lines printed so far (text after the time stamp)."""
        while True:
            try:
                self.lines.append(self._queue.get_nowait().split(" -> ", 1)[-1])
            except queue.Empty:
                return self.lines

    def wait_line(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.report():
                return
            time.sleep(0.01)
        raise Failure(f"report line {text!r} not seen within {timeout} s: {self.report()}")

    def close(self):
        for proc in (self.app, self.sim):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def answer_yes_and_watch_the_end(desktop, program, confirm):
    """Yes to the close question; then no other window may appear and the
    program must end by itself with status 0."""
    desktop.press(confirm, "Return")
    seen = set()
    deadline = time.monotonic() + 10  # the worker stops within about 2.5 s
    while program.app.poll() is None and time.monotonic() < deadline:
        for name in desktop.clients(program.app.pid).values():
            seen.add(name)
        time.sleep(0.05)
    check(program.app.poll() is not None, f"still running 10 s after Yes; windows: {seen}")
    # The main window may be seen once more before it is unmapped; a box
    # (captioned with the program title) or "Confirm" again must not.
    boxes = {name for name in seen if name in (APP_TITLE, "Confirm")}
    check(not boxes, f"windows after Yes: {boxes}")
    check(program.app.returncode == 0, f"exit status {program.app.returncode}")
    check(not desktop.clients(program.app.pid), "windows left after the end")


def close_during_run(args, desktop, internal):
    program = Program(args, desktop.env, ["--baud", "9600"], internal)
    try:
        if not internal:
            # The normal mode asks whether the measurements were saved.
            confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
            desktop.press(confirm, "Return")
        main, clients = desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        first = clients[main]
        check(desktop.has_icon(main), "main window without icon")
        others = sorted(n for w, n in clients.items() if w != main)
        check(others == (["Report"] if internal else []), f"other captions: {others}")
        # The title follows the progress.
        desktop.wait_for(program.app.pid, lambda n: PERCENT.match(n) and int(n[:-1]) > int(first[:-1]), 30,
                         f"with a progress above {first}")
        desktop.press(main, "alt+F4")
        confirm, clients = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
        answer_yes_and_watch_the_end(desktop, program, confirm)
        # The port is free and the logger answers the next program.
        info = subprocess.run([args.cli, "--info", "--port", program.port], env=program.env,
                              capture_output=True, text=True, timeout=60)
        check(info.returncode == 0, f"sdcard-update --info after the close: {info.returncode} {info.stderr}")
    finally:
        program.close()


def close_during_repeat_pause(args, desktop):
    # No reply ever: every run ends with the repeat and its pause.
    program = Program(args, desktop.env, ["--drop", "1"], True)
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 10, "main")
        for attempt in range(1, 4):
            # The pause begins right after the repeat line; a busy machine
            # may miss it, then No and the next repeat.
            while program.report().count(REPEAT) < attempt:
                program.wait_line(REPEAT, 20)
                time.sleep(0.01)
            seen = time.monotonic()
            starts_before = program.report().count(REPEAT)
            desktop.press(main, "alt+F4")
            in_pause = time.monotonic() - seen < 1.0
            confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
            if in_pause:
                break
            desktop.press(confirm, "Escape")
        check(in_pause, "could not send the close within the pause")
        starts = [line for line in program.report() if line.startswith("Start at serial port")]
        check(len(starts) >= starts_before + 1,
              f"the question did not wait for the restart: {program.report()}")
        answer_yes_and_watch_the_end(desktop, program, confirm)
    finally:
        program.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    cases = {
        "close-during-run-internal": lambda d: close_during_run(args, d, True),
        "close-during-run-normal": lambda d: close_during_run(args, d, False),
        "close-during-repeat-pause": lambda d: close_during_repeat_pause(args, d),
    }
    failed = 0
    for name in args.cases or cases:
        start = time.monotonic()
        with XSession() as session:
            try:
                cases[name](Desktop(session.env()))
                print(f"ok    {name} ({time.monotonic() - start:.1f} s)")
            except Failure as e:
                failed += 1
                print(f"FAIL  {name}: {e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
