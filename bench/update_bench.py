#!/usr/bin/env python3
"""Full update of built-in image 2 through sdcard-update against tarvo-sim on a
line paced at 9600 baud, compared with what the line itself makes it cost.

Usage: update_bench.py [--bin build/bin] [--latency-ms 2] [--usb-latency-ms 0]

Prints the wall time, the line's lower bound for the same run (from the
simulator's counts: every exchange is 16 bytes of 10 bits each at 9600 baud plus
the device latency, every link-reset frame 8 bytes, plus the fixed pauses of the
procedure), their ratio, the tool's CPU time and its peak memory.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

BAUD = 9600
BIT_TIME = 1.0 / BAUD
# Pauses of a clean run: two link resets of 100 ms, the 2000 ms wake-up, the
# 500 ms after the end of programming and the 2000 ms of the restart.
FIXED_PAUSES_S = 0.1 + 0.1 + 2.0 + 0.5 + 2.0


def read_stats(path):
    stats = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                k, v = line.strip().split("=", 1)
                stats[k] = v
    return stats


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--latency-ms", type=float, default=2.0)
    ap.add_argument("--usb-latency-ms", type=float, default=0.0)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        link = os.path.join(tmp, "port")
        stats_file = os.path.join(tmp, "stats")
        sim_cmd = [os.path.join(args.bin, "tarvo-sim"), "--link", link, "--baud", str(BAUD),
                   "--latency-ms", str(args.latency_ms), "--stats", stats_file]
        if args.usb_latency_ms:
            sim_cmd += ["--usb-latency-ms", str(args.usb_latency_ms)]
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, text=True)
        if not sim.stdout.readline().startswith("ready"):
            sys.exit("simulator did not start")

        start = time.monotonic()
        tool = subprocess.Popen([os.path.join(args.bin, "sdcard-update"), "--port", link],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(tool.pid, 0)
        wall = time.monotonic() - start
        sim.terminate()
        sim.wait(timeout=10)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"update failed with exit status {os.waitstatus_to_exitcode(status)}")

        stats = read_stats(stats_file)
        exchanges = int(stats["exchanges"])
        resets = int(stats.get("link_resets", "2"))
        per_exchange = 16 * 10 * BIT_TIME + args.latency_ms / 1000.0
        bound = exchanges * per_exchange + resets * 8 * 10 * BIT_TIME + FIXED_PAUSES_S
        cpu = usage.ru_utime + usage.ru_stime
        print(f"line                 9600 baud, device latency {args.latency_ms:g} ms"
              + (f", USB latency timer {args.usb_latency_ms:g} ms" if args.usb_latency_ms else ""))
        print(f"exchanges            {exchanges} (+{resets} link resets)")
        print(f"wall time            {wall:.2f} s")
        print(f"line lower bound     {bound:.2f} s")
        print(f"ratio                {wall / bound:.4f}")
        print(f"tool CPU time        {cpu:.3f} s ({100 * cpu / wall:.2f} % of wall)")
        print(f"tool peak memory     {usage.ru_maxrss / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
