"""The window program sdcard_up_date.exe under Wine, on a private X server
with openbox, driven with real keys through xdotool: scenarios for
wine_e2e.py, which owns the Wine prefix (one for every Windows test) and the
COM port linked to the simulator.

Each scenario takes (wine, paths) and raises AssertionError (simtools.fail)."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from simtools import STAMP, fail, history_entries, records, runs_of_history  # noqa: E402

TITLE = "SDCARD Firmware Update V2014-05-28"
SUCCESS = "Update SD CARD V2.10 succesfully completed."
CANCELLED = "Process cancelled!"
UNPLUGGED = "Aborted because error when reading/writing to serial port!"
# Fields that differ between any two runs.
PER_RUN = {"runId", "start", "end", "durationSeconds"}


def xdotool(env, *args, check=True):
    r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        fail(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


class Window:
    """One sdcard_up_date.exe with --echo-report; its lines as they come."""

    def __init__(self, wine, args=()):
        self.env = wine.env
        self.lines = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen([wine.wine, os.path.join(wine.win_bin, "sdcard_up_date.exe"), "--echo-report",
                                      *args], env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.main = self.wait_window(f"^{re.escape(TITLE)}$", 60, "main window")

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def report(self):
        with self._lock:
            return [STAMP.sub("", l) for l in self.lines if STAMP.match(l)]

    def ports(self):
        with self._lock:
            return [l for l in self.lines if l.startswith("ports:")]

    def wait_line(self, want, limit, since=0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if want in self.report()[since:]:
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        fail(f"no report line {want!r} within {limit} s", self.report())

    def wait_window(self, name, limit, what):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = xdotool(self.env, "search", "--onlyvisible", "--name", name, check=False).split()
            if found:
                return found[-1]
            if self.proc.poll() is not None:
                fail(f"the program ended (exit {self.proc.returncode}) before its {what} showed", self.report())
            time.sleep(0.1)
        fail(f"no {what} ({name}) within {limit} s", self.report())

    def gone(self, window, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if not xdotool(self.env, "search", "--onlyvisible", "--name", ".", check=False) or \
                    window not in xdotool(self.env, "search", "--onlyvisible", "--name", ".", check=False).split():
                return True
            time.sleep(0.1)
        return False

    def active_name(self):
        return xdotool(self.env, "getactivewindow", "getwindowname", check=False)

    def keys(self, window, *keys):
        """Keys to `window` once the window manager has made it the active one."""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            xdotool(self.env, "windowactivate", "--sync", window, check=False)
            if xdotool(self.env, "getactivewindow", check=False) == window:
                break
            time.sleep(0.2)
        # Wine takes the focus from the window manager's event: let it land.
        time.sleep(0.5)
        xdotool(self.env, "key", "--clearmodifiers", *keys)

    def answer_box(self, title, *keys, limit=30):
        box = self.wait_window(f"^{re.escape(title)}$", limit, f"box {title!r}")
        self.keys(box, *keys)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and box in xdotool(self.env, "search", "--onlyvisible", "--name",
                                                             f"^{re.escape(title)}$", check=False).split():
            time.sleep(0.1)
        return box

    def end(self, limit=30):
        try:
            self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            fail(f"the window program did not end within {limit} s", self.report())
        return self.proc.returncode


def history_runs(wine):
    """The history's end lines (oldest first) and the run ids with a begun line (written before
    programming; checked against its run's end)."""
    return runs_of_history(history_entries(os.path.join(wine.local_app_data(), "sdcard_up_date",
                                                        "history.jsonl")))


def history(wine):
    """The runs of the history, as their end lines."""
    return history_runs(wine)[0]


def window_session(wine, paths, with_sim, expect):
    """One window, normal mode: a port plugged in while the saving question is
    open; a full update of image 2 (flash = image, history line = the command
    line's); cancel during programming (its question answered Yes); unplug;
    the close question (No keeps the run, Yes ends the program with 20)."""
    before = len(history(wine))
    w = Window(wine)
    try:
        # The question is open: the list is refilled, the drop-down stays shut
        # and the question keeps the keyboard.
        w.keys(w.main, "alt+u")
        box = w.wait_window("^Confirm$", 20, "saving question")
        wine.register_port(r"\Device\VCP1", "COM6")
        wine.broadcast("arrival", "COM6")
        deadline = time.monotonic() + 10
        while not w.ports() and time.monotonic() < deadline:
            time.sleep(0.1)
        expect(w.ports() == ["ports: COM5 COM6; text: COM5; drop-down not opened"], f"refill: {w.ports()}")
        expect(w.active_name() == "Confirm", f"the active window is {w.active_name()!r}, not the question")
        w.keys(box, "Escape")  # No: nothing starts
        time.sleep(0.5)
        expect(not w.report(), "a run started after No", w.report())
        wine.delete_port(r"\Device\VCP1")
        wine.broadcast("removal", "COM6")

        # A full update; the result box is closed with Return.
        def update(sim):
            w.keys(w.main, "alt+u")
            w.answer_box("Confirm", "Return")
            w.wait_line(SUCCESS, 240)
            w.answer_box(TITLE, "Return")
        with_sim([], update, lambda sim: expect(records(sim.flash, flash=True) == records(paths.image2),
                                                "flash differs from built-in image 2"))
        expect(w.report()[0] == 'Start at serial port "COM5"', f"first line {w.report()[:1]}", w.report())
        entries, begun = history_runs(wine)
        entries = entries[before:]
        expect(len(entries) == 1 and entries[0]["exitStatus"] == 0 and entries[0]["runId"] in begun,
               f"history after the update: {entries}")
        # A success of the command line on a logger whose last run was complete, as this one's.
        cli = [e for e in history(wine)[:before] if e["exitStatus"] == 0 and e["port"] == "COM5"
               and not e["previousRunIncomplete"]]
        expect(cli, "no command-line success in the history to compare with")
        mine = {k: v for k, v in entries[0].items() if k not in PER_RUN}
        theirs = {k: v for k, v in cli[-1].items() if k not in PER_RUN}
        expect(mine == theirs, f"the window's history line differs from the command line's: "
                               f"{ {k: (mine.get(k), theirs.get(k)) for k in set(mine) | set(theirs) if mine.get(k) != theirs.get(k)} }")

        # Cancel while programming: Alt+N presses Cancel.
        def cancel(sim):
            mark = len(w.report())
            w.keys(w.main, "alt+u")
            w.answer_box("Confirm", "Return")
            w.wait_window(r"^[0-9]+%$", 60, "progress in the title")
            w.keys(w.main, "alt+n")
            # Mid-write, Cancel asks first (No is the default, and the
            # answers have no access letters): Tab to Yes, Return.
            w.answer_box("Confirm", "Tab", "Return")
            w.wait_line(CANCELLED, 60, mark)
            w.answer_box(TITLE, "Return")
        with_sim(["--baud", "9600"], cancel)

        def unplug(sim):
            mark = len(w.report())
            w.keys(w.main, "alt+u")
            w.answer_box("Confirm", "Return")
            w.wait_line(UNPLUGGED, 120, mark)
            w.answer_box(TITLE, "Return")
        with_sim(["--unplug-after", "60"], unplug)

        # The close question: Return (No, the default) keeps the run going;
        # Yes ends the program, which records the run as cancelled.
        def close(sim):
            w.keys(w.main, "alt+u")
            w.answer_box("Confirm", "Return")
            w.wait_window(r"^[0-9]+%$", 60, "progress in the title")
            title = w.wait_window(r"^[0-9]+%$", 5, "progress in the title")
            w.keys(title, "alt+F4")
            w.answer_box("Confirm", "Return")
            expect(w.proc.poll() is None, "the program ended after No")
            w.keys(title, "alt+F4")
            w.answer_box("Confirm", "Tab", "Return")
            status = w.end()
            # The status of the run the close cut short, as in the history: cut short mid-write,
            # the firmware is incomplete (50).
            expect(status == 50, f"exit status {status} after the close, expected 50")
        with_sim(["--baud", "9600"], close)
        entries, begun = history_runs(wine)
        entries = entries[before:]
        ends = [(e["resultCode"], e["exitStatus"], e["firmwareIncomplete"]) for e in entries]
        expect(ends == [(0, 0, False), (20, 50, True), (11, 50, True), (20, 50, True)],
               f"history of the window session: {ends}")
        expect(all(e["runId"] in begun for e in entries), "a run of the window session has no begun line")
    finally:
        if w.proc.poll() is None:
            w.proc.kill()
            w.proc.wait()


def frame_rect(env, window):
    """The window's outer rectangle on the screen, the window manager's frame included."""
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True, timeout=30).stdout
    value = {key: int(re.search(rf"{key}:\s+(-?\d+)", info)[1])
             for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=env, capture_output=True,
                             text=True, timeout=30).stdout
    left, right, top, bottom = (list(map(int, re.findall(r"-?\d+", extents.split("=", 1)[1])))
                                if "=" in extents else [0, 0, 0, 0])
    x, y = value["Absolute upper-left X"], value["Absolute upper-left Y"]
    return x - left, y - top, x + value["Width"] + right, y + value["Height"] + bottom


def other_box(w, limit=60):
    """The box with the program's title over the main window (which has that title too)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = [b for b in xdotool(w.env, "search", "--onlyvisible", "--name", f"^{re.escape(TITLE)}$",
                                    check=False).split() if b != w.main]
        if found:
            return found[-1]
        time.sleep(0.1)
    fail(f"no box over the main window within {limit} s", w.report())


def window_scaled(wine, with_sim, expect):
    """At 150 % and 200 % on a 1024x768 screen, in the internal mode with file
    selection (main and report window as a pair): every window the operator can open lies whole
    on the screen: main, report, About, Info > Firmware, a failure box with its
    advice, Info > Logger...'s box, the File dialog and the Save report dialog. Info > Logger... writes
    no history; at 200 % Save report writes the report with its header."""
    width, height = map(int, xdotool(wine.env, "getdisplaygeometry").split())
    saved = os.path.join(wine.prefix, "drive_c", "saved-report.txt")

    def inside(what, window):
        x0, y0, x1, y1 = frame_rect(wine.env, window)
        expect(0 <= x0 and 0 <= y0 and x1 <= width and y1 <= height,
               f"at {dpi} dpi the {what} is not whole on the {width}x{height} screen: ({x0},{y0})-({x1},{y1})")

    wine.set_intern(True)
    try:
        for dpi in (144, 192):
            wine.set_dpi(dpi)
            w = Window(wine, ["f:+"])  # with the File button
            try:
                inside("main window", w.main)
                inside("report window", w.wait_window("^Report$", 20, "report window"))
                w.keys(w.main, "alt+h", "a")
                inside("About box", w.wait_window("^About$", 20, "About box"))
                w.answer_box("About", "Return")
                w.keys(w.main, "alt+i", "f")
                inside("firmware overview", w.wait_window("^Overview$", 20, "firmware overview"))
                w.answer_box("Overview", "Escape")
                # The internal mode asks nothing: with no logger on COM5 the run
                # ends at once in the failure box with its advice.
                w.keys(w.main, "alt+u")
                w.wait_line('Aborted because serial port "COM5" is not ready!', 60)
                inside("failure box", other_box(w))
                w.keys(other_box(w), "Return")

                def logger(sim):
                    before = history(wine)
                    w.keys(w.main, "alt+i", "l")
                    box = other_box(w)
                    inside("Info > Logger...'s box", box)
                    w.keys(box, "Return")
                    expect(history(wine) == before, "Info > Logger... wrote the history")
                with_sim([], logger)

                w.keys(w.main, "alt+f")
                inside("File dialog", w.wait_window("^Open$", 30, "File dialog"))
                w.answer_box("Open", "Escape")

                w.keys(w.wait_window("^Report$", 20, "report window"), "ctrl+s")
                dialog = w.wait_window("^Save", 30, "Save report dialog")
                inside("Save report dialog", dialog)
                if dpi != 192:
                    w.answer_box(xdotool(wine.env, "getwindowname", dialog), "Escape")
                    continue
                # The file name box has the focus with the suggested name selected.
                w.keys(dialog, "ctrl+a")
                xdotool(wine.env, "type", "--delay", "20", "C:\\saved-report.txt")
                xdotool(wine.env, "key", "Return")
                deadline = time.monotonic() + 20
                while not os.path.exists(saved) and time.monotonic() < deadline:
                    time.sleep(0.1)
                expect(os.path.exists(saved), "Save report wrote no file")
                with open(saved, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                expect(text.startswith("Report of sdcard_up_date ") and "\nPort: COM5\n" in text,
                       f"the saved report lacks its header: {text[:400]!r}")
            finally:
                if w.proc.poll() is None:
                    w.proc.kill()
                    w.proc.wait()
    finally:
        wine.set_dpi(96)
        wine.set_intern(False)


def png_from_bmp(bmp_path, png_path):
    """A 24-bit bottom-up BMP as an RGB PNG (no imaging library needed)."""
    with open(bmp_path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[offset + y * stride: offset + y * stride + width * 3]
        rgb = bytearray(row)
        rgb[0::3], rgb[2::3] = row[2::3], row[0::3]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def installer(wine, expect):
    """The installer: silent install (/S), both programs run from where it put
    them, the version in the list of installed programs; the uninstaller
    leaves nothing behind."""
    found = sorted(f for f in os.listdir(wine.win_bin) if f.startswith("sdcard_up_date-") and f.endswith("-setup.exe"))
    if not found:
        print("wine: installer: skipped: no installer built (makensis missing)", flush=True)
        return
    setup = os.path.join(wine.win_bin, found[-1])
    version = found[-1][len("sdcard_up_date-"):-len("-setup.exe")]
    folder = os.path.join(wine.prefix, "drive_c", "Program Files", "sdcard_up_date")
    link = os.path.join(wine.prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                        "SDCARD Firmware Update.lnk")
    key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\sdcard_up_date"

    def run(args, limit=120):
        return subprocess.run([wine.wine, *args], env=wine.env, capture_output=True, text=True, timeout=limit)

    r = run([setup, "/S"])
    expect(r.returncode == 0, f"installer exit {r.returncode}", None, r.stderr)
    for name in ("sdcard_up_date.exe", "sdcard-update.exe", "uninstall.exe"):
        expect(os.path.exists(os.path.join(folder, name)), f"{name} not installed in {folder}")
    expect(os.path.exists(link), "no Start-menu entry")
    r = run(["reg", "query", key, "/v", "DisplayVersion"])
    expect(version in r.stdout, f"DisplayVersion is not {version}: {r.stdout}{r.stderr}")
    r = run([os.path.join(folder, "sdcard-update.exe"), "--version"])
    expect(r.returncode == 0 and version in r.stdout, f"installed sdcard-update --version: {r.stdout}{r.stderr}")
    if wine.env.get("DISPLAY"):
        r = run([os.path.join(folder, "sdcard_up_date.exe"), "--quit-when-idle"])
        expect(r.returncode == 0, f"installed window program exit {r.returncode}", None, r.stderr)
    # The uninstaller copies itself aside and runs from there: wait for it.
    run([os.path.join(folder, "uninstall.exe"), "/S"])
    deadline = time.monotonic() + 60
    while os.path.exists(folder) and time.monotonic() < deadline:
        time.sleep(0.2)
    expect(not os.path.exists(folder), f"left behind: {os.listdir(folder) if os.path.exists(folder) else ''}")
    expect(not os.path.exists(link), "the Start-menu entry is left behind")
    r = run(["reg", "query", key])
    expect(r.returncode != 0, f"the uninstall key is left behind: {r.stdout}")


def boxes_over(w):
    """The boxes with the program's title over the main window (which has that title too)."""
    return [b for b in xdotool(w.env, "search", "--onlyvisible", "--name", f"^{re.escape(TITLE)}$",
                               check=False).split() if b != w.main]


def starts(w):
    return [line for line in w.report() if line.startswith("Start at serial port")]


def window_keys(wine, with_sim, expect):
    """Real keys at the Win32 window in the internal mode (no saving question):
    letters press no button (the access letters need Alt), neither at idle nor
    during a write nor at the Cancel question; Escape answers No in every
    Confirm box; after a cancelled run Return in the open port list shows no
    success; the close question goes with the run it was about."""
    wine.set_intern(True)
    w = Window(wine)
    try:
        # Idle, the keyboard on Update: "COM5" typed there presses neither
        # Close (C) nor Update (U), and the program goes on.
        w.keys(w.main, "Tab")
        xdotool(w.env, "type", "--delay", "80", "COM5cun")
        time.sleep(1.0)
        expect(w.proc.poll() is None, "a letter on a button ended the program")
        expect(not starts(w), "a letter on a button started a run", w.report())

        def mid_write(sim):
            w.keys(w.main, "alt+u")  # the internal mode asks nothing
            # Past the first per cent the controller is being written.
            title = w.wait_window(r"^[1-9][0-9]?%$", 120, "progress in the title")
            # N then Y: once the Cancel and the Yes of its question.
            w.keys(title, "n", "y", "space", "Return", "Tab", "space", "Escape")
            time.sleep(1.5)
            expect(CANCELLED not in w.report(), "plain letters cancelled the write", w.report())
            expect(not xdotool(w.env, "search", "--onlyvisible", "--name", "^Confirm$", check=False),
                   "a plain key opened the Cancel question")
            # Alt+N asks; Escape answers No; the write goes on.
            w.keys(title, "alt+n")
            w.answer_box("Confirm", "Escape")
            time.sleep(1.0)
            expect(CANCELLED not in w.report(), "Escape at the Cancel question cancelled the write", w.report())
            # Alt+F4, and the logger goes while the question is open: the
            # failure's box, then no question over the idle window.
            w.keys(title, "alt+F4")
            w.wait_window("^Confirm$", 20, "close question")
            sim.kill()
            w.wait_line(UNPLUGGED, 120)
            deadline = time.monotonic() + 20
            while not boxes_over(w) and time.monotonic() < deadline:
                time.sleep(0.1)
            expect(boxes_over(w), "no failure box", w.report())
            w.keys(boxes_over(w)[-1], "Return")
            time.sleep(1.5)
            expect(not xdotool(w.env, "search", "--onlyvisible", "--name", "^Confirm$", check=False),
                   "the close question outlived its run")
            expect(w.proc.poll() is None, "the program ended")
        with_sim(["--baud", "9600"], mid_write)

        # The run has ended: Return in the port list (Alt+Down opens it) shows
        # no success that never happened, and starts nothing.
        mark = len(w.report())
        w.keys(w.main, "alt+p", "alt+Down")
        time.sleep(0.5)
        xdotool(w.env, "key", "Return")
        time.sleep(1.5)
        expect(not boxes_over(w), "a box after Return in the port list", w.report()[mark:])
        expect(SUCCESS not in w.report()[mark:], "a success that never happened", w.report()[mark:])
        expect(len(starts(w)) == 1, "Return in the port list started a run", w.report())
    finally:
        if w.proc.poll() is None:
            w.proc.kill()
            w.proc.wait()
        wine.set_intern(False)


STRAY = ([chr(c) for c in range(ord("a"), ord("z") + 1)] + [str(d) for d in range(10)] +
         ["space", "Return", "Escape", "Tab", "Left", "Right", "Up", "Down"] * 3)


def stray_keys(wine, sim_factory, expect, seed, sim_args=("--baud", "19200")):
    """Random keys a person presses by accident while a paced write runs and
    loggers are plugged in and pulled (COM6 entered in the device map and
    broadcast): no write cancelled, none started after it, programming
    begun only on the confirmed COM5, no box without its run, the program
    still running. A screenshot of the screen on failure."""
    import random
    rng = random.Random(seed)
    print(f"wine: stray keys: seed {seed}", flush=True)
    wine.set_intern(True)
    main_sim, extra = sim_factory(list(sim_args)), None
    wine.link_port("COM5", os.path.realpath(main_sim.link))
    w = None
    pressed = []
    try:
        w = Window(wine)
        w.keys(w.main, "alt+u")
        w.wait_window(r"^[0-9]+%$", 60, "progress in the title")
        end = time.monotonic() + 900
        while time.monotonic() < end and w.proc.poll() is None:
            lines = w.report()
            if SUCCESS in lines or CANCELLED in lines or any(l.startswith("Aborted") for l in lines):
                break
            roll = rng.random()
            if roll < 0.03 and extra is None:
                extra = sim_factory([])
                wine.link_port("COM6", os.path.realpath(extra.link))
                wine.register_port(r"\Device\VCP1", "COM6")
                wine.broadcast("arrival", "COM6")
            elif roll < 0.05 and extra is not None:
                wine.delete_port(r"\Device\VCP1")
                wine.broadcast("removal", "COM6")
                wine.link_port("COM6", None)
                extra.stop()
                expect(int(extra.counters().get("programming_begun", "0")) == 0,
                       "programming begun on COM6, which the operator never confirmed")
                extra = None
            else:
                key = rng.choice(STRAY)
                pressed.append(key)
                xdotool(w.env, "key", key, check=False)
            time.sleep(rng.uniform(0.05, 0.2))
        lines = w.report()
        expect(w.proc.poll() is None, f"the program ended (exit {w.proc.returncode})", lines)
        expect(SUCCESS in lines, "the write did not end well", lines[-5:])
        expect(CANCELLED not in lines, "the write was cancelled", lines[-5:])
        expect(len(starts(w)) == 1, f"more than one write: {starts(w)}")
        # The run's own box, once (a key pressed as the run ended may have
        # closed it already): closed, and no other comes.
        time.sleep(2.0)
        shown = boxes_over(w)
        expect(len(shown) <= 1, f"result boxes: {len(shown)}")
        if shown:
            w.keys(shown[-1], "Return")
        time.sleep(1.5)
        expect(not boxes_over(w), "a box without its run", w.report()[-3:])
        expect(len(starts(w)) == 1, f"a write after the end: {starts(w)}")
        main_sim.stop()
        expect(int(main_sim.counters().get("programming_begun", "0")) == 1,
               f"COM5's simulator: {main_sim.counters()}")
        print(f"wine: stray keys: {len(pressed)} keys", flush=True)
    except AssertionError:
        shot = os.path.join(tempfile.gettempdir(), f"wine-stray-keys-{seed}.png")
        try:
            sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
            from keys_x11 import screenshot
            print(f"wine: screenshot: {screenshot(wine.env, shot)}; last keys: {pressed[-20:]}", flush=True)
        except Exception as e:  # the failure itself matters more than its picture
            print(f"wine: no screenshot: {e}", flush=True)
        raise
    finally:
        if w and w.proc.poll() is None:
            w.proc.kill()
            w.proc.wait()
        for sim in (main_sim, extra):
            if sim:
                sim.kill()
        wine.link_port("COM5", None)
        wine.link_port("COM6", None)
        wine.delete_port(r"\Device\VCP1")
        wine.set_intern(False)


def keys_pictures(wine, with_sim, images):
    """docs/images/windows-cancel-question-100.png and -200.png: mid-write in
    the internal mode, Alt+N, Cancel's question open ("Yes" and "No" without
    access letters, No the default). Run by name only (wine_e2e.py
    keys_screenshots)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
    from keys_x11 import screenshot
    wine.set_intern(True)
    try:
        for dpi, name in ((96, "100"), (192, "200")):
            wine.set_dpi(dpi)
            w = Window(wine)
            try:
                def shoot(sim):
                    w.keys(w.main, "alt+u")
                    title = w.wait_window(r"^[1-9][0-9]?%$", 120, "progress in the title")
                    w.keys(title, "alt+n")
                    box = w.wait_window("^Confirm$", 20, "Cancel's question")
                    time.sleep(1.0)
                    x0, y0, x1, y1 = frame_rect(w.env, w.main)
                    bx0, by0, bx1, by1 = frame_rect(w.env, box)
                    whole = os.path.join(tempfile.gettempdir(), f"windows-keys-{name}.png")
                    screenshot(w.env, whole, (max(0, min(x0, bx0)), max(0, min(y0, by0)), max(x1, bx1),
                                              max(y1, by1)))
                    os.replace(whole, os.path.join(images, f"windows-cancel-question-{name}.png"))
                    w.answer_box("Confirm", "Escape")
                    w.keys(title, "alt+F4")
                    w.answer_box("Confirm", "Tab", "Return")
                with_sim(["--baud", "9600"], shoot)
            finally:
                if w.proc.poll() is None:
                    w.proc.kill()
                    w.proc.wait()
    finally:
        wine.set_dpi(96)
        wine.set_intern(False)
