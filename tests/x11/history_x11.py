#!/usr/bin/env python3
"""Every session of the window program ends up in the history once, however
it ends, with the fields and codes of the command line's entries: the real
program under Xvfb + openbox against the simulated logger.

    history_x11.py --app sdcard_up_date --sim tarvo-sim --cli sdcard-update [case ...]

Cases (one body, a table of how the session ends): a termination request
mid-write, a close answered Yes mid-write, Cancel mid-write, success.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import history_entries, runs_of_history  # noqa: E402
from window_x11 import ADVICE, PERCENT, YES, Desktop, Failure, Program, check  # noqa: E402
from x11_session import XSession  # noqa: E402

DONE = "succesfully completed."
CANCELLED = "Process cancelled!"
# The Cancel button's centre in the main window at 96 dpi: the panel's
# (256, 102) below a menu bar of 17 to 49 pixels.
CANCEL_AT = ("256", "127")


def end_by_sigterm(desktop, program, main):
    program.app.send_signal(signal.SIGTERM)


def end_by_close(desktop, program, main):
    desktop.press(main, "alt+F4")
    confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
    desktop.press(confirm, YES)


def end_by_cancel(desktop, program, main):
    desktop.run("xdotool", "windowactivate", "--sync", str(int(main, 16)))
    desktop.run("xdotool", "mousemove", "--window", str(int(main, 16)), *CANCEL_AT, "click", "1")
    # Mid-write Cancel asks first; No is the default.
    confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
    desktop.press(confirm, YES)
    program.wait_line(CANCELLED, 15)
    # Idle again (the box is up): Ctrl-C just ends the program.
    program.app.send_signal(signal.SIGINT)


def end_after_success(desktop, program, main):
    program.wait_line_ending(DONE, 120)
    program.app.send_signal(signal.SIGINT)


# name, simulator line, wait for the title's percentage, how it ends, result code, incomplete firmware,
# the advice on standard error (the windows are gone then; a cancel shows it in its box), the
# program's exit status (that of the run its end cut short, as the command line's: 50 over an
# incomplete firmware; 0 when idle)
CASES = {
    "sigterm-mid-write": (["--baud", "38400"], True, end_by_sigterm, 20, True, True, 50),
    "confirmed-close-mid-write": (["--baud", "38400"], True, end_by_close, 20, True, True, 50),
    "cancel-mid-write": (["--baud", "38400"], True, end_by_cancel, 20, True, False, 0),
    "success": (["--baud", "0"], False, end_after_success, 0, False, False, 0),
}


class HistoryProgram(Program):
    """The program with a private home folder besides its private state folder."""

    def __init__(self, args, env, sim_args):
        super().__init__(args, env_with_home(env), sim_args, True)

    def wait_line_ending(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(line.endswith(text) for line in self.report()):
                return
            time.sleep(0.05)
        raise Failure(f"no report line ending {text!r} within {timeout} s: {self.report()[-5:]}")


def env_with_home(env):
    out = dict(env)
    out["HOME"] = tempfile.mkdtemp(prefix="history-x11-home-")
    return out


def cli_fields(args, env):
    """The field names of the command line's entry (a port that does not open)."""
    run = subprocess.run([args.cli, "--json", "--no-history", "--port", "/nonexistent/tty"], env=env,
                         capture_output=True, text=True, timeout=60)
    return set(json.loads(run.stdout))


def run_case(args, desktop, name):
    sim_args, mid_write, end, code, incomplete, on_stderr, status = CASES[name]
    program = HistoryProgram(args, desktop.env, sim_args)
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: True, 15, "of the program")
        if mid_write:
            main, _ = desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        end(desktop, program, main)
        deadline = time.monotonic() + 15
        while program.app.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        check(program.app.poll() is not None, "the program did not end")
        check(program.app.returncode == status, f"exit status {program.app.returncode}, wanted {status}")
        check(os.path.exists(program.history), "no history written")
        # One end line; the session programmed, so its begun line came before.
        ended, begun = runs_of_history(history_entries(program.history))
        check(len(ended) == 1, f"{len(ended)} runs in the history: {ended}")
        entry = ended[0]
        check(begun == {entry["runId"]}, f"begun lines of {begun}, not of the run {entry['runId']}")
        wanted = cli_fields(args, program.env)
        check(set(entry) == wanted, f"fields differ from the command line's: {set(entry) ^ wanted}")
        want_exit = 50 if incomplete else code
        check(entry["resultCode"] == code and entry["exitStatus"] == want_exit,
              f"resultCode {entry['resultCode']}, exitStatus {entry['exitStatus']}, wanted {code}, {want_exit}")
        check(entry["firmwareIncomplete"] == incomplete, f"firmwareIncomplete {entry['firmwareIncomplete']}")
        check((ADVICE in program.errors()) == on_stderr, f"standard error: {program.errors()!r}")
        check(entry["port"] == program.port, f"port {entry['port']!r}, not {program.port!r}")
        check(entry["success"] == (code == 0), f"success {entry['success']}")
        check(entry["logger"] is not None and entry["controller"] is not None, f"logger not identified: {entry}")
    finally:
        program.close()
        shutil.rmtree(program.env["HOME"], ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    failed = 0
    for name in args.cases or CASES:
        start = time.monotonic()
        with XSession() as session:
            try:
                run_case(args, Desktop(session.env()), name)
                print(f"ok    {name} ({time.monotonic() - start:.1f} s)")
            except Failure as e:
                failed += 1
                print(f"FAIL  {name}: {e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
