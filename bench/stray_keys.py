#!/usr/bin/env python3
"""The stray-key test at length: ROUNDS full writes of the Qt window, each
paced at 9600 baud, each with its own seed (SEED, SEED+1, ...), random keys
without modifiers and loggers plugged in and pulled throughout
(tests/x11/keys_x11.py). With --wine-bin also the Win32 window under Wine
(tests/windows/wine_e2e.py stray_keys), one round per seed.

Usage: stray_keys.py [--bin build/bin] [--rounds 5] [--seed 100] [--baud 9600]
                     [--wine-bin build-windows/bin]

Prints each round's seed, keys pressed and loggers plugged in, and the
screenshot of a failed round; exit status 1 when a round failed.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seed", type=int, default=100)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--wine-bin")
    args = parser.parse_args()
    b = args.bin
    qt = subprocess.call([sys.executable, os.path.join(ROOT, "tests", "x11", "keys_x11.py"),
                          "--app", os.path.join(b, "sdcard_up_date"), "--sim", os.path.join(b, "tarvo-sim"),
                          "--cli", os.path.join(b, "sdcard-update"), "--seed", str(args.seed),
                          "--rounds", str(args.rounds), "--baud", str(args.baud)] +
                         [f"stray-keys-{args.seed + r}" for r in range(args.rounds)])
    wine = 0
    if args.wine_bin:
        for r in range(args.rounds):
            env = dict(os.environ, SDCARD_STRAY_SEED=str(args.seed + r))
            wine |= subprocess.call([sys.executable, os.path.join(ROOT, "tests", "windows", "wine_e2e.py"),
                                     args.wine_bin, b, os.path.join(ROOT, "firmware", "images"), "stray_keys"],
                                    env=env)
    return 1 if qt or wine else 0


if __name__ == "__main__":
    sys.exit(main())
