#!/usr/bin/env python3
"""A port that fails mid-write keeps its cause: the failed operation and the
system's reason reach portError in --json and in the history, while the
specified outcome text and the result code stay as they are (a write that
broke off leaves the firmware incomplete: exit status 50, result code 11). The real
command line against tarvo-sim, which closes its pty after N frames.

Usage: port_fault.py BIN_DIR SCENARIO
"""
import json
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import Sim, fail, history_entries, run_program, runs_of_history  # noqa: E402

BIN, SCENARIO = sys.argv[1:3]
CLI = os.path.join(BIN, "sdcard-update")
OUTCOME = "Aborted because error when reading/writing to serial port!"
# "read: Input/output error": an operation of the port, a colon, the system's words.
CAUSE = re.compile(r"^(read|write|poll|tcflush|tcgetattr): \S.*$")

# name: (frames before the simulator closes its end (identification takes about 15),
#        whether programming had begun)
CASES = {"unplug_identifying": (6, False), "unplug_mid_write": (40, True)}


def unplug(frames, incomplete):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(tmp, "run"), XDG_STATE_HOME=os.path.join(tmp, "state"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), HOME=tmp)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        history = os.path.join(tmp, "history.jsonl")
        sim = Sim(BIN, tmp, "--unplug-after", str(frames))
        try:
            status, out, err = run_program([CLI, "--json", "-p", sim.link, "--history-file", history], env, 120)
        finally:
            sim.stop()
        want = 50 if incomplete else 11
        if status != want:
            fail(f"exit status {status}, expected {want}", out.splitlines(), err)
        result = json.loads(out)
        if result["resultText"] != OUTCOME:
            fail(f"resultText {result['resultText']!r}", None, err)
        if (result["resultCode"], result["exitStatus"], result["firmwareIncomplete"]) != (11, want, incomplete):
            fail(f"resultCode {result['resultCode']}, exitStatus {result['exitStatus']}, "
                 f"firmwareIncomplete {result['firmwareIncomplete']}", None, err)
        cause = result["portError"]
        if not isinstance(cause, str) or not CAUSE.match(cause):
            fail(f"portError {cause!r} names no port operation and reason", None, err)
        entries, begun = runs_of_history(history_entries(history))
        if entries != [result] or begun != ({result["runId"]} if incomplete else set()):
            fail(f"history: {entries}, begun lines of {begun}")


def main():
    unplug(*CASES[SCENARIO])
    print(f"ok    {SCENARIO}")


if __name__ == "__main__":
    main()
