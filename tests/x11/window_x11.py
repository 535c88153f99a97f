#!/usr/bin/env python3
"""The window program under a real X server with a window manager, against
the simulated logger: what the window manager and the task bar read.

- The main window's own title follows the progress ("42%") during a run; the
  report window keeps its caption "Report", the close question "Confirm".
- The program carries its icon (_NET_WM_ICON).
- A close during a run, answered Yes: no further box, every window gone, exit
  status 20 (the run was cancelled, as the command line's), the port free for
  the next program.
- A close during the 1500 ms pause before a repeat is not dropped: it is asked
  once the restarted run is under way, and Yes ends the program.
- A logger plugged in while the saving question is open opens no drop-down
  over it: the keys typed at the box start the run on the confirmed port.
- Return or Escape alone answer No to the close question during a run.
- Return presses the focused Update; Space or Return after it cancel nothing,
  nor after Yes to the saving or the clearing question.
- Cancel mid-write asks first (Escape and Return answer No); before the write
  it stops the run at once.
- Typing a port while a logger is plugged in: no drop-down takes the keys, the
  typed port is the one the run uses.
- At QT_SCALE_FACTOR 2 and 1.5 both windows stay inside a 1280x800 screen.
- Help > About opens from the keyboard (Alt+H, A) and stays inside a 1024x768
  screen at QT_SCALE_FACTOR 2; Return closes it.
- A shared history whose database never answers holds up neither the run
  nor its box; the failed send is a report line without the password.

    window_x11.py --app sdcard_up_date --sim tarvo-sim --cli sdcard-update
"""
import argparse
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_session import XSession  # noqa: E402

APP_TITLE = "SDCARD Firmware Update V2014-05-28"
REPEAT = "Repeat update because communication error!"
# No is the close question's default: Tab to Yes, then Return.
YES = "Tab Return"
ADVICE = "The SD controller now holds an incomplete firmware. Run the update again to repair it."
PERCENT = re.compile(r"^\d{1,2}%$")
DONE = "succesfully completed."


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

    def frame(self, wid):
        """(left, top, right, bottom) of the window's outer frame as the window manager placed it."""
        info = self.run("xwininfo", "-id", wid).stdout
        x, y, w, h = (int(re.search(key + r":\s+(-?\d+)", info).group(1))
                      for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        extents = self.run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").stdout
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", extents)
        left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return (x - left, y - top, x + w + right, y + h + bottom)

    def settled_frame(self, wid, timeout=10):
        """The frame once it has stayed the same for 300 ms."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = self.frame(wid)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 0.3:
                return now
            time.sleep(0.05)
        return last

    def press(self, wid, keys):
        """Activates the window through the window manager, then types `keys`."""
        self.run("xdotool", "windowactivate", "--sync", str(int(wid, 16)))
        self.run("xdotool", "key", *keys.split())


class Program:
    """tarvo-sim and sdcard_up_date --start --echo-report in a private runtime and config folder."""

    def __init__(self, args, env, sim_args, internal, app_args=("--start", "--echo-report"), extra_env=None,
                 settings=""):
        self.work = tempfile.mkdtemp(prefix="window-x11-")
        self.env = dict(env)
        self.env.update(extra_env or {})
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.work, "runtime")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.work, "config")
        self.env["XDG_STATE_HOME"] = os.path.join(self.work, "state")
        self.history = os.path.join(self.env["XDG_STATE_HOME"], "sdcard_up_date", "history.jsonl")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "Halvorn"))
        if internal or settings:
            with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Halvorn", "Tarvo.conf"), "w") as f:
                f.write("[General]\n" + ("intern=9058\n" if internal else "") + settings)
        self.args = args
        self.sims = []
        self.sim, self.port = self.plug_in(sim_args)
        self.stderr = os.path.join(self.work, "stderr.txt")
        with open(self.stderr, "w") as err:
            self.app = subprocess.Popen([args.app] + list(app_args), env=self.env,
                                        stdout=subprocess.PIPE, stderr=err, text=True)
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def plug_in(self, sim_args):
        """A simulated logger; it publishes its port where the window's list finds it."""
        sim_args = [a.format(work=self.work) for a in sim_args]
        os.makedirs(os.path.join(self.env["XDG_RUNTIME_DIR"], "tarvo-sim"), mode=0o700, exist_ok=True)
        sim = subprocess.Popen([self.args.sim] + sim_args, env=self.env, stdout=subprocess.PIPE, text=True)
        self.sims.append(sim)
        ready = sim.stdout.readline().split()
        check(len(ready) == 2 and ready[0] == "ready", f"simulator not ready: {ready}")
        return sim, ready[1]

    def errors(self):
        with open(self.stderr) as f:
            return f.read()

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

    def wait_line_starting(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(line.startswith(text) for line in self.report()):
                return
            time.sleep(0.02)
        raise Failure(f"no report line starting {text!r} within {timeout} s: {self.report()}")

    def wait_line_ending(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(line.endswith(text) for line in self.report()):
                return
            time.sleep(0.02)
        raise Failure(f"no report line ending {text!r} within {timeout} s: {self.report()[-5:]}")

    def wait_line(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.report():
                return
            time.sleep(0.01)
        raise Failure(f"report line {text!r} not seen within {timeout} s: {self.report()}")

    def close(self):
        for proc in [self.app] + self.sims:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def answer_yes_and_watch_the_end(desktop, program, confirm, status):
    """Yes to the close question; then no other window may appear and the
    program must end by itself with `status`, the cancelled run's: 20, or 50
    where it had begun programming (the firmware is incomplete)."""
    desktop.press(confirm, YES)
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
    check(program.app.returncode == status, f"exit status {program.app.returncode}, wanted {status}")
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
        answer_yes_and_watch_the_end(desktop, program, confirm, 50)
        check(os.path.exists(program.history), "no history in the test's own state folder")
        # The port is free and the logger answers the next program, which knows it incomplete.
        info = subprocess.run([args.cli, "--info", "--port", program.port], env=program.env,
                              capture_output=True, text=True, timeout=60)
        check(info.returncode == 50 and "Up to date:  no, its firmware is incomplete" in info.stdout,
              f"sdcard-update --info after the close: {info.returncode} {info.stdout} {info.stderr}")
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
        # Nothing answered, so nothing was programmed: cancelled, 20.
        answer_yes_and_watch_the_end(desktop, program, confirm, 20)
    finally:
        program.close()


def plug_in_during_confirmation(args, desktop):
    # A second logger arrives while the saving question is open: the list is
    # refilled, but no drop-down may open over the box and take its keys.
    program = Program(args, desktop.env, ["--link", "{work}/a-confirmed"], False)
    try:
        desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 15, "Confirm")
        program.plug_in(["--link", "{work}/z-plugged"])
        time.sleep(1.5)  # the port watcher's refill
        # What a technician types at the box: End, Return (into the list if it
        # is open over the box), Return.
        for key in ("End", "Return", "Return"):
            desktop.run("xdotool", "key", key)
            time.sleep(0.2)
        program.wait_line_starting("Start at serial port", 15)
        start = [line for line in program.report() if line.startswith("Start at serial port")][0]
        check(program.port in start, f"the run went elsewhere than the confirmed {program.port!r}: {start}")
    finally:
        program.close()


def close_question_defaults_to_no(args, desktop):
    # Return alone answers No to "not finished ... close ?": the write goes on.
    program = Program(args, desktop.env, ["--baud", "38400"], True)
    try:
        main, _ = desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        desktop.press(main, "alt+F4")
        confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
        desktop.press(confirm, "Return")
        time.sleep(1.0)
        check(program.app.poll() is None, "Return on the close question ended the program")
        check("Confirm" not in desktop.clients(program.app.pid).values(), "the close question is still open")
        check(not [line for line in program.report() if line == "Process cancelled!"], "the write was cancelled")
        # Escape is No as well.
        desktop.press(main, "alt+F4")
        confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
        desktop.press(confirm, "Escape")
        time.sleep(0.5)
        check(program.app.poll() is None, "Escape on the close question ended the program")
    finally:
        program.close()


def keyboard_on_the_buttons(args, desktop):
    # Return on the focused Update starts the run; neither Space nor Return
    # then reaches Cancel, which Update's focus would pass on to.
    program = Program(args, desktop.env, ["--baud", "38400"], True, app_args=["--echo-report"])
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        desktop.press(main, "Tab")  # from the port box to Update
        desktop.run("xdotool", "key", "Return")
        program.wait_line_starting("Start at serial port", 10)
        desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        for key in ("space", "Return"):
            desktop.run("xdotool", "key", key)
        time.sleep(1.5)
        check("Process cancelled!" not in program.report(), "a key after Update cancelled the write")
        check(any(PERCENT.match(n) for n in desktop.clients(program.app.pid).values()), "the run is not going on")
    finally:
        program.close()


# The Cancel button's and the port box's centres in the main window at 96 dpi:
# the panel's (256, 102) and (208, 21) below a menu bar of 17 to 49 pixels.
CANCEL_AT = ("256", "127")
PORT_BOX_AT = ("208", "46")
CANCELLED = "Process cancelled!"


def click(desktop, wid, at):
    desktop.run("xdotool", "windowactivate", "--sync", str(int(wid, 16)))
    desktop.run("xdotool", "mousemove", "--window", str(int(wid, 16)), *at, "click", "1")


def no_window_named(desktop, program, name, seconds):
    """No window `name` of the program shows up within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check(name not in desktop.clients(program.app.pid).values(), f"a {name!r} window appeared")
        time.sleep(0.05)


def keys_after_yes(args, desktop, app_args):
    # Yes to the saving (or clearing) question with Return; then the keyboard
    # must rest on nothing that stops the write: Space and Return a moment
    # later neither cancel it nor ask whether to.
    program = Program(args, desktop.env, ["--baud", "38400"], False,
                      app_args=["--start", "--echo-report"] + app_args)
    try:
        confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 15, "Confirm")
        question = desktop.run("xprop", "-id", confirm, "WM_NAME").stdout
        check("Confirm" in question, f"question box: {question}")
        desktop.press(confirm, "Return")
        main, _ = desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        time.sleep(0.5)
        for key in ("space", "Return", "space"):
            desktop.run("xdotool", "key", key)
            time.sleep(0.3)
        no_window_named(desktop, program, "Confirm", 1.5)
        check(CANCELLED not in program.report(), "a key after Yes cancelled the write")
        # Cancel mid-write asks; Escape and Return (the default) answer No.
        for no in ("Escape", "Return"):
            click(desktop, main, CANCEL_AT)
            confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
            desktop.press(confirm, no)
            no_window_named(desktop, program, "Confirm", 1.0)
            check(CANCELLED not in program.report(), f"{no} on the Cancel question cancelled the write")
            check(any(PERCENT.match(n) for n in desktop.clients(program.app.pid).values()),
                  "the run is not going on")
        click(desktop, main, CANCEL_AT)
        confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
        desktop.press(confirm, YES)
        program.wait_line(CANCELLED, 15)
    finally:
        program.close()


def cancel_before_programming(args, desktop):
    # A logger that never answers: the run is still identifying, nothing is
    # written yet, and Cancel stops it at once without a question.
    program = Program(args, desktop.env, ["--drop", "1"], True)
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        program.wait_line_starting("Start at serial port", 10)
        click(desktop, main, CANCEL_AT)
        deadline = time.monotonic() + 15
        while CANCELLED not in program.report() and time.monotonic() < deadline:
            check("Confirm" not in desktop.clients(program.app.pid).values(), "Cancel asked before programming")
            time.sleep(0.05)
        check(CANCELLED in program.report(), f"Cancel did not stop the run: {program.report()[-3:]}")
    finally:
        program.close()


def typing_while_a_logger_arrives(args, desktop):
    # The operator types a port name; a logger is plugged in mid-word. The
    # refreshed list must not open over the box and take the rest of the
    # name: Return there would put the new logger's port in the box.
    program = Program(args, desktop.env, ["--link", "{work}/a-first"], True, app_args=["--echo-report"])
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        time.sleep(0.5)
        click(desktop, main, PORT_BOX_AT)
        desktop.run("xdotool", "key", "ctrl+a")
        desktop.run("xdotool", "type", "--delay", "60", "/dev/ttyU")
        program.plug_in(["--link", "{work}/z-plugged"])
        time.sleep(2.0)  # the port watcher's refill
        desktop.run("xdotool", "type", "--delay", "60", "SB0")
        for key in ("Return", "Tab", "Return"):  # the name, on to Update, press it
            desktop.run("xdotool", "key", key)
            time.sleep(0.3)
        program.wait_line_starting("Start at serial port", 15)
        start = [line for line in program.report() if line.startswith("Start at serial port")][0]
        check(start == 'Start at serial port "/dev/ttyUSB0"', f"not the typed port: {start}")
    finally:
        program.close()


def inside_the_screen(args, desktop, scale):
    # Internal mode at a large scale on a 1280x800 screen: the main window and
    # the report window below it stay inside the screen.
    program = Program(args, desktop.env, [], True, app_args=[], extra_env={"QT_SCALE_FACTOR": scale})
    try:
        desktop.wait_for(program.app.pid, lambda n: n == "Report", 15, "Report")
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        report = [w for w, n in desktop.clients(program.app.pid).items() if n == "Report"][0]
        time.sleep(0.5)
        outer_main, outer_report = desktop.settled_frame(main), desktop.settled_frame(report)
        print(f"      scale {scale}: main {outer_main}, report {outer_report} (left, top, right, bottom)")
        for name, (left, top, right, bottom) in (("main", outer_main), ("report", outer_report)):
            check(left >= 0 and top >= 0 and right <= 1280 and bottom <= 800,
                  f"{name} window {(left, top, right, bottom)} leaves the 1280x800 screen")
        check(outer_report[1] >= outer_main[1] + 40, f"the report window hides the main window: {outer_report}")
    finally:
        program.close()


def about_inside_the_screen(args, desktop):
    # Normal mode at scale 2 on a 1024x768 screen: About, opened with the
    # keyboard, fits with its frame and its OK button.
    program = Program(args, desktop.env, [], False, app_args=[], extra_env={"QT_SCALE_FACTOR": "2"})
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        desktop.press(main, "alt+h a")
        about, _ = desktop.wait_for(program.app.pid, lambda n: n == "About", 15, "About")
        left, top, right, bottom = desktop.settled_frame(about)
        print(f"      About at scale 2: {(left, top, right, bottom)} (left, top, right, bottom)")
        check(left >= 0 and top >= 0 and right <= 1024 and bottom <= 768,
              f"About {(left, top, right, bottom)} leaves the 1024x768 screen")
        desktop.press(about, "Return")
        deadline = time.monotonic() + 10
        while "About" in desktop.clients(program.app.pid).values():
            check(time.monotonic() < deadline, "Return did not close About")
            time.sleep(0.05)
    finally:
        program.close()


class SilentDatabase:
    """A TCP port that takes connections and never answers, until released:
    then every connection, held or new, is closed at once."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.held = []
        self.released = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            if self.released.is_set():
                conn.close()
            else:
                self.held.append(conn)

    def still_held(self):
        """True while a connection is open and its client has not given up."""
        for conn in self.held:
            conn.setblocking(False)
            try:
                if conn.recv(4096, socket.MSG_PEEK) == b"":
                    continue  # the client closed it
            except BlockingIOError:
                return True
            except OSError:
                continue
            return True  # data waiting: the client is still there
        return False

    def release(self):
        self.released.set()
        for conn in self.held:
            conn.close()

    def close(self):
        self.release()
        self.server.close()


def shared_history_away(args, desktop):
    # The shared history's database takes the connection and stays silent:
    # the run's box is up while the send still waits, and the failed send is
    # a warning in the report that never shows the password.
    database = SilentDatabase()
    url = f"host=127.0.0.1 port={database.port} dbname=x user=y password=zz sslmode=disable"
    program = Program(args, desktop.env, ["--baud", "0"], True, settings=f"historyDb={url}\n")
    try:
        program.wait_line_ending(DONE, 60)
        desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE and
                         list(desktop.clients(program.app.pid).values()).count(APP_TITLE) >= 2, 15, "box")
        check(database.held, "the program never connected to the shared history")
        check(database.still_held(), "the send had ended before the run's box came up")
        check(not [line for line in program.report() if "shared history" in line],
              f"a shared-history line before the database gave up: {program.report()[-3:]}")
        database.release()
        program.wait_line_starting("Warning: shared history y@", 15)
        warning = [line for line in program.report() if line.startswith("Warning: shared history")][0]
        check("zz" not in warning, f"the password in the report: {warning}")
        check("; 1 run(s) pending" in warning, f"pending count: {warning}")
        program.app.send_signal(signal.SIGINT)
        check(program.app.wait(timeout=15) == 0, f"exit status {program.app.returncode}")
    finally:
        program.close()
        database.close()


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
        "plug-in-during-confirmation": lambda d: plug_in_during_confirmation(args, d),
        "close-question-defaults-to-no": lambda d: close_question_defaults_to_no(args, d),
        "keyboard-on-the-buttons": lambda d: keyboard_on_the_buttons(args, d),
        "keys-after-yes-normal": lambda d: keys_after_yes(args, d, []),
        "keys-after-yes-clears": lambda d: keys_after_yes(args, d, ["mf:+"]),
        "cancel-before-programming": lambda d: cancel_before_programming(args, d),
        "typing-while-a-logger-arrives": lambda d: typing_while_a_logger_arrives(args, d),
        "inside-the-screen-at-scale-2": lambda d: inside_the_screen(args, d, "2"),
        "inside-the-screen-at-scale-1.5": lambda d: inside_the_screen(args, d, "1.5"),
        "shared-history-away": lambda d: shared_history_away(args, d),
        "about-inside-the-screen-at-scale-2": lambda d: about_inside_the_screen(args, d),
    }
    sizes = {"inside-the-screen-at-scale-2": "1280x800", "inside-the-screen-at-scale-1.5": "1280x800"}
    failed = 0
    for name in args.cases or cases:
        start = time.monotonic()
        with XSession(sizes.get(name, "1024x768")) as session:
            try:
                cases[name](Desktop(session.env()))
                print(f"ok    {name} ({time.monotonic() - start:.1f} s)")
            except Failure as e:
                failed += 1
                print(f"FAIL  {name}: {e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
