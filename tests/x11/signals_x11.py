#!/usr/bin/env python3
"""Signals to the window program during a run, under a real X server with a
window manager, against the simulated logger on a paced line.

- A hang-up (the starting terminal closed, an SSH session dropped) and a
  write to a closed pipe change nothing: the run goes on to success.
- A termination request during a run ends it like a close answered Yes: no
  box, every window gone, exit status 50 (cancelled mid-write: the firmware is
  incomplete) within the bounded stop time, the port free for the next program.
- Ctrl-C while idle just ends the program, exit status 0.

    signals_x11.py --app sdcard_up_date --sim tarvo-sim --cli sdcard-update
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_x11 import APP_TITLE, PERCENT, Desktop, Failure, Program, check  # noqa: E402
from x11_session import XSession  # noqa: E402

DONE = "succesfully completed."


def wait_end(desktop, program, timeout, before=(), status=0):
    """The program must end by itself within `timeout` s, no box appearing.
    `before`: the windows already shown when the signal was sent (a box that
    was up before it is no answer to it)."""
    seen = set()
    deadline = time.monotonic() + timeout
    while program.app.poll() is None and time.monotonic() < deadline:
        seen.update(name for wid, name in desktop.clients(program.app.pid).items() if wid not in before)
        time.sleep(0.05)
    check(program.app.poll() is not None, f"still running {timeout} s after the signal; windows: {seen}")
    # The main window may be seen once more before it is unmapped; a box
    # (captioned with the program title) or "Confirm" must not.
    boxes = {name for name in seen if name in (APP_TITLE, "Confirm")}
    check(not boxes, f"windows after the signal: {boxes}")
    check(program.app.returncode == status, f"exit status {program.app.returncode}, wanted {status}")


def port_is_free(args, program, incomplete=False):
    """The logger answers the next program; one whose write was cut short is known as incomplete (50)."""
    info = subprocess.run([args.cli, "--info", "--port", program.port], env=program.env,
                          capture_output=True, text=True, timeout=60)
    said = "Up to date:  no, its firmware is incomplete" in info.stdout
    check(info.returncode == (50 if incomplete else 0) and said == incomplete,
          f"sdcard-update --info afterwards: {info.returncode} {info.stdout} {info.stderr}")


def hangup_during_run(args, desktop):
    # Twelve times a real line's speed: the run still lasts long enough to be
    # hung up on mid-write, and goes on to its end (about 80 s).
    program = Program(args, desktop.env, ["--baud", "115200"], True)
    try:
        desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        for sig in (signal.SIGHUP, signal.SIGPIPE, signal.SIGHUP):
            program.app.send_signal(sig)
            time.sleep(0.2)
        check(program.app.poll() is None, f"ended by a hang-up: status {program.app.returncode}")
        # A whole run at 115200 baud takes about 80 s, more on a busy machine.
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and program.app.poll() is None:
            if any(line.endswith(DONE) for line in program.report()):
                break
            time.sleep(0.1)
        check(program.app.poll() is None, f"ended by a hang-up: status {program.app.returncode}")
        check(any(line.endswith(DONE) for line in program.report()), f"no success: {program.report()[-5:]}")
        # Idle now (the success box is up): Ctrl-C just ends the program.
        _, shown = desktop.wait_for(program.app.pid, lambda name: name == APP_TITLE, 30, "as the success box")
        before = set(shown)
        program.app.send_signal(signal.SIGINT)
        wait_end(desktop, program, 10, before)
        port_is_free(args, program)
    finally:
        program.close()


def terminate_during_run(args, desktop):
    program = Program(args, desktop.env, ["--baud", "9600"], True)
    try:
        desktop.wait_for(program.app.pid, PERCENT.match, 30, "titled with a percentage")
        program.app.send_signal(signal.SIGTERM)
        # The worker stops within about 2.5 s; the program ends within 10 s whatever happens.
        # A run cut short mid-write by a signal: cancelled (20) over an incomplete firmware, so 50,
        # as the command line's.
        wait_end(desktop, program, 12, status=50)
        check(not any(line.endswith(DONE) for line in program.report()), "the run was not cancelled")
        port_is_free(args, program, incomplete=True)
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
        "hangup-during-run": lambda d: hangup_during_run(args, d),
        "terminate-during-run": lambda d: terminate_during_run(args, d),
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
