#!/usr/bin/env python3
"""sdcard-update.exe and the window program sdcard_up_date.exe under Wine
against tarvo-sim: Wine's COM5 is a link in $WINEPREFIX/dosdevices to the
simulator's pseudo-terminal, and the port is entered in the registry's
serial-port device map as the USB serial driver enters its ports. The window
runs on a private X server with openbox (tests/windows/wine_window.py), in the
same prefix.

Usage: wine_e2e.py WINDOWS_BIN_DIR LINUX_BIN_DIR IMAGES_DIR [SCENARIO...]
Exit status 0 when every scenario passed, 1 when one failed, 77 when Wine
cannot start here (the caller reports the stage as skipped).
"""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "x11"))
from simtools import STAMP, Sim, fail, image_paths, records  # noqa: E402
import wine_window  # noqa: E402

WIN_BIN, LINUX_BIN, IMAGES = sys.argv[1:4]
ONLY = sys.argv[4:]
IMAGE1, IMAGE2 = image_paths(IMAGES)
PORT = "COM5"
SKIP = 77


def find_wine():
    for candidate in ("wine64", "/usr/lib/wine/wine64", "wine"):
        path = shutil.which(candidate)
        if path:
            return path
    return None


def find_wineserver(wine):
    for candidate in ("wineserver", os.path.join(os.path.dirname(os.path.realpath(wine)), "wineserver"),
                      "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"):
        path = shutil.which(candidate)
        if path:
            return path
    return None


class Wine:
    """A Wine prefix in a temporary folder with one persistent wineserver, so
    that the device map entry lives as long as the tests."""

    def __init__(self, wine, wineserver, root, display=None):
        self.wine, self.wineserver = wine, wineserver
        self.win_bin = WIN_BIN
        self.prefix = os.path.join(root, "prefix")
        # A home of its own: Wine links the prefix's user folders to the home's and
        # its menu builder writes the installer's Start-menu entry as desktop files
        # into it; neither may reach the real user's (the menu builder is off too).
        home = os.path.join(root, "home")
        private = {var: os.path.join(home, sub) for var, sub in (
            ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"), ("XDG_CACHE_HOME", ".cache"),
            ("XDG_STATE_HOME", ".local/state"))}
        for folder in private.values():
            os.makedirs(folder, exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", HOME=home, **private,
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEARCH="win64")
        # The private X server of the window tests, or none: the command line needs none.
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display

    def start(self):
        """False (with the reason) when Wine cannot make its prefix here."""
        try:
            os.makedirs(self.prefix, exist_ok=True)  # the server starts in it
            subprocess.run([self.wineserver, "-p"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=True)
            # Into a file, not a pipe: the services wineboot starts keep its
            # descriptors open for as long as the server runs.
            with tempfile.TemporaryFile("w+") as log:
                r = subprocess.run([self.wine, "wineboot", "--init"], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, timeout=240)
                log.seek(0)
                output = log.read()
        except (OSError, subprocess.SubprocessError) as e:
            return False, str(e)
        if r.returncode != 0 or not os.path.isdir(os.path.join(self.prefix, "dosdevices")):
            return False, f"wineboot exit {r.returncode}: {output.strip()[-300:]}"
        return True, ""

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    def link_port(self, name, target):
        link = os.path.join(self.prefix, "dosdevices", name.lower())
        if os.path.lexists(link):
            os.unlink(link)
        if target:
            os.symlink(target, link)

    def register_port(self, device, port):
        """An entry in the device map, as a serial driver makes it."""
        r = subprocess.run([self.wine, "reg", "add", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM", "/v", device,
                            "/t", "REG_SZ", "/d", port, "/f"], env=self.env, capture_output=True, text=True,
                           timeout=60)
        if r.returncode != 0:
            fail(f"reg add failed: {r.stdout}{r.stderr}")

    def delete_port(self, device):
        subprocess.run([self.wine, "reg", "delete", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM", "/v", device, "/f"],
                       env=self.env, capture_output=True, timeout=60)

    def broadcast(self, event, port):
        """The device-change broadcast of a port that arrived or went."""
        subprocess.run([self.wine, os.path.join(WIN_BIN, "port_broadcast.exe"), event, port], env=self.env,
                       capture_output=True, timeout=60)

    def set_dpi(self, dpi):
        """The screen's DPI for programs started from now on (96 is 100 %)."""
        for key in (r"HKCU\Control Panel\Desktop", r"HKCC\Software\Fonts"):
            subprocess.run([self.wine, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                           env=self.env, capture_output=True, timeout=60, check=True)

    def set_intern(self, on):
        """The per-user value of the internal mode, or none."""
        key = r"HKCU\Software\Halvorn\Tarvo"
        args = ["add", key, "/v", "intern", "/t", "REG_DWORD", "/d", "9058", "/f"] if on else \
            ["delete", key, "/v", "intern", "/f"]
        subprocess.run([self.wine, "reg", *args], env=self.env, capture_output=True, timeout=60)

    def local_app_data(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users):
            path = os.path.join(users, user, "AppData", "Local")
            if user != "Public" and os.path.isdir(path):
                return path
        return os.path.join(users, os.environ.get("USER", "root"), "AppData", "Local")

    def run(self, args, limit=300, interrupt_after=None):
        """sdcard-update.exe; (exit status, report texts, stdout, stderr)."""
        proc = subprocess.Popen([self.wine, os.path.join(WIN_BIN, "sdcard-update.exe"), *args], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        if interrupt_after is not None:
            try:
                proc.wait(timeout=interrupt_after)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGINT)  # Wine hands it to the console control handler
        try:
            out, err = proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            fail(f"sdcard-update.exe {' '.join(args)} did not end within {limit} s", out.splitlines(), err)
        return proc.returncode, [STAMP.sub("", l) for l in out.splitlines() if STAMP.match(l)], out, err


def expect(cond, message, texts=None, err=None):
    if not cond:
        fail(message, texts, err)


def with_sim(wine, sim_args, body, after_stop=None):
    """body(sim) with COM5 linked to a fresh simulator; after_stop(sim) once
    the simulator has written its flash dump."""
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(LINUX_BIN, tmp, *sim_args)
        try:
            wine.link_port(PORT, os.path.realpath(sim.link))
            body(sim)
        finally:
            sim.stop()
            wine.link_port(PORT, None)
        if after_stop:
            after_stop(sim)


def update_image2(wine):
    def body(sim):
        status, texts, _, err = wine.run(["--port", PORT])
        expect(status == 0, f"exit status {status}, expected 0", texts, err)
        expect(texts and texts[0] == f'Start at serial port "{PORT}"', "first line is not the start line", texts)
        expect(texts[-1] == "Update SD CARD V2.10 succesfully completed.", "no success line", texts, err)

    def flash(sim):
        expect(records(sim.flash, flash=True) == records(IMAGE2), "flash differs from built-in image 2")
    with_sim(wine, [], body, flash)


def late_replies(wine):
    """Late replies, some landing in the retry's read with the retry's own
    reply behind them: the Windows port drains the line as the Linux one
    does, so no reply passes for another frame's and the flash is the image."""
    def body(_sim):
        status, texts, _, err = wine.run(["--port", PORT])
        expect(status == 0, f"exit status {status}, expected 0", texts, err)

    def flash(sim):
        expect(records(sim.flash, flash=True) == records(IMAGE2), "flash differs from built-in image 2")
        late = int(sim.counters().get("fault_late", "0"))
        expect(late > 0, "the simulator sent no late reply")
        print(f"wine: late_replies: {late} late replies", flush=True)
    with_sim(wine, ["--late", "0.004", "--late-ms", "250:450", "--answer-while-busy"], body, flash)


def failure(wine, sim_args, args, code, want_lines, want_err=(), interrupt_after=None, incomplete=False):
    """A run that fails with result `code`; one that leaves the firmware incomplete ends with exit
    status 50 and keeps its code in the history's end line."""
    def body(_sim):
        status, texts, _, err = wine.run(args, interrupt_after=interrupt_after)
        want_status = 50 if incomplete else code
        expect(status == want_status, f"exit status {status}, expected {want_status}", texts, err)
        for want in want_lines:
            expect(want in texts, f"missing report line {want!r}", texts, err)
        for want in want_err:
            expect(want in err, f"stderr does not say {want!r}", texts, err)
        if code != 10:  # a port that does not open
            run = wine_window.history(wine)[-1]
            got = (run["resultCode"], run["exitStatus"], run["firmwareIncomplete"])
            expect(got == (code, want_status, incomplete),
                   f"history: resultCode, exitStatus, firmwareIncomplete {got}", texts, err)
    with_sim(wine, sim_args, body)


def no_port(wine):
    failure(wine, [], ["--port", "COM42"], 10, ['Aborted because serial port "COM42" is not ready!'],
            want_err=["[problem] COM42 does not exist"])


def unplug(wine):
    # Unplugged after programming began: incomplete.
    failure(wine, ["--unplug-after", "60"], ["--port", PORT], 11,
            ["Aborted because error when reading/writing to serial port!"], incomplete=True)


def cancel(wine):
    # A paced line keeps the run going long enough to be interrupted mid-way: incomplete
    # (and the unplug before left this logger so already).
    failure(wine, ["--baud", "9600"], ["--port", PORT], 20, ["Process cancelled!"], interrupt_after=6,
            incomplete=True)


def json_result(wine):
    """--json: one object on stdout, as on Linux, for a success and for failure 10."""
    def body(_sim):
        status, _, out, err = wine.run(["--port", PORT, "--json"])
        expect(status == 0, f"--json exit {status}", None, err)
        r = json.loads(out)
        with open(IMAGE2, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        for key, want in (("success", True), ("resultCode", 0), ("port", PORT), ("usb", None),
                          ("firmwareIncomplete", False)):
            expect(r.get(key) == want, f"{key} is {r.get(key)!r}, expected {want!r}", None, out)
        expect(r["image"]["index"] == 2 and r["image"]["sha256"] == digest, f"image: {r['image']}")
        zone = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        expect(zone.match(r["start"]) and zone.match(r["end"]), f"times: {r['start']} {r['end']}")
    with_sim(wine, [], body)
    status, _, out, err = wine.run(["--port", "COM42", "--json"])
    r = json.loads(out)
    expect(status == 10 and r["resultCode"] == 10, f"--json exit {status}, {out}", None, err)
    expect(r["portError"].startswith("cannot open COM42: no such port"), f"portError: {r['portError']!r}")


def list_ports(wine):
    def body(_sim):
        status, _, out, err = wine.run(["--list-ports"])
        expect(status == 0, f"--list-ports exit {status}", None, err)
        lines = out.splitlines()
        expect(PORT in lines, f"{PORT} not listed: {lines}", None, err)
        # Built-in ports (\Device\Serial<n>, as Wine also enters its own) are not offered.
        expect(lines == [PORT], f"ports other than the USB serial driver's listed: {lines}")
        status, _, out, err = wine.run(["--check-port", PORT])
        expect(status == 0 and "[problem]" not in out, f"--check-port {PORT} exit {status}:\n{out}", None, err)
        expect("virtual COM port" in out, f"--check-port does not place {PORT} in the device map:\n{out}")
        # A built-in port in the map, with no device behind it here.
        status, _, out, err = wine.run(["--check-port", "COM7"])
        expect(status == 10, f"--check-port COM7 exit {status}, expected 10:\n{out}", None, err)
        # The device name comes from the registry: shown as visible text, its backslashes doubled.
        for want in (r"[warning] COM7 is a serial port (\\Device\\Serial7) but not one of the USB serial driver's",
                     "[problem] COM7 does not exist", "fix: Plug the logger in"):
            expect(want in out, f"--check-port COM7 does not say {want!r}:\n{out}")
    with_sim(wine, [], body)


def local_history_only(wine):
    """No database client in this build: --version says so, the shared history's options are refused
    before anything is opened, and a run still goes to the local history."""
    status, _, out, err = wine.run(["--version"])
    expect(status == 0 and "(local history only: no shared history database)" in out, "--version", [out], err)
    for args in (["--history-sync", "--history-db", "host=db dbname=line"],
                 ["--port", PORT, "--history-db", "host=db dbname=line password=s3cret"]):
        status, _, out, err = wine.run(args)
        expect(status == 2 and out == "" and "keeps the local history only" in err and "s3cret" not in err,
               f"{' '.join(args)}: exit {status}", [out], err)


def names(wine):
    """Arguments as typed, not as the code page spells them: a file name it cannot spell is refused,
    never read under a look-alike (fw-α.fw as fw-a.fw, which is there too); COM5: is COM5; AUX (COM1
    under another name) and Windows' other device names are no port."""
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(IMAGE2, os.path.join(tmp, "fw-a.fw"))
        os.makedirs(os.path.join(tmp, "日本"))
        for name in ("fw-α.fw", os.path.join("日本", "α.fw")):
            shutil.copy(IMAGE2, os.path.join(tmp, name))
            status, _, out, err = wine.run(["--images", "--file", "Z:" + os.path.join(tmp, name).replace("/", "\\")])
            expect(status == 2 and out == "" and "cannot be written in the system's code page" in err,
                   f"--file {name}: exit {status}", [out], err)
    status, _, out, err = wine.run(["--check-port", "COM5:"])
    expect(f"{PORT} is a virtual COM port of the USB serial driver" in out, "COM5: is not COM5", [out], err)
    for name in ("AUX", "con", "LPT1"):
        status, _, out, err = wine.run(["--port", name, "--no-history"])
        expect(status == 10 and f"{name}: a device name Windows keeps for itself" in err,
               f"--port {name}: exit {status}", [out], err)


class Paths:
    image2 = IMAGE2


def window_scaled(wine):
    """Every window whole on the screen at 150 % and 200 %; Save report and Info > Logger..."""
    if not getattr(wine, "desktop", None):
        print("wine: window_scaled: skipped: no X server, openbox or xdotool here", flush=True)
        return
    wine_window.window_scaled(wine, lambda args, body, after=None: with_sim(wine, args, body, after), expect)


def window_session(wine):
    """The window program: one session of several checks (wine_window.py)."""
    if not getattr(wine, "desktop", None):
        print("wine: window_session: skipped: no X server, openbox or xdotool here", flush=True)
        return
    wine_window.window_session(wine, Paths, lambda args, body, after=None: with_sim(wine, args, body, after),
                               expect)


def stray_keys(wine, seed):
    with tempfile.TemporaryDirectory(prefix="sdcard-stray-") as tmp:
        made = []

        def sim(args):
            folder = os.path.join(tmp, str(len(made)))
            os.makedirs(folder)
            made.append(Sim(LINUX_BIN, folder, *args))
            return made[-1]
        wine_window.stray_keys(wine, sim, expect, seed)


SCENARIOS = {
    "update_image2": update_image2,
    "local_history_only": local_history_only,
    "late_replies": late_replies,
    "no_port": no_port,
    "unplug": unplug,
    "cancel": cancel,
    "list_ports": list_ports,
    "json_result": json_result,
    "names": names,
    # After update_image2: its history line is the one the window's is held to.
    "window_session": window_session,
    "window_scaled": lambda wine: window_scaled(wine),
    "installer": lambda wine: wine_window.installer(wine, expect),
    "window_keys": lambda wine: wine_window.window_keys(wine, lambda args, body: with_sim(wine, args, body),
                                                        expect),
    "stray_keys": lambda wine: stray_keys(wine, int(os.environ.get("SDCARD_STRAY_SEED", "35"))),
    # Writes docs/images: only when named.
    "keys_screenshots": lambda wine: wine_window.keys_pictures(
        wine, lambda args, body: with_sim(wine, args, body), os.path.join(HERE, "..", "..", "docs", "images")),
}
BY_NAME_ONLY = {"keys_screenshots"}


class Desktop:
    """The X server with openbox for the window, when the tools are here and
    the window program was built; else None."""

    def __enter__(self):
        self.session = None
        windows = {"window_session", "window_scaled", "window_keys", "stray_keys", "keys_screenshots"}
        wanted = not ONLY or windows & set(ONLY)
        if not wanted or not os.path.exists(os.path.join(WIN_BIN, "sdcard_up_date.exe")) or \
                not shutil.which("xdotool"):
            return None
        from x11_session import XSession
        try:
            self.session = XSession().__enter__()
        except RuntimeError as e:
            print(f"wine: no desktop for the window: {e}", flush=True)
            self.session = None
        return self.session

    def __exit__(self, *exc):
        if self.session:
            self.session.__exit__(None, None, None)
        return False


def main():
    wine = find_wine()
    wineserver = find_wineserver(wine) if wine else None
    if not wine or not wineserver:
        print("wine: skipped: wine64 is not installed (scripts/setup.sh installs it)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="sdcard-wine-") as root, Desktop() as desktop:
        w = Wine(wine, wineserver, root, desktop.display if desktop else None)
        w.desktop = desktop
        begun = time.monotonic()
        ok, why = w.start()
        if not ok:
            w.stop()
            print(f"wine: skipped: Wine cannot start here ({why})")
            return SKIP
        print(f"wine: prefix ready in {time.monotonic() - begun:.1f} s")
        passed = failed = 0
        try:
            w.register_port(r"\Device\VCP0", PORT)
            w.register_port(r"\Device\Serial7", "COM7")
            for name, scenario in SCENARIOS.items():
                if (ONLY and name not in ONLY) or (not ONLY and name in BY_NAME_ONLY):
                    continue
                t0 = time.monotonic()
                try:
                    scenario(w)
                    passed += 1
                    print(f"wine: {name}: passed ({time.monotonic() - t0:.1f} s)", flush=True)
                except AssertionError as e:
                    failed += 1
                    print(f"wine: {name}: FAILED ({time.monotonic() - t0:.1f} s)\n{e}", flush=True)
        finally:
            w.stop()
        print(f"wine: {passed} passed, {failed} failed in {time.monotonic() - begun:.1f} s")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
