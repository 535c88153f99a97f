#!/usr/bin/env python3
"""End-to-end runs of sdcard-update against tarvo-sim over a real pseudo-terminal.

Usage: e2e.py BIN_DIR IMAGES_DIR FIXTURES_DIR SCENARIO
Each scenario starts its own simulator, runs the command line, and checks the
exit status, the report lines and, on success, the simulator's flash.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import Sim, fail, image_paths, only_run, records  # noqa: E402
import simtools  # noqa: E402

BIN, IMAGES, FIXTURES, SCENARIO = sys.argv[1:5]
IMAGE1, IMAGE2 = image_paths(IMAGES)


def run_cli(*args, timeout=240, interrupt_after=None):
    return simtools.run_cli(BIN, args, timeout, interrupt_after)


def expect(cond, message, texts=None, err=None):
    if not cond:
        fail(message, texts, err)


def success(sim_args, cli_args, image, title):
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, *sim_args)
        try:
            status, texts, err = run_cli("--port", sim.link, *cli_args)
        finally:
            sim.stop()
        expect(status == 0, f"exit status {status}, expected 0", texts, err)
        expect(texts[0] == f'Start at serial port "{sim.link}"', "first line is not the start line", texts)
        expect(texts[-1] == f"Update {title} succesfully completed.", "no success line", texts)
        expect(f"Update {title} succesfully completed." in err, "no outcome on stderr", texts, err)
        expect(records(sim.flash, flash=True) == records(image), "flash differs from the image")


def failure(sim_args, cli_args, code, lines_expected, port=None, incomplete=False, **kw):
    """A run that fails with result `code`; one that failed after programming began leaves the
    firmware incomplete and ends with exit status 50, its code kept in the history's end line,
    after the begun line written before programming."""
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, *sim_args)
        try:
            status, texts, err = run_cli("--port", port or sim.link, *cli_args, **kw)
        finally:
            sim.stop()
        status_expected = 50 if incomplete else code
        expect(status == status_expected, f"exit status {status}, expected {status_expected}", texts, err)
        for want in lines_expected:
            expect(want in texts, f"missing report line {want!r}", texts, err)
        run, began = only_run()
        expect(run["resultCode"] == code and run["exitStatus"] == status_expected and run["success"] is False
               and run["firmwareIncomplete"] is incomplete,
               f"history: resultCode {run['resultCode']}, exitStatus {run['exitStatus']}, "
               f"firmwareIncomplete {run['firmwareIncomplete']}; expected {code}, {status_expected}, {incomplete}",
               texts, err)
        expect(began == incomplete, f"begun line: {began}", texts, err)
        return texts, err


def file_fixture(name):
    return os.path.join(FIXTURES, name)


def check_port(kind):
    with tempfile.TemporaryDirectory() as tmp:
        holder = None
        master = None
        sim = None
        if kind == "sim":
            # The simulator holds its own pty open to keep it alive; that is no obstacle.
            sim = Sim(BIN, tmp)
            path, want_status, want = sim.link, 0, "served by"
        elif kind == "missing":
            path, want_status, want = os.path.join(tmp, "ttyUSB9"), 10, "does not exist"
        elif kind == "file":
            path = os.path.join(tmp, "plain")
            open(path, "w").close()
            want_status, want = 10, "not a character device"
        else:
            master, slave = os.openpty()
            path = os.ttyname(slave)
            os.close(slave)
            want_status, want = 0, "[problem]"
            if kind == "held":
                holder = subprocess.Popen(["sleep", "60"], stdin=open(path, "rb"))
                want_status, want = 10, "sleep"
        try:
            proc = subprocess.run([os.path.join(BIN, "sdcard-update"), "--check-port", path],
                                  capture_output=True, text=True, timeout=30)
        finally:
            if holder:
                holder.kill()
                holder.wait()
            if master is not None:
                os.close(master)
            if sim:
                sim.stop()
        out = proc.stdout
        expect(proc.returncode == want_status, f"--check-port exit {proc.returncode}, expected {want_status}:\n{out}")
        if kind == "free":
            expect(want not in out, f"a free pty reported a problem:\n{out}")
        elif kind == "sim":
            expect(want in out and "[problem]" not in out, f"a simulator's port reported a problem:\n{out}")
        else:
            expect(want in out, f"--check-port does not say {want!r}:\n{out}")
            expect("fix:" in out, f"--check-port gives no fix:\n{out}")


SCENARIOS = {
    "check_port_missing": lambda: check_port("missing"),
    "check_port_file": lambda: check_port("file"),
    "check_port_held": lambda: check_port("held"),
    "check_port_free": lambda: check_port("free"),
    "check_port_sim": lambda: check_port("sim"),
    "image2": lambda: success([], [], IMAGE2, "SD CARD V2.10"),
    "image1": lambda: success(["--platform", "3", "--print", "3"], [], IMAGE1, "SD CARD V1.04"),
    "file": lambda: success([], ["--file", file_fixture("small_v9_99.txt")],
                            file_fixture("small_v9_99.txt"), "SD CARD V9.99"),
    # Every lost reply costs a 208 ms read and a 100 ms pause, so a lossy line is
    # shown on a short file; the full images under faults run in the fault matrix.
    "faulty_line": lambda: success(["--drop", "0.1", "--corrupt", "0.1"],
                                   ["--file", file_fixture("small_v9_99.txt")],
                                   file_fixture("small_v9_99.txt"), "SD CARD V9.99"),
    "no_port": lambda: failure([], [], 10, ['Aborted because serial port "/nonexistent/ttyX" is not ready!'],
                               port="/nonexistent/ttyX"),
    # Unplugged after programming began: incomplete, whatever the failure (11).
    "unplug": lambda: failure(["--unplug-after", "60"], [], 11,
                              ["Aborted because error when reading/writing to serial port!"], incomplete=True),
    # Cancelled mid-write (identifying takes about 3 s at 9600 baud, writing minutes): incomplete.
    "cancel": lambda: failure(["--baud", "9600"], [], 20, ["Process cancelled!"], interrupt_after=8,
                              incomplete=True),
    "silence": lambda: failure(["--drop", "1"], ["--max-restarts", "1"], 30,
                               ["Repeat update because communication error!"]),
    "unknown_class": lambda: failure(["--class", "26114"], [], 40,
                                     ["Class 26114 [TARVO-K3]",
                                      "Aborted because no update is available for this TARVO!"]),
    "not_ready": lambda: failure(["--not-ready"], [], 41, ["Aborted because the TARVO is not ready!"]),
    "no_image": lambda: failure(["--platform", "5"], [], 47,
                                ["Check SD CARD V1.04 BL2.0",
                                 "There is no update available or the TARVO has another update ID!"]),
    "bad_magic": lambda: failure(["--bad-magic"], [], 48,
                                 ["Wrong answer from SD controller [RX 100] !",
                                  "Aborted because wrong answer from SD controller!"]),
    "verify": lambda: failure(["--verify-flip", "1"], ["--max-restarts", "1"], 44,
                              ["Aborted because programming error at line 0 !",
                               "Repeat because programming error!"], incomplete=True),
    "conversion": lambda: failure([], ["--file", file_fixture("bad_line.txt")], 43,
                                  ["Aborted because conversion error at line  1 !"]),
}


def main():
    SCENARIOS[SCENARIO]()
    print(f"{SCENARIO}: passed")


if __name__ == "__main__":
    main()
