#!/usr/bin/env python3
"""What scripts and production lines rely on in sdcard-update: exit status 2
and one line for every usage error, --version of the three programs, the
output levels, the JSON result of a success and of every kind of failure, the
--info summary, and the port list. Runs the real programs against tarvo-sim.

Usage: cli_contract.py BIN_DIR IMAGES_DIR FIXTURES_DIR VERSION SCENARIO
"""
import datetime
import fcntl
import hashlib
import json
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import STAMP, Sim, cli_env, fail, image_paths, records, run_program  # noqa: E402

BIN, IMAGES, FIXTURES, VERSION, SCENARIO = sys.argv[1:6]
IMAGE1, IMAGE2 = image_paths(IMAGES)
SMALL = os.path.join(FIXTURES, "small_v9_99.txt")
CLI = os.path.join(BIN, "sdcard-update")


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def run(args, env=None, timeout=240, interrupt_after=None):
    """(exit status, stdout, stderr) of sdcard-update, with the test's own history unless `env` is given."""
    return run_program([CLI, *args], env or cli_env(), timeout, interrupt_after)


def hex_lines(path):
    """The HEX lines of an image file or a firmware file, in order."""
    with open(path, newline="") as f:
        return [l.strip() for l in f if l.strip() and "=" not in l]


def sha256_of_lines(lines):
    return hashlib.sha256("".join(l + "\n" for l in lines).encode()).hexdigest()


# ---- usage errors -----------------------------------------------------------

USAGE_ERRORS = [
    # (arguments, a word the one line must contain)
    (["--bogus"], "--bogus"),
    (["--port"], "--port"),
    (["-p"], "--port"),
    (["--file"], "--file"),
    (["--images", "--list-ports"], "excludes"),
    (["--check-port", "x", "--info", "-p", "y"], "excludes"),
    (["--json", "--check-port", "x"], "excludes"),
    (["-v", "-q", "-p", "x"], "excludes"),
    (["--max-restarts", "-1", "-p", "x"], "0 to 100"),
    (["--max-restarts", "101", "-p", "x"], "0 to 100"),
    (["--max-restarts", "1" + "0" * 300, "-p", "x"], "--max-restarts"),
    (["--max-restarts", "many", "-p", "x"], "--max-restarts"),
    (["-p", "x", "extra"], "extra"),
    ([], "--port is required"),
    (["--info"], "--port is required"),
    (["--json"], "--port is required"),
    # The name goes into a comment of a file piped into sudo tee: a newline would add a rule.
    (["--udev-rule", ""], "no port name"),
    (["--history", "-1"], "--history"),
    (["--history-file", "", "--history"], "--history-file"),
    (["--udev-rule", 'ttyUSB0\nSUBSYSTEM=="tty", MODE="0666"'], "control characters"),
    (["--match", "0403:6001", "-p", "x"], "--all or --station"),
    (["--require-match", "-p", "x"], "--all or --station"),
    (["--skip-current", "--info", "-p", "x"], "excludes --info"),
    (["--tag-timeout", "0", "-p", "x"], "--tag-timeout"),
    (["--tag-command", "true", "--history"], "excludes"),
]


def usage_errors():
    for args, word in USAGE_ERRORS:
        status, out, err = run(args, timeout=10)
        label = " ".join(a[:20] for a in args) or "(no arguments)"
        expect(status == 2, f"{label}: exit status {status}, expected 2", out, err)
        expect(out == "", f"{label}: usage error wrote to stdout", out, err)
        lines = err.splitlines()
        expect(len(lines) == 1, f"{label}: {len(lines)} lines on stderr, expected one", out, err)
        expect(lines[0].startswith("sdcard-update: "), f"{label}: line does not name the program", out, err)
        expect(word in lines[0], f"{label}: line does not mention {word!r}", out, err)
        expect(len(lines[0]) < 200, f"{label}: line of {len(lines[0])} characters", out, err)
    status, out, err = run(["--help"], timeout=10)
    expect(status == 0, f"--help exit status {status}", out, err)
    expect(out.startswith("Usage: sdcard-update"), "--help does not start with its usage line", out, err)
    for option in ("-p,--port", "-f,--file", "--json", "-q,--quiet", "-v,--verbose", "--version"):
        expect(option in out, f"--help does not list {option}", out, err)
    expect("Excludes" not in out and "TEXT" not in out, "--help shows CLI11's internals", out, err)


# ---- versions ---------------------------------------------------------------

def versions():
    # No display at all: the window program must answer before it needs one.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    programs = ["sdcard-update", "tarvo-sim"]
    if os.path.exists(os.path.join(BIN, "sdcard_up_date")):
        programs.append("sdcard_up_date")
    for program in programs:
        proc = subprocess.run([os.path.join(BIN, program), "--version"], capture_output=True, text=True,
                              timeout=20, env=env)
        expect(proc.returncode == 0, f"{program} --version: exit status {proc.returncode}", proc.stdout,
               proc.stderr)
        expect(proc.stdout == f"{program} {VERSION}\n", f"{program} --version prints {proc.stdout!r}",
               proc.stdout, proc.stderr)
    if "sdcard_up_date" in programs:
        proc = subprocess.run([os.path.join(BIN, "sdcard_up_date"), "--help"], capture_output=True, text=True,
                              timeout=20, env=env)
        expect(proc.returncode == 0 and proc.stdout.startswith("Usage: sdcard_up_date"),
               "the window program's --help", proc.stdout, proc.stderr)


# ---- output levels ----------------------------------------------------------

def output_levels():
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp)
        try:
            results = {level: run(["-p", sim.link, "-f", SMALL, *flags])
                       for level, flags in (("normal", []), ("verbose", ["-v"]), ("quiet", ["-q"]))}
        finally:
            sim.stop()
    outcome = "Update SD CARD V9.99 succesfully completed."
    for level, (status, out, err) in results.items():
        expect(status == 0, f"{level}: exit status {status}", out, err)
        expect(err == outcome + "\n", f"{level}: stderr is not just the outcome (no terminal, no bar)", out, err)
    texts = {level: [STAMP.sub("", l) for l in out.splitlines()] for level, (_, out, _) in results.items()}
    for level in ("normal", "verbose"):
        expect(all(STAMP.match(l) for l in results[level][1].splitlines()), f"{level}: unstamped line",
               results[level][1])
        expect(texts[level][-1] == outcome, f"{level}: no outcome line", results[level][1])
    progress = [t for t in texts["verbose"] if t.startswith("Progress ")]
    expect(len(progress) > 1, "-v: no per-percent lines", results["verbose"][1])
    expect(not any(t.startswith("Progress ") for t in texts["normal"]), "default level prints per-percent lines",
           results["normal"][1])
    expect([t for t in texts["verbose"] if not t.startswith("Progress ")] == texts["normal"],
           "-v differs from the default by more than the per-percent lines", results["verbose"][1],
           results["normal"][1])
    expect(results["quiet"][1] == "", "-q printed report lines", results["quiet"][1])


def progress_bar():
    """On a terminal the bar shows the percent, the elapsed time and the time left."""
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp)
        try:
            # A terminal that shows escape sequences, whatever TERM the tests run under.
            status, text = on_pty([CLI, "-p", sim.link], 80, env=cli_env(TERM="xterm"), stdout_too=False)
        finally:
            sim.stop()
    expect(status == 0, f"exit status {status}", "", text)
    expect("100%" in text and "elapsed 0:" in text, "no bar with elapsed time", "", text)
    estimates = [part.split("left ")[1][:5] for part in text.split("\r") if "left " in part]
    expect(any(e[0].isdigit() for e in estimates), "the bar never estimates the time left", "", text)


# ---- JSON -------------------------------------------------------------------

def parse_result(status, out, err):
    """The one JSON object on stdout, with the checks every result passes."""
    lines = out.splitlines()
    expect(len(lines) == 1, f"--json: {len(lines)} lines on stdout, expected one object", out, err)
    try:
        result = json.loads(lines[0])
    except json.JSONDecodeError as e:
        expect(False, f"--json: stdout is not JSON: {e}", out, err)
    expect(isinstance(result, dict), "--json: not an object", out, err)
    expect(result["toolVersion"] == VERSION, "toolVersion", out, err)
    expect(isinstance(result["firmwareIncomplete"], bool), "firmwareIncomplete", out, err)
    # An incomplete firmware ends with 50 whatever the run ended with; the code is kept.
    expect(result["exitStatus"] == status and (status == 50) == result["firmwareIncomplete"]
           and (result["resultCode"] == status if status != 50 else result["resultCode"] not in (0, 50)),
           "exit status in the result", out, err)
    expect(not result["firmwareIncomplete"] or result["upToDate"] is False, "upToDate of an incomplete firmware",
           out, err)
    expect(result["success"] == (status == 0), "success", out, err)
    expect(isinstance(result["resultText"], str) and result["resultText"], "resultText", out, err)
    start = datetime.datetime.fromisoformat(result["start"])
    end = datetime.datetime.fromisoformat(result["end"])
    expect(start.tzinfo is not None and end.tzinfo is not None, "times without zone", out, err)
    expect(start <= end, "start after end", out, err)
    expect(abs((end - start).total_seconds() - result["durationSeconds"]) < 0.01, "durationSeconds", out, err)
    expect(result["restarts"] >= 0 and result["failedAttempts"] >= 0, "counters", out, err)
    expect(result["usb"] is None, "a pseudo-terminal has no USB identity", out, err)
    return result


def json_success(kind):
    with tempfile.TemporaryDirectory() as tmp:
        if kind == "image2":
            sim_args, cli_args, image, index, version = [], [], IMAGE2, 2, "2.10"
        else:
            sim_args, cli_args, image, index, version = [], ["-f", SMALL], SMALL, 0, "9.99"
        sim = Sim(BIN, tmp, "--controller-version", "260", *sim_args)
        try:
            status, out, err = run(["--json", "-p", sim.link, *cli_args])
        finally:
            sim.stop()
        expect(status == 0, f"exit status {status}", out, err)
        r = parse_result(status, out, err)
        expect(records(sim.flash, flash=True) == records(image), "flash differs from the image")
    expect(r["mode"] == "update" and r["port"] == sim.link, "mode and port", out)
    expect(r["logger"] == {"class": 26117, "name": "TARVO-K4", "version": "2.3"}, "logger", out)
    expect(r["controller"] == {"platform": 11, "platformName": "F5340 SD", "print": 17, "printName": "B5",
                               "version": "1.04"}, "controller", out)
    img = r["image"]
    expect(img["index"] == index and img["version"] == version, "image index and version", out)
    expect(img["file"] == (SMALL if index == 0 else None), "image file", out)
    expect(img["bootloader"] == "2.1", "bootloader", out)
    expect(img["sha256"] == sha256_of_lines(hex_lines(image)), "sha256 is not that of the image's lines", out)
    expect(r["upToDate"] is False, "a 1.4 controller is not up to date", out)
    expect(r["resultText"] == f"Update SD CARD V{version} succesfully completed.", "resultText", out)
    expect(r["restarts"] == 0 and r["failedAttempts"] == 0, "counters of a clean run", out)
    expect(r["firmwareIncomplete"] is False, "a finished update leaves no incomplete firmware", out)
    expect(r["portError"] is None, "portError of a run whose port opened", out)


def truncated_file(tmp):
    """The small file without its end-of-file record: failure 42."""
    path = os.path.join(tmp, "no_eof.txt")
    with open(SMALL) as f:
        lines = [l for l in f if l.strip() != ":00000001FF"]
    with open(path, "w") as f:
        f.writelines(lines)
    return path


# name: (simulator arguments, command line arguments, result code, resultText, extra check)
JSON_FAILURES = {
    "10": ([], [], 10, 'Aborted because serial port "{port}" is not ready!',
           lambda r: r["portError"] and r["logger"] is None),
    "11": (["--unplug-after", "60"], [], 11, "Aborted because error when reading/writing to serial port!",
           lambda r: r["image"]["index"] == 2),
    # Mid-write: identifying takes about 3 s at 9600 baud, writing minutes.
    "20": (["--baud", "9600"], [], 20, "Process cancelled!", None),
    "30": (["--drop", "1"], ["--max-restarts", "1"], 30,
           "Aborted because the TARVO did not answer after 1 automatic restart!",
           lambda r: r["restarts"] == 1 and r["failedAttempts"] == 2 and r["logger"] is None),
    "40": (["--class", "26114"], [], 40, "Aborted because no update is available for this TARVO!",
           lambda r: r["logger"]["class"] == 26114 and r["image"] is None),
    "41": (["--not-ready"], [], 41, "Aborted because the TARVO is not ready!", None),
    "42": ([], ["-f", "{truncated}"], 42, "Aborted because last line is wrong !",
           lambda r: r["image"]["index"] == 0),
    "43": ([], ["-f", os.path.join(FIXTURES, "bad_line.txt")], 43, "Aborted because conversion error!", None),
    "44": (["--verify-flip", "1"], ["--max-restarts", "1"], 44,
           "Aborted because programming failed after 1 automatic restart!",
           lambda r: r["restarts"] == 1 and r["failedAttempts"] == 2),
    "47": (["--platform", "5"], [], 47, "There is no update available or the TARVO has another update ID!",
           lambda r: r["controller"]["platform"] == 5 and r["image"] is None),
    "48": (["--bad-magic"], [], 48, "Aborted because wrong answer from SD controller!", None),
}

# The failures above that come after the begin-programming request was accepted.
ENDS_INCOMPLETE = {"11", "20", "44"}


def json_failure(name):
    sim_args, cli_args, want, text, check = JSON_FAILURES[name]
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, *sim_args)
        port = os.path.join(tmp, "missing-port") if name == "10" else sim.link
        args = [a.replace("{truncated}", truncated_file(tmp)) for a in cli_args]
        try:
            status, out, err = run(["--json", "-p", port, *args], interrupt_after=8 if name == "20" else None)
        finally:
            sim.stop()
    # Failures after programming began leave the firmware incomplete: exit status 50.
    incomplete = name in ENDS_INCOMPLETE
    expect(status == (50 if incomplete else want), f"exit status {status}, expected {50 if incomplete else want}",
           out, err)
    r = parse_result(status, out, err)
    expect(r["resultCode"] == want and r["firmwareIncomplete"] is incomplete,
           f"resultCode {r['resultCode']}, firmwareIncomplete {r['firmwareIncomplete']}", out, err)
    expect(r["resultText"] == text.format(port=port), f"resultText {r['resultText']!r}", out, err)
    expect(r["mode"] == "update" and r["port"] == port, "mode and port", out, err)
    if check:
        expect(check(r), "fields of this failure", out, err)
    # Below the outcome, the failure table's advice for the command line.
    for part in JSON_FAILURE_ADVICE.get(name, []):
        expect(part.format(port=port) in err, f"no {part!r} on stderr", out, err)


# name: parts of standard error after the outcome (the system's reason, what to do)
JSON_FAILURE_ADVICE = {
    "10": ['[error] cannot open {port}: No such file or directory', '[problem] '],
    "11": ["[error] ", "    fix: plug the logger in again, then run the update again"],
    "30": ['[problem] No answer on "{port}" although it opened', '"sdcard-update --check-port {port}"'],
    "41": ["[problem] The logger answered, but reports its SD controller not reachable", "    fix: let the logger"],
    "47": ["[problem] The SD controller is platform 5, print ", "    image 2 (built in): class ",
           "    fix: give a firmware file made for this platform and print (--file)"],
}


# ---- --info -----------------------------------------------------------------

def info():
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, "--controller-version", "260")
        try:
            status, out, err = run(["--info", "-p", sim.link])
            jstatus, jout, jerr = run(["--info", "--json", "-q", "-p", sim.link])
        finally:
            sim.stop()
        written = records(sim.flash, flash=True) if os.path.exists(sim.flash) else []
    expect(status == 0, f"exit status {status}", out, err)
    expect(written == [], "--info changed the flash")
    report = [STAMP.sub("", l) for l in out.splitlines() if STAMP.match(l)]
    summary = [l for l in out.splitlines() if not STAMP.match(l)]
    expect(not any(t.startswith("Update SD CARD") for t in report), "--info suggests that it wrote", out, err)
    expect(not any(t.startswith("Progress") for t in report), "progress during --info", out, err)
    expect(summary == [
        "Logger:      class 26117 [TARVO-K4], version 2.3",
        "Controller:  platform 11 [F5340 SD], print 17 [B5], version 1.04",
        "Image:       built-in image 2, version 2.10, bootloader 2.1",
        "Up to date:  no, an update would write version 2.10",
    ], "summary", out, err)
    expect("nothing was programmed" in err, "no identify-only outcome", out, err)
    r = parse_result(jstatus, jout, jerr)
    expect(r["mode"] == "info" and r["image"]["index"] == 2 and r["upToDate"] is False, "--info --json", jout)
    expect(r["controller"]["version"] == "1.04", "--info --json controller", jout)


# The failures after the controller was woken keep their code in --info, also
# when the controller's own restart afterwards fails as well.
INFO_FAILURES = {
    "42": ([], ["-f", "{truncated}"], 42),
    "47": (["--platform", "5"], [], 47),
    "48": (["--bad-magic"], [], 48),
}


def info_failure(name):
    sim_args, cli_args, want = INFO_FAILURES[name]
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, *sim_args)
        args = [a.replace("{truncated}", truncated_file(tmp)) for a in cli_args]
        try:
            status, out, err = run(["--info", "--json", "-p", sim.link, *args])
        finally:
            sim.stop()
    expect(status == want, f"--info exit status {status}, expected {want}", out, err)
    r = parse_result(status, out, err)
    expect(r["mode"] == "info" and r["restarts"] == 0, "--info result", out, err)


# ---- ports ------------------------------------------------------------------

def list_ports():
    with tempfile.TemporaryDirectory() as runtime, tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        status, out, err = run(["--list-ports"], env=env, timeout=20)
        expect(status == 0, f"--list-ports exit status {status}", out, err)
        if out == "":
            expect(err == "no ports found\n", "an empty list does not say so", out, err)
        else:
            expect(all(l.startswith("/dev/") for l in out.splitlines()), "a simulator listed in an empty folder",
                   out, err)
        # A simulator on a link of the user's choosing is listed by that name.
        saved = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = runtime
        try:
            sim = Sim(BIN, tmp)
            try:
                status, out, err = run(["--list-ports"], env=env, timeout=20)
            finally:
                sim.stop()
        finally:
            if saved is None:
                del os.environ["XDG_RUNTIME_DIR"]
            else:
                os.environ["XDG_RUNTIME_DIR"] = saved
        expect(status == 0, f"--list-ports exit status {status}", out, err)
        expect(f"{sim.link}  simulated logger (tarvo-sim)" in out.splitlines(), "the linked simulator is not listed",
               out, err)
        # The announcement goes, and with it the folder it emptied.
        expect(not os.path.exists(os.path.join(runtime, "tarvo-sim")),
               "the simulator left its announcement or its folder behind")
        status, out, err = run(["--list-ports"], env=env, timeout=20)
        expect(sim.link not in out, "a stopped simulator is still listed", out, err)


# ---- terminal width and escape sequences ------------------------------------

def on_pty(cmd, columns, env=None, stdout_too=True, limit=120):
    """(exit status, everything the program wrote to a pty of `columns` columns):
    stderr always, stdout too unless stdout_too is false."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    try:
        proc = subprocess.Popen(cmd, stdout=slave if stdout_too else subprocess.DEVNULL, stderr=slave, env=env)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            elif proc.poll() is not None:
                break
        status = proc.wait(timeout=30)
    finally:
        os.close(master)
    return status, seen.decode(errors="replace").replace("\r\n", "\n")


def help_width():
    """--help fills the terminal's width (80 columns for a pipe) and never
    writes an escape sequence, for both programs that have one."""
    env = dict(os.environ, TERM="xterm")
    for program in ("sdcard-update", "tarvo-sim"):
        path = os.path.join(BIN, program)
        piped = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=20, env=env)
        expect(piped.returncode == 0, f"{program} --help: exit status {piped.returncode}", piped.stdout, piped.stderr)
        cases = [("a pipe", 80, piped.stdout)]
        for columns in (60, 132):
            status, text = on_pty([path, "--help"], columns, env)
            expect(status == 0, f"{program} --help on {columns} columns: exit status {status}", text)
            cases.append((f"a terminal of {columns} columns", columns, text))
        for where, columns, text in cases:
            long_lines = [l for l in text.splitlines() if len(l) > columns]
            expect(not long_lines, f"{program} --help on {where}: {len(long_lines)} lines over {columns}",
                   "\n".join(long_lines))
            expect("\x1b" not in text, f"{program} --help on {where} has escape sequences", text)
        # The text is the same at every width: filling moves words (and cuts a
        # path longer than a line), it loses none.
        words = ["".join(t.split()) for _, _, t in cases]
        expect(words[0] == words[1] == words[2], f"{program} --help says different things at different widths",
               cases[1][2], cases[2][2])
        # A wide terminal is used: the option lines are not kept at 80.
        expect(any(len(l) > 80 for l in cases[2][2].splitlines()), f"{program} --help ignores a wide terminal",
               cases[2][2])


def dumb_terminal():
    """TERM=dumb shows escape sequences as text: no progress bar, plain
    lines, the same outcome; a terminal that is not dumb gets the bar."""
    outcome = "Update SD CARD V9.99 succesfully completed."
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp)
        try:
            results = {term: on_pty([CLI, "-p", sim.link, "-f", SMALL], 80, cli_env(TERM=term))
                       for term in ("dumb", "xterm")}
        finally:
            sim.stop()
    status, text = results["dumb"]
    expect(status == 0, f"TERM=dumb: exit status {status}", text)
    expect("\x1b" not in text and "\r" not in text, "TERM=dumb: escape sequences or carriage returns", text)
    expect(text.rstrip("\n").endswith(outcome), "TERM=dumb: no outcome at the end", text)
    status, text = results["xterm"]
    expect(status == 0 and "\x1b[K" in text, "TERM=xterm: no progress bar", text)


SCENARIOS = {
    "usage_errors": usage_errors,
    "versions": versions,
    "output_levels": output_levels,
    "progress_bar": progress_bar,
    "json_image2": lambda: json_success("image2"),
    "json_file": lambda: json_success("file"),
    "info": info,
    "list_ports": list_ports,
    "help_width": help_width,
    "dumb_terminal": dumb_terminal,
}
SCENARIOS.update({f"json_fail_{name}": (lambda n=name: json_failure(n)) for name in JSON_FAILURES})
SCENARIOS.update({f"info_fail_{name}": (lambda n=name: info_failure(n)) for name in INFO_FAILURES})


def main():
    if SCENARIO == "--list":
        print(";".join(SCENARIOS))
        return
    SCENARIOS[SCENARIO]()
    print(f"{SCENARIO}: passed")


if __name__ == "__main__":
    main()
