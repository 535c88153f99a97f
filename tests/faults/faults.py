#!/usr/bin/env python3
"""Fault matrix: sdcard-update against tarvo-sim with faults injected on the line.

Usage: faults.py BIN_DIR IMAGES_DIR FIXTURES_DIR ROW

Every row starts its own simulator, runs one update and checks that it ended
the way the tool's rules say: exit 0 with the simulator's flash equal to the
image, or one of the failure codes the row accepts, each with its report
lines. A hang is caught by the time limit (the run must end, however long the
faults make it). Afterwards the port must be free again: a second
sdcard-update --info on the same link identifies the logger. After an unplug
the simulator is gone, so the tool must have ended on its own with code 11.

The rows accept result codes. A run that failed after programming began left
the firmware incomplete: it ends with exit status 50 and keeps its code in the
history's end line, next to a begun line written before programming; the
--info that follows says incomplete too (50).

Every lost reply costs a 208 ms read plus a 100 ms pause and five losses in a
row restart the run, so high fault rates run on the short firmware file and
the full built-in images only see a few percent.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import Sim, fail, image_paths, only_run, records, run_cli  # noqa: E402

BIN, IMAGES, FIXTURES, ROW = sys.argv[1:5]
IMAGE1, IMAGE2 = image_paths(IMAGES)
SMALL = os.path.join(FIXTURES, "small_v9_99.txt")

# What the run was asked to write: the simulator's settings that choose the
# image, the tool's arguments, the file to compare the flash with and the
# success line.
TARGETS = {
    "small": ([], ["--file", SMALL], SMALL, "SD CARD V9.99"),
    "image1": (["--platform", "3", "--print", "3"], [], IMAGE1, "SD CARD V1.04"),
    "image2": ([], [], IMAGE2, "SD CARD V2.10"),
}

# The report lines that belong to each outcome.
OUTCOME_LINES = {
    0: [],
    11: [r"Aborted because error when reading/writing to serial port!"],
    30: [r"Repeat update because communication error!"],
    44: [r"Repeat because programming error!"],
}

# Simulator options and the stats counter that shows the fault was injected.
FAULT_COUNTERS = {
    "--drop": "fault_drop", "--corrupt": "fault_corrupt", "--truncate": "fault_truncate",
    "--late": "fault_late", "--commit-fail": "fault_commit_fail", "--verify-flip": "fault_verify_flip",
    "--busy-polls": "fault_busy_poll", "--end-fail": "fault_end_fail", "--out-of-order": "fault_out_of_order",
}

# Frames the tool sends for a clean update of the short file: 2 link resets,
# identification (13) and 3 records of 36 exchanges, begin/end (6), restart (2).
SMALL_FRAMES = 130

# name: (target, simulator faults, --max-restarts, accepted exit codes,
#        report lines required whatever the outcome (regular expressions),
#        time limit in seconds). Every fault the row turns on must have been
#        injected at least once (the simulator's stats say so).
ROWS = {
    # Reply faults at 20 % on the short file: every lost or damaged reply is
    # retried, so the run succeeds; a restart after five losses in a row is
    # allowed, and 30 only once the restarts ran out.
    "drop_20": ("small", ["--drop", "0.2"], 5, {0, 30}, [], 240),
    "corrupt_20": ("small", ["--corrupt", "0.2"], 5, {0, 30}, [], 240),
    "truncate_20": ("small", ["--truncate", "0.2"], 5, {0, 30}, [], 240),
    # A late reply lands after the read gave up; the next attempt's purge drops
    # it, or the retried frame meets the still-pending reply, which answers the
    # same frame: either way the record written is the record read back.
    "late_20": ("small", ["--late", "0.2"], 5, {0, 30}, [], 240),
    # Late replies over a range that reaches past the next attempt, while
    # programming errors restart the run at once: whatever arrives late, no
    # run may read it as another frame's reply (a wrong class, a wrong
    # controller answer).
    "late_range_restarts": ("small", ["--late", "0.2", "--late-ms", "250:700", "--verify-flip", "0.3"], 10,
                            {0, 30}, [], 420),
    # A device that answers a retried frame as well, behind the late reply
    # to the first try: the retry's own reply follows the one the tool read
    # and must not pass for the reply to the next frame.
    "late_answered_twice": ("small", ["--answer-while-busy", "--baud", "9600", "--late", "0.03",
                                      "--late-ms", "300:450"], 5, {0, 30}, [], 420),
    # Replies out of order, as an adapter's buffering can deliver them: the
    # reply to a command's first try is held back, the retry's own reply
    # overtakes it, and the held one follows in front of the next frame's
    # reply (565 ms after it was due at the latest). One row per command
    # kind; no run may take it for the next command's answer, so each ends
    # with the image written.
    **{f"out_of_order_{kind.replace('-', '_')}":
       ("small", ["--out-of-order", p, "--out-of-order-on", kind], 2, {0}, [], 240)
       for kind, p in [("identify", "1"), ("route", "1"), ("wake", "1"), ("request", "1"), ("commit", "1"),
                       ("fetch", "1"), ("word-write", "0.25"), ("word-read", "0.25")]},
    # The read-back during programming: the last word of the fifth try's
    # read-back is held back, every try differs (failure 44) and the run is
    # started again at once. The held reply follows behind the retry and the
    # new run's two link resets, in front of the reply to its identification:
    # the new run must still identify the logger as it is, and end with 44
    # again once its restarts are used up, never with a wrong class (40).
    "out_of_order_readback_44": ("small", ["--verify-flip", "1", "--out-of-order", "1",
                                           "--out-of-order-on", "word-read:16", "--out-of-order-frames", "3"],
                                 1, {44}, [r"Repeat because programming error!",
                                           r"Aborted because programming error at line 0 !"], 240),
    # The same with the fifth poll after a commit: the device answers busy
    # to every poll (a poll's retry is a poll too, hence 10), and the held
    # reply to the last one crosses into the new run as well.
    "out_of_order_poll_44": ("small", ["--busy-polls", "10", "--out-of-order", "1", "--out-of-order-on", "fetch",
                                       "--out-of-order-frames", "3"], 1, {44},
                             [r"Repeat because programming error!",
                              r"Wrong answer from SD controller \[RX 302\] !"], 240),
    "mixed_20": ("small", ["--drop", "0.05", "--corrupt", "0.05", "--truncate", "0.05",
                           "--late", "0.05"], 5, {0, 30}, [], 240),
    # Full images at a few percent: success only.
    "image2_lossy": ("image2", ["--drop", "0.01", "--corrupt", "0.01", "--truncate", "0.005",
                                "--late", "0.005"], 3, {0}, [], 420),
    "image1_controller": ("image1", ["--busy-polls", "2", "--commit-fail", "0.02",
                                     "--verify-flip", "0.02", "--corrupt", "0.01"], 3, {0}, [], 420),
    # Busy polls: four busy answers still leave the fifth poll; five exhaust
    # every try of the first record (RX 302), failure 44 restarts the run and
    # the restarts run out.
    "busy_4": ("small", ["--busy-polls", "4"], 0, {0}, [], 120),
    "busy_5": ("small", ["--busy-polls", "5"], 1, {44},
               [r"Wrong answer from SD controller \[RX 302\] !"], 120),
    # Commit failures: at 40 % a record is retried (TX 305) and the run
    # succeeds; when every commit fails the record's tries run out.
    "commit_fail_40": ("small", ["--commit-fail", "0.4"], 3, {0},
                       [r"Wrong answer from SD controller \[TX 305\] !"], 120),
    "commit_fail_all": ("small", ["--commit-fail", "1"], 1, {44},
                        [r"Wrong answer from SD controller \[TX 305\] !"], 120),
    # Verify flips: the record read back differs, the line is written again.
    "verify_flip_40": ("small", ["--verify-flip", "0.4"], 3, {0},
                       [r"Aborted because programming error at line \d+ !"], 120),
    # End request: two failures are waited out (TX 401 twice); five end the
    # run with 44, and the new run's end request is answered.
    "end_fail_2": ("small", ["--end-fail", "2"], 0, {0},
                   [r"Wrong answer from SD controller \[TX 401\] !"], 120),
    "end_fail_5": ("small", ["--end-fail", "5"], 2, {0},
                   [r"Wrong answer from SD controller \[TX 401\] !",
                    r"Repeat because programming error!"], 180),
    # Unplug: the simulator closes the pty and exits; the tool must notice the
    # hang-up at its next port operation and end with 11, not retry forever.
    "unplug_identify": ("small", ["--unplug-after", "3"], 10, {11}, [], 60),
    "unplug_programming": ("small", ["--unplug-after", "60"], 10, {11}, [], 60),
    "unplug_image2_programming": ("image2", ["--unplug-after", "5000"], 10, {11}, [], 120),
    "unplug_last_frame": ("small", ["--unplug-after", str(SMALL_FRAMES)], 10, {11}, [], 60),
}

# Rows whose failure comes before programming (False) or after it began (True):
# the latter end with exit status 50. Other rows may fail either way; there a
# run that never had a begin-programming request accepted is never incomplete.
ENDS_INCOMPLETE = {
    "out_of_order_readback_44": True, "out_of_order_poll_44": True, "busy_5": True, "commit_fail_all": True,
    "unplug_identify": False, "unplug_programming": True, "unplug_image2_programming": True,
    "unplug_last_frame": True,
}


def result_code(status, texts, err):
    """The run's result code, from its end line in the history (the only run of this process):
    exit status 50 exactly when it left the firmware incomplete, and then a begun line of the
    run comes before its end; any other exit status is the code itself."""
    run, began = only_run()
    incomplete = status == 50
    if (run["exitStatus"] != status or run["firmwareIncomplete"] is not incomplete
            or run["success"] is not (status == 0)):
        fail(f"exit status {status}, history: exitStatus {run['exitStatus']}, firmwareIncomplete "
             f"{run['firmwareIncomplete']}, success {run['success']}", texts, err)
    if not incomplete and run["resultCode"] != status:
        fail(f"exit status {status}, resultCode {run['resultCode']}", texts, err)
    if incomplete and (run["resultCode"] in (0, 50) or not began):
        fail(f"incomplete with resultCode {run['resultCode']}, begun line: {began}", texts, err)
    return run["resultCode"]


def main():
    target, faults, restarts, accepted, required, limit = ROWS[ROW]
    sim_args, cli_args, image, title = TARGETS[target]
    unplug = "--unplug-after" in faults
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(BIN, tmp, *sim_args, *faults)
        try:
            status, texts, err = run_cli(
                BIN, ["--port", sim.link, "--max-restarts", str(restarts), *cli_args], limit)
            wrong = [t for t in texts if t.startswith("Class ") and not t.startswith("Class 26117 ")]
            if wrong:
                fail(f"a run read another frame's reply as the identification: {wrong[0]!r}", texts, err)
            code = result_code(status, texts, err)
            if code not in accepted:
                fail(f"result code {code} (exit status {status}), expected one of {sorted(accepted)}", texts, err)
            for want in OUTCOME_LINES[code] + required:
                if not any(re.fullmatch(want, t) for t in texts):
                    fail(f"no report line matches {want!r}", texts, err)
            if status == 0:
                if texts[-1] != f"Update {title} succesfully completed.":
                    fail("the last report line is not the success line", texts, err)
                if records(sim.flash, flash=True) != records(image):
                    fail("the simulator's flash differs from the image", texts, err)
            if unplug:
                try:
                    sim.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    fail("the simulator did not exit after the unplug")
            else:
                # The port was released: a second session opens it and
                # identifies the logger (faults still on, so restarts allowed).
                # A reply the run left on its way must not reach it either.
                again, texts2, err2 = run_cli(
                    BIN, ["--info", "--port", sim.link, "--max-restarts", "10"], 120)
                wrong = [t for t in texts2 if t.startswith("Class ") and not t.startswith("Class 26117 ")]
                if wrong:
                    fail(f"--info read the run's late reply as the identification: {wrong[0]!r}", texts2, err2)
                if again != (50 if status == 50 else 0):
                    fail(f"--info after the run (exit status {status}): exit status {again}", texts2, err2)
        finally:
            if sim.proc.poll() is None:
                sim.stop()
        counters = sim.counters()
        if ROW in ENDS_INCOMPLETE and (status == 50) is not ENDS_INCOMPLETE[ROW]:
            fail(f"exit status {status}: the run should {'' if ENDS_INCOMPLETE[ROW] else 'not '}"
                 "have left the firmware incomplete")
        if status == 50 and int(counters.get("programming_begun", "0")) == 0:
            fail("incomplete, but no begin-programming request was accepted")
        for option, counter in FAULT_COUNTERS.items():
            if option in faults and int(counters.get(counter, "0")) == 0:
                fail(f"{option} was given but the simulator injected no such fault")
    print(f"{ROW}: passed (exit status {status}, result code {code})")


if __name__ == "__main__":
    main()
