#!/usr/bin/env python3
"""The long interruption sweep: every way of breaking an update off (unplug, power loss, SIGINT,
SIGTERM, SIGKILL, SIGUSR1) at every step, each followed by every kind of run (plain update,
--skip-current, --info, a station), for several seeds, plus the logger swapped on its link.
tests/faults/interruptions.py holds the sequences and the oracle; the CTest rows run one seed
with one follow-up per step.

Usage: interruption_sweep.py [--bin build/bin] [--seeds 1-5 | 1,4,9] [--cuts unplug,...]
                             [--follow-ups all|update,...] [--jobs 3]

Prints one line per sequence, then every failure with the command line that replays it, and
"N passed, N failed" with the time taken.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "faults"))
import interruptions  # noqa: E402


def seed_list(text):
    seeds = []
    for part in text.split(","):
        if "-" in part:
            first, last = part.split("-", 1)
            seeds += list(range(int(first), int(last) + 1))
        elif part:
            seeds.append(int(part))
    return seeds


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    p.add_argument("--seeds", default="1-3", help="a list or ranges: 1-5 or 1,4,9")
    p.add_argument("--cuts", default=",".join(interruptions.CUTS + ("device_change", "device_change_unplug")))
    p.add_argument("--follow-ups", default="all")
    p.add_argument("--jobs", type=int, default=3)
    o = p.parse_args()
    fixtures = os.path.join(HERE, "..", "tests", "e2e", "fixtures")
    started = time.monotonic()
    failures, total = [], 0
    for seed in seed_list(o.seeds):
        a = interruptions.arguments([o.bin, fixtures, "unplug", "--seed", str(seed), "--follow-ups", o.follow_ups,
                                     "--jobs", str(o.jobs)])
        frames = interruptions.step_frames(a)
        for cut in o.cuts.split(","):
            if cut.startswith("device_change"):
                total += 1
                try:
                    interruptions.device_change(a, seed, cut.endswith("unplug"))
                    print(f"ok   {cut} (seed {seed})", flush=True)
                except interruptions.SweepFailure as e:
                    print(f"FAIL {cut} (seed {seed})", flush=True)
                    failures.append(str(e))
                continue
            f, n = interruptions.sweep(a, cut, seed, a.steps, a.follow_ups, o.jobs, frames)
            failures += f
            total += n
    for f in failures:
        print("\n" + f, file=sys.stderr)
    print(f"{total - len(failures)} passed, {len(failures)} failed in {time.monotonic() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
