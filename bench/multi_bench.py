#!/usr/bin/env python3
"""Several loggers at once: full updates of the built-in images through one
sdcard-update with N ports against one tarvo-sim --count N on lines paced at
9600 baud, for N = 1, 4, 8 and 16 (or --counts).

Usage: multi_bench.py [--bin build/bin] [--counts 1,4,8,16] [--baud 9600]
                      [--latency-ms 2] [--lines N]

For each N it prints the wall time, the wall time over that of N = 1, the tool's
CPU time per logger as a share of the wall time, the tool's peak memory and its
growth per extra logger, and the load average before and after. Goals: wall
ratio <= 1.03 at N = 8 and <= 1.05 at N = 16; CPU per logger <= 1.5 % of wall;
under 2 MiB per extra logger.

Every logger gets platform 11 and print 17, so each writes built-in image 2
(257 records) and N loggers do exactly N times the work of one; the classes
still alternate over both routes.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def vm_hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(args, n):
    with tempfile.TemporaryDirectory() as tmp:
        sim_cmd = [os.path.join(args.bin, "tarvo-sim"), "--count", str(n), "--link", tmp + "/",
                   "--baud", str(args.baud), "--latency-ms", str(args.latency_ms),
                   "--stats", os.path.join(tmp, "stats-{n}.txt"), "--platform", "11", "--print", "17"]
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, text=True)
        links = [sim.stdout.readline().split(" ", 1)[1].strip() for _ in range(n)]
        tool_cmd = [os.path.join(args.bin, "sdcard-update"), "--no-history"]
        for link in links:
            tool_cmd += ["--port", link]
        if args.lines:
            tool_cmd += ["--file", args.short_image]
        load_before = os.getloadavg()[0]
        start = time.monotonic()
        tool = subprocess.Popen(tool_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak_kib = 0
        while True:
            # The rusage's maxrss would count the forked Python before exec;
            # the tool's own high-water mark is in /proc while it lives.
            peak_kib = max(peak_kib, vm_hwm_kib(tool.pid))
            pid, status, usage = os.wait4(tool.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.2)
        wall = time.monotonic() - start
        load_after = os.getloadavg()[0]
        sim.terminate()
        _, _, sim_usage = os.wait4(sim.pid, 0)
        sim.returncode = 0
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"N = {n}: update failed with exit status {code}")
        return wall, usage, peak_kib, sim_usage, load_before, load_after


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--counts", default="1,4,8,16")
    ap.add_argument("--baud", type=int, default=9600)
    ap.add_argument("--latency-ms", type=int, default=2)
    ap.add_argument("--lines", type=int, default=0, help="only the first N records of image 2 (a quick look)")
    args = ap.parse_args()
    if args.lines:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from update_bench import write_short_image
        args.short_image = os.path.join(tempfile.mkdtemp(), "short.fw")
        write_short_image(args.short_image, args.lines)

    print("N   wall s   ratio   tool CPU s   CPU/logger % of wall   peak RSS MiB   per extra logger MiB"
          "   sim CPU s   load before/after")
    base_wall = base_rss = None
    for n in [int(c) for c in args.counts.split(",")]:
        wall, tool, peak_kib, sim, l0, l1 = run(args, n)
        cpu = tool.ru_utime + tool.ru_stime
        rss = peak_kib / 1024
        if base_wall is None:
            base_wall, base_rss = wall, rss
        per_extra = (rss - base_rss) / (n - 1) if n > 1 else 0.0
        print(f"{n:<3} {wall:7.2f}  {wall / base_wall:6.4f}  {cpu:10.3f}   {100 * cpu / n / wall:20.3f}"
              f"   {rss:12.2f}   {per_extra:20.3f}   {sim.ru_utime + sim.ru_stime:9.3f}   {l0:.1f}/{l1:.1f}",
              flush=True)


if __name__ == "__main__":
    main()
