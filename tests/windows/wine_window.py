"""The window program sdcard_up_date.exe under Wine, on a private X server
with openbox, driven with real keys through xdotool: scenarios for
wine_e2e.py, which owns the Wine prefix (one for every Windows test) and the
COM port linked to the simulator.

Each scenario takes (wine, paths) and raises AssertionError (simtools.fail)."""
import os
import re
import struct
import subprocess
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
            # Mid-write, Cancel asks first (No is the default): Y.
            w.answer_box("Confirm", "y")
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
        # Y ends the program, which records the run as cancelled.
        def close(sim):
            w.keys(w.main, "alt+u")
            w.answer_box("Confirm", "Return")
            w.wait_window(r"^[0-9]+%$", 60, "progress in the title")
            title = w.wait_window(r"^[0-9]+%$", 5, "progress in the title")
            w.keys(title, "alt+F4")
            w.answer_box("Confirm", "Return")
            expect(w.proc.poll() is None, "the program ended after No")
            w.keys(title, "alt+F4")
            w.answer_box("Confirm", "y")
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
