#!/usr/bin/env python3
"""Full update of built-in image 2 through sdcard-update against tarvo-sim on a
line paced at 9600 baud, compared with what the line itself makes it cost.

Usage: update_bench.py [--bin build/bin] [--baud 9600] [--latency-ms 2]
                       [--usb-latency-ms 0] [--sim-arg=--drop=0.01 ...] [--lines N]
                       [--pairs N]

Prints the wall time, the line's lower bound for the same run, their ratio,
the CPU time and peak memory of the tool and the CPU time of the simulator.

The lower bound comes from the simulator's counts: every exchange is a frame
out and a reply back (16 bytes of 10 bits each) plus the device latency, every
link-reset frame 8 bytes, plus the fixed pauses of the procedure and, when
faults are injected, what each failed attempt costs on the line: the 100 ms
pause; the rest of the 208 ms read when no whole reply came (short, lost or
late reply); and, when nothing came at all (lost or late), the rest of the
retry's read time before the next frame, in case the retry's own reply
follows a late one. 500 ms per failed end request. The adapter's latency timer is left out on purpose: it is what the
ratio shows.

With --pairs N the same update is run N times by sdcard-update and N times by
min_client (bench/min_client.cpp: the same frames, a write and one blocking
read each, nothing else), in turn, each against a fresh simulator on the same
line model, and the time per exchange of both is printed with their ratio:
(the time from the first frame to the last at the simulator - the
procedure's fixed pauses) / exchanges.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

# Pauses of a clean run: two link resets of 100 ms, the 2000 ms wake-up, the
# 500 ms after the end of programming and the 2000 ms of the restart.
FIXED_PAUSES_S = 0.1 + 0.1 + 2.0 + 0.5 + 2.0
ATTEMPT_PAUSE_S = 0.1
READ_S = 0.208
END_RETRY_PAUSE_S = 0.5
IMAGE2_HEX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "firmware", "images",
                          "uFW_SDCARD_V2_10_PF11_PR17_BL2_1.hex")
IMAGE2_HEADER = ("bootloader=2\nbootloader version=1\nclass=26122\nversionH=2\nversionL=10\n"
                 "platform=11\nprint=17\ndate=28.05.2014 09:04:40\n")
# Reply faults that make the tool's attempt fail and pause before the next.
FAILED_ATTEMPT_KEYS = ("fault_drop", "fault_corrupt", "fault_truncate", "fault_late")
# Of those, the ones where the read waits out its time, and the ones where it
# reads nothing at all.
SHORT_READ_KEYS = ("fault_drop", "fault_truncate", "fault_late")
NOTHING_READ_KEYS = ("fault_drop", "fault_late")


def read_stats(path):
    stats = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                k, v = line.strip().split("=", 1)
                stats[k] = int(v)
    return stats


def lower_bound_s(stats, baud, latency_ms):
    byte_s = 10.0 / baud if baud else 0.0
    exchange_s = 16 * byte_s + latency_ms / 1000.0
    failed_attempts = sum(stats.get(k, 0) for k in FAILED_ATTEMPT_KEYS)
    short_reads = sum(stats.get(k, 0) for k in SHORT_READ_KEYS)
    nothing_read = sum(stats.get(k, 0) for k in NOTHING_READ_KEYS)
    return (stats["exchanges"] * exchange_s
            + stats["link_resets"] * 8 * byte_s
            + FIXED_PAUSES_S
            + failed_attempts * ATTEMPT_PAUSE_S
            + short_reads * (READ_S - exchange_s)
            + nothing_read * (READ_S - exchange_s)
            + stats.get("fault_end_fail", 0) * END_RETRY_PAUSE_S)


def write_short_image(path, lines):
    """The first `lines` records of image 2 as a firmware file, for a quick look."""
    with open(IMAGE2_HEX) as f:
        records = [l.strip() for l in f if l.startswith(":") and not l.startswith(":00000001FF")]
    with open(path, "w") as f:
        f.write(IMAGE2_HEADER + "\n".join(records[:lines]) + "\n:00000001FF\n")


def private_env(tmp):
    """The tool's history and settings go to folders of this run only."""
    env = dict(os.environ)
    for var in ("HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"):
        path = os.path.join(tmp, var.lower())
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[var] = path
    return env


def run(args, client="tool"):
    with tempfile.TemporaryDirectory() as tmp:
        link = os.path.join(tmp, "port")
        if client == "tool":
            tool_cmd = [os.path.join(args.bin, "sdcard-update"), "--port", link]
            if args.lines:
                image = os.path.join(tmp, "short.fw")
                write_short_image(image, args.lines)
                tool_cmd += ["--file", image]
        else:
            tool_cmd = [os.path.join(args.bin, "min_client"), link, IMAGE2_HEX, str(args.lines)]
        stats_file = os.path.join(tmp, "stats")
        sim_cmd = [os.path.join(args.bin, "tarvo-sim"), "--link", link, "--baud", str(args.baud),
                   "--latency-ms", str(args.latency_ms), "--usb-latency-ms", str(args.usb_latency_ms),
                   "--stats", stats_file] + args.sim_arg
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, text=True)
        if not sim.stdout.readline().startswith("ready"):
            sim.kill()
            sys.exit("simulator did not start")

        start = time.monotonic()
        tool = subprocess.Popen(tool_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=private_env(tmp))
        _, status, tool_usage = os.wait4(tool.pid, 0)
        wall = time.monotonic() - start
        sim.terminate()
        _, _, sim_usage = os.wait4(sim.pid, 0)
        sim.returncode = 0  # reaped above
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{client}: update failed with exit status {code}")
        return wall, tool_usage, sim_usage, read_stats(stats_file)


def per_exchange_ms(wall, stats):
    """From the first frame to the last as the simulator saw them, so that
    neither client's start-up and exit counts, less the fixed pauses."""
    span_s = (stats["last_frame_us"] - stats["first_frame_us"]) / 1e6
    return 1000.0 * (span_s - FIXED_PAUSES_S) / stats["exchanges"]


def compare(args):
    """sdcard-update and min_client in turn, --pairs times."""
    rows = []
    for i in range(args.pairs):
        pair = {}
        for client in ("tool", "minimal"):
            wall, usage, _, stats = run(args, client)
            pair[client] = (per_exchange_ms(wall, stats), stats["exchanges"], usage)
        tool_ms, tool_n, tool_use = pair["tool"]
        min_ms, min_n, min_use = pair["minimal"]
        if tool_n != min_n:
            sys.exit(f"the two did not make the same exchanges: {tool_n} and {min_n}")
        rows.append((tool_ms, min_ms, tool_ms / min_ms))
        print(f"pair {i + 1}: {tool_n} exchanges; sdcard-update {tool_ms:.3f} ms, min_client {min_ms:.3f} ms "
              f"per exchange, ratio {tool_ms / min_ms:.4f}; CPU {tool_use.ru_utime + tool_use.ru_stime:.2f} s "
              f"and {min_use.ru_utime + min_use.ru_stime:.2f} s", flush=True)
    median = lambda xs: sorted(xs)[len(xs) // 2] if len(xs) % 2 else sum(sorted(xs)[len(xs) // 2 - 1:len(xs) // 2 + 1]) / 2
    line_ms = 1000.0 * (16 * 10.0 / args.baud) + args.latency_ms if args.baud else float(args.latency_ms)
    print(f"line                 {args.baud} baud, device latency {args.latency_ms} ms: {line_ms:.3f} ms an exchange")
    print(f"sdcard-update        median {median([r[0] for r in rows]):.3f} ms per exchange "
          f"(min {min(r[0] for r in rows):.3f}, max {max(r[0] for r in rows):.3f})")
    print(f"min_client           median {median([r[1] for r in rows]):.3f} ms per exchange "
          f"(min {min(r[1] for r in rows):.3f}, max {max(r[1] for r in rows):.3f})")
    print(f"ratio per pair       median {median([r[2] for r in rows]):.4f} "
          f"(min {min(r[2] for r in rows):.4f}, max {max(r[2] for r in rows):.4f})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--baud", type=int, default=9600, help="0: no pacing")
    ap.add_argument("--latency-ms", type=int, default=2)
    ap.add_argument("--usb-latency-ms", type=int, default=0)
    ap.add_argument("--sim-arg", action="append", default=[],
                    help="extra simulator option, e.g. --sim-arg=--drop=0.01 (repeatable)")
    ap.add_argument("--lines", type=int, default=0,
                    help="program only the first N records of image 2 (a quick look; 0: the whole image)")
    ap.add_argument("--pairs", type=int, default=0,
                    help="run sdcard-update and min_client in turn N times and compare the time per exchange")
    args = ap.parse_args()
    if args.pairs:
        compare(args)
        return

    wall, tool, sim, stats = run(args)
    bound = lower_bound_s(stats, args.baud, args.latency_ms)
    tool_cpu = tool.ru_utime + tool.ru_stime
    sim_cpu = sim.ru_utime + sim.ru_stime
    line = f"{args.baud} baud" if args.baud else "unpaced"
    image = f"first {args.lines} records of image 2" if args.lines else "built-in image 2"
    print(f"image                {image}")
    print(f"line                 {line}, device latency {args.latency_ms} ms, "
          f"USB latency timer {args.usb_latency_ms or 'off'}" + (" ms" if args.usb_latency_ms else "")
          + (f", simulator {' '.join(args.sim_arg)}" if args.sim_arg else ""))
    print(f"frames               {stats['frames_received']}: {stats['exchanges']} exchanges, "
          f"{stats['link_resets']} link resets, {stats['unanswered']} unanswered; "
          f"{stats['faults_injected']} faults")
    print(f"wall time            {wall:.2f} s")
    print(f"line lower bound     {bound:.2f} s")
    print(f"ratio                {wall / bound:.4f}")
    print(f"tool CPU time        {tool_cpu:.3f} s ({100 * tool_cpu / wall:.2f} % of wall; "
          f"user {tool.ru_utime:.3f} s, system {tool.ru_stime:.3f} s)")
    print(f"tool peak memory     {tool.ru_maxrss / 1024:.1f} MiB")
    # An idle-waiting process sleeps in the kernel: its switches stay near a
    # few per exchange, and its CPU time near zero.
    print(f"tool sleeps          {tool.ru_nvcsw} voluntary context switches "
          f"({tool.ru_nvcsw / max(stats['frames_received'], 1):.1f} per frame)")
    print(f"simulator CPU time   {sim_cpu:.3f} s ({100 * sim_cpu / wall:.2f} % of wall)")


if __name__ == "__main__":
    main()
