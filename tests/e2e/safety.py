#!/usr/bin/env python3
"""Nothing incidental stops a write that has begun, and nothing is written
that could not be written whole: sdcard-update against tarvo-sim with closed
outputs, signals and hostile firmware files.

Usage: safety.py BIN_DIR IMAGES_DIR FIXTURES_DIR SCENARIO
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import STAMP, Sim, cli_env, fail, only_run, records  # noqa: E402

BIN, IMAGES, FIXTURES, SCENARIO = sys.argv[1:5]
CLI = os.path.join(BIN, "sdcard-update")
SMALL = os.path.join(FIXTURES, "small_v9_99.txt")
INCOMPLETE = "The SD controller now holds an incomplete firmware"
LIMIT = 240


def expect(cond, message, detail=""):
    if not cond:
        fail(message + ("\n" + detail if detail else ""))


def start_cli(port, *args, env=None, **popen):
    return subprocess.Popen([CLI, "--port", port, *args], env=env or cli_env(), **popen)


def check_incomplete(status, code, err):
    """A run that failed with `code` after programming began: exit status 50, the code kept in
    its end line, after the line written before programming."""
    run, began = only_run()
    expect(status == 50, f"exit status {status}, expected 50", err)
    expect(run["resultCode"] == code and run["exitStatus"] == 50 and run["firmwareIncomplete"] is True
           and run["success"] is False and began,
           f"history: resultCode {run['resultCode']} (expected {code}), exitStatus {run['exitStatus']}, "
           f"firmwareIncomplete {run['firmwareIncomplete']}, begun line {began}", err)
    expect(INCOMPLETE in err, "no incomplete-firmware message", err)


def finish(proc, limit=LIMIT):
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        fail(f"sdcard-update did not end within {limit} s")


def check_written(sim, status, err=""):
    """The run went on to its end: exit 0 and the flash holds the file."""
    sim.stop()
    expect(status == 0, f"exit status {status}, expected 0", err)
    expect(records(sim.flash, flash=True) == records(SMALL), "the flash differs from the file")
    counters = sim.counters()
    # Report lines written into the serial line would arrive as broken frames.
    expect(counters.get("partials_dropped") == "0" and counters.get("unanswered") == "0",
           f"the simulator received bytes that were no frames: {counters}")


def pipe_closed():
    """| head -1: the reader goes away after the first report line."""
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, "--baud", "9600")
        proc = start_cli(sim.link, "--file", SMALL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = proc.stdout.readline()
        expect(STAMP.match(first.decode()) is not None, f"no report line first: {first!r}")
        proc.stdout.close()
        status = finish(proc)
        err = proc.stderr.read().decode()
        check_written(sim, status, err)
        expect("succesfully completed" in err, "no outcome on stderr", err)


def closed_descriptors():
    """>&- (and <&- 2>&-): the port must not take descriptor 0, 1 or 2."""
    for redirect in (">&-", "<&- >&- 2>&-"):
        with tempfile.TemporaryDirectory() as tmp:
            sim = Sim(BIN, tmp)
            proc = subprocess.Popen(["sh", "-c", f'exec "$0" "$@" {redirect}', CLI, "--port", sim.link,
                                     "--file", SMALL], stderr=subprocess.PIPE if "2>" not in redirect else None,
                                     env=cli_env())
            status = finish(proc)
            err = proc.stderr.read().decode() if proc.stderr else ""
            check_written(sim, status, err)


def signal_during_write(sig, code_expected):
    with tempfile.TemporaryDirectory() as tmp:
        # 9600 baud and a slow device: the programming is under way after about 4 s.
        sim = Sim(BIN, tmp, "--baud", "9600", "--latency-ms", "5")
        proc = start_cli(sim.link, "--file", SMALL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        while True:
            line = proc.stdout.readline()
            if not line:
                break
            lines.append(STAMP.sub("", line.rstrip("\n")))
            if lines[-1].startswith("Update SD CARD"):
                break
        time.sleep(1.0)  # a few records into the programming
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=LIMIT)
        lines += [STAMP.sub("", l) for l in out.splitlines()]
        if code_expected == 0:
            check_written(sim, proc.returncode, err)
            return
        sim.stop()
        # A cancel after the begin request leaves the firmware incomplete.
        check_incomplete(proc.returncode, code_expected, "\n".join(lines) + "\n" + err)
        expect("Process cancelled!" in lines, "no cancel line", "\n".join(lines))


def record(rtype, address, data):
    raw = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    return ":" + (raw + bytes([-sum(raw) & 0xFF])).hex().upper()


def hostile_files():
    """Each is refused with exit 2 and a reason, quickly, before any frame is sent."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(SMALL) as f:
            text = f.read().splitlines()
        header = [l for l in text if "=" in l]
        hexes = [l for l in text if "=" not in l]

        def write(name, lines):
            path = os.path.join(tmp, name)
            with open(path, "w", newline="") as f:
                f.write("\r\n".join(lines) + "\r\n")
            return path

        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        big = os.path.join(tmp, "big.hex")
        with open(big, "wb") as f:
            f.truncate(2 * 1024 * 1024)
        cases = [
            ("/dev/zero", "not a regular file"),
            (fifo, "not a regular file"),
            (tmp, "folder"),
            (big, "more than any firmware file"),
            (write("short.hex", header + [":10500000000102030405060708090A0B0C0D0E0F28"] + hexes),
             "data record of 16 bytes"),
            (write("moved.hex", header + [":020000040001F9"] + hexes), "extended address"),
            (write("empty.hex", header + [":00000001FF"]), "nothing to program"),
            # These two failed mid-write (44, half-programmed) or were passed over ("completed").
            (write("past64k.hex", header + hexes[:-1] + [record(0, 0xFFF0, bytes(64))] + hexes[-1:]),
             "data record at 0xFFF0 passes the end of the 64 KiB address space"),
            (write("type07.hex", header + [record(7, 0x4400, bytes(64))] + hexes), "record type 07"),
            # These two wrote 256 of 257 records, or both of two records at one address, with success.
            (write("equals_in_data.hex", header + [hexes[0], hexes[1][:20] + "=" + hexes[1][21:]] + hexes[2:]),
             f'line {len(header) + 2} of the file ("{hexes[1][:20]}='),
            (write("overlap.hex", header + hexes[:1] + [record(0, 0x4420, bytes(64))] + hexes[1:]),
             "a data record at 0x4420 overlaps the one of line 0 at 0x4400"),
        ]
        sim = Sim(BIN, tmp)
        try:
            for path, says in cases:
                started = time.monotonic()
                proc = subprocess.run([CLI, "--port", sim.link, "--file", path], capture_output=True,
                                      text=True, timeout=30, env=cli_env())
                took = time.monotonic() - started
                expect(proc.returncode == 2, f"{path}: exit status {proc.returncode}, expected 2", proc.stderr)
                expect(says in proc.stderr, f"{path}: stderr does not say {says!r}", proc.stderr)
                expect(took < 10, f"{path}: took {took:.1f} s")
        finally:
            sim.stop()
        expect(sim.counters().get("frames_received") == "0", f"frames were sent: {sim.counters()}")


def incomplete_after_restarts():
    """44, a restart, 44 again: the session ends over a half-written controller and says so."""
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, "--verify-flip", "1")
        proc = start_cli(sim.link, "--file", SMALL, "--max-restarts", "1", stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
        out, err = proc.communicate(timeout=LIMIT)
        sim.stop()
        check_incomplete(proc.returncode, 44, err)
    # And a session that fails before any begin request says nothing of the kind. Another
    # logger, with a history of its own: its pseudo-terminal may be the first one's again.
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, "--class", "26114")
        proc = start_cli(sim.link, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=cli_env(XDG_STATE_HOME=tmp))
        out, err = proc.communicate(timeout=LIMIT)
        sim.stop()
        expect(proc.returncode == 40 and INCOMPLETE not in err, f"exit {proc.returncode}", err)
        run, began = only_run(tmp)
        expect(run["resultCode"] == 40 and run["firmwareIncomplete"] is False and not began,
               f"history: {run}", err)


def images_control_chars():
    """Header text from a file reaches the terminal with its control characters shown."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(SMALL, newline="") as f:
            lines = f.read().splitlines()
        lines = ["date=\x1b]0;owned\x07\x1b[2J17.12.2026" if l.startswith("date=") else l for l in lines]
        path = os.path.join(tmp, "escapes.hex")
        with open(path, "w", newline="") as f:
            f.write("\n".join(lines) + "\n")
        proc = subprocess.run([CLI, "--images", "--file", path], capture_output=True, timeout=30)
        expect(proc.returncode == 0, f"exit status {proc.returncode}", proc.stderr.decode(errors="replace"))
        expect(b"\x1b" not in proc.stdout and b"\x07" not in proc.stdout, f"raw control bytes: {proc.stdout!r}")
        expect(b"\\x1B]0;owned\\x07\\x1B[2J17.12.2026" in proc.stdout, f"not shown: {proc.stdout!r}")
        # A value that is no number is named in the error with its NUL shown, not cut off.
        lines2 = ["class=26\x00122" if l.startswith("class=") else l for l in lines]
        with open(path, "w", newline="") as f:
            f.write("\n".join(lines2) + "\n")
        proc = subprocess.run([CLI, "--images", "--file", path], capture_output=True, timeout=30)
        expect(proc.returncode == 2, f"exit status {proc.returncode}")
        expect(b"'26\\x00122' is not a valid integer value" in proc.stderr, f"message: {proc.stderr!r}")


def someones_terminal():
    """-p /dev/pts/N of a terminal a shell runs in (not this program's own): refused before it is
    opened, and not a byte reaches that screen."""
    import fcntl
    import select
    import termios
    master, slave = os.openpty()
    name = os.ttyname(slave)
    before = termios.tcgetattr(slave)
    # The shell of a terminal window: a session of its own with the pty as its controlling terminal.
    shell = subprocess.Popen(["sleep", "60"], stdin=slave, stdout=slave, stderr=slave,
                             preexec_fn=lambda: (os.setsid(), fcntl.ioctl(0, termios.TIOCSCTTY, 0)))
    try:
        with tempfile.TemporaryDirectory() as tmp:
            env = cli_env(XDG_RUNTIME_DIR=tmp, XDG_CONFIG_HOME=tmp, HOME=tmp)
            proc = subprocess.run([CLI, "-p", name, "--file", SMALL], capture_output=True, text=True, env=env,
                                  stdin=subprocess.DEVNULL, timeout=60)
        expect(proc.returncode == 10, f"exit status {proc.returncode}, expected 10", proc.stderr)
        expect(f"{name}: a terminal in use (the controlling terminal of pid {shell.pid} sleep)" in proc.stderr,
               "no line naming the terminal's session", proc.stderr)
        readable, _, _ = select.select([master], [], [], 0.5)
        expect(not readable, f"bytes reached the terminal: {os.read(master, 256) if readable else b''!r}")
        expect(termios.tcgetattr(slave) == before, "the terminal's settings changed")
    finally:
        shell.kill()
        shell.wait()
        os.close(master)
        os.close(slave)


SCENARIOS = {
    "someones_terminal": someones_terminal,
    "images_control_chars": images_control_chars,
    "pipe_closed": pipe_closed,
    "closed_descriptors": closed_descriptors,
    "sighup": lambda: signal_during_write(signal.SIGHUP, 0),
    "sigterm": lambda: signal_during_write(signal.SIGTERM, 20),
    "sigint": lambda: signal_during_write(signal.SIGINT, 20),
    "hostile_files": hostile_files,
    "incomplete_after_restarts": incomplete_after_restarts,
}


if __name__ == "__main__":
    SCENARIOS[SCENARIO]()
    print(f"{SCENARIO}: passed")
