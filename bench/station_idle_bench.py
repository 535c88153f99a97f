#!/usr/bin/env python3
"""What a station costs while it waits: sdcard-update --station with 16
simulated loggers plugged in and served (tarvo-sim --count 16), then left
idle; and how soon it sees a logger plugged in afterwards.

Usage: station_idle_bench.py [--bin build/bin] [--count 16] [--seconds 30] [--plugs 5]

Prints the station's processor time over the idle window as a share of one
core (utime + stime from /proc/PID/stat), its read calls per second
(/proc/PID/io, syscr) and, for each later plug-in, the time from the
simulator's link appearing to the station's "plugged" event (both stamped
where they happen: the link's ctime, the event's "time"), of which 300 ms are
the settling every new port is given. Goals: under 0.5 % of a core idle; a
plug-in seen within 0.5 s.
"""
import argparse
import datetime
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_calls(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(next(l for l in f if l.startswith("syscr:")).split()[1])


class Feed:
    """The station's JSON Lines, read as they come."""

    def __init__(self, proc):
        self.proc = proc
        self.buffer = b""

    def next_event(self, limit):
        deadline = time.monotonic() + limit
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                sys.exit("the station stopped or stayed silent")
            if select.select([self.proc.stdout], [], [], left)[0]:
                self.buffer += os.read(self.proc.stdout.fileno(), 65536)
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def wait_for(self, kind, limit=300):
        while True:
            event = self.next_event(limit)
            if event.get("event") == kind:
                return event


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--count", type=int, default=16)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--plugs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=tmp, XDG_CONFIG_HOME=tmp, HOME=tmp,
                   SDCARD_LOCK_DIR=runtime)
        station = subprocess.Popen([os.path.join(args.bin, "sdcard-update"), "--station", "--json", "--no-history"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        feed = Feed(station)
        sims = []
        try:
            time.sleep(1)
            sims.append(subprocess.Popen([os.path.join(args.bin, "tarvo-sim"), "--count", str(args.count)],
                                         stdout=subprocess.DEVNULL, env=env))
            for _ in range(args.count):
                feed.wait_for("finished")
            time.sleep(1)
            cpu0, reads0, t0 = cpu_seconds(station.pid), read_calls(station.pid), time.monotonic()
            time.sleep(args.seconds)
            cpu1, reads1, t1 = cpu_seconds(station.pid), read_calls(station.pid), time.monotonic()
            share = 100 * (cpu1 - cpu0) / (t1 - t0)
            print(f"idle with {args.count} loggers over {t1 - t0:.1f} s: {share:.2f} % of a core "
                  f"({cpu1 - cpu0:.2f} s), {(reads1 - reads0) / (t1 - t0):.0f} read calls/s  (goal < 0.5 %)")
            latencies = []
            for _ in range(args.plugs):
                sim = subprocess.Popen([os.path.join(args.bin, "tarvo-sim")], stdout=subprocess.PIPE, text=True,
                                       env=env)
                sims.append(sim)
                sim.stdout.readline()  # ready: its link is in place
                name = next(n for n in os.listdir(os.path.join(runtime, "tarvo-sim")) if f"-{sim.pid}" in n)
                created = os.lstat(os.path.join(runtime, "tarvo-sim", name)).st_ctime
                plugged = datetime.datetime.fromisoformat(feed.wait_for("plugged")["time"]).timestamp()
                latencies.append(plugged - created)
                feed.wait_for("finished")
            print("plug-in seen after (settling of 0.3 s included): " +
                  ", ".join(f"{1000 * l:.0f} ms" for l in latencies) + "  (goal < 500 ms)")
        finally:
            station.send_signal(signal.SIGINT)
            station.wait()
            for sim in sims:
                sim.send_signal(signal.SIGTERM)
                sim.wait()


if __name__ == "__main__":
    main()
