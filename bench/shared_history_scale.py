#!/usr/bin/env python3
"""The shared history at a line's size: a PostgreSQL server of its own (tests/support/pgserver.py)
whose table, made by the program itself, is filled to ROWS runs in the project's shape (2 years,
12 stations, about 400,000 units, an entry of about 1 KiB each), then timed as a quality engineer
and a DBA use it:

- `--history 50` with one filter (station, tag, time range), goal under 100 ms each;
- `--history 20000 --json`, goal under 3 s;
- the three queries of docs/station.md, goal under 300 ms each (server time, EXPLAIN ANALYZE);
- `--history 0 --json` of a local history file of 100,000 lines: peak memory, goal under 30 MiB.

Not part of `make test` or `make bench` (the fill takes minutes and about 1.5 GB):
    python3 bench/shared_history_scale.py --bin build/bin [--rows 1000000]
"""
import argparse
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import pgserver  # noqa: E402

# The run's shape: what a run's entry holds (session/run_result.cpp), values spread as on a line.
FILL = """
INSERT INTO sdcard_runs (run_id, finished_at, station, operator, tags, port, adapter_serial, logger_class,
                         logger_version, controller_version_before, image_version, image_sha256, success,
                         result_code, result_text, firmware_incomplete, duration_seconds, entry)
SELECT id, ended, station, operator, tags, port, serial, 17, '3.04', '2.05', '2.10', sha, ok,
       CASE WHEN ok THEN 0 ELSE 7 END, text, incomplete, 41.5,
       jsonb_build_object('schema', 1, 'runId', id, 'station', station, 'operator', operator, 'tags', tags,
         'toolVersion', '1.4.0', 'mode', 'update', 'port', port,
         'usb', jsonb_build_object('vendorId', '0403', 'productId', '6001', 'vendor', 'FTDI',
                                   'model', 'FT232R USB UART', 'serial', serial),
         'logger', jsonb_build_object('class', 17, 'name', 'TARVO data logger, class 17', 'version', '3.04'),
         'controller', jsonb_build_object('platform', 2, 'platformName', 'SD controller, platform 2',
                                          'print', 5, 'printName', 'print 5', 'version', '2.05'),
         'image', jsonb_build_object('index', 0, 'file', '/usr/share/sdcard_up_date/images/sd210.hex',
                                     'version', '2.10', 'bootloader', '1.02', 'sha256', sha),
         'upToDate', false, 'success', ok, 'exitStatus', CASE WHEN ok THEN 0 ELSE 7 END,
         'resultCode', CASE WHEN ok THEN 0 ELSE 7 END, 'resultText', text, 'portError', null,
         'restarts', 0, 'failedAttempts', CASE WHEN ok THEN 0 ELSE 1 END, 'firmwareIncomplete', incomplete,
         'start', to_char(ended - interval '41.5 seconds', 'YYYY-MM-DD"T"HH24:MI:SS.MS"+00:00"'),
         'end', to_char(ended, 'YYYY-MM-DD"T"HH24:MI:SS.MS"+00:00"'), 'durationSeconds', 41.5)
FROM (
  SELECT gen_random_uuid() AS id,
         timestamptz '{end}' - (i * interval '{step} seconds') AS ended,
         'line-' || (i % 12) AS station, 'operator-' || (i % 40) AS operator,
         jsonb_build_object('unit', 'A' || lpad(((i::bigint * 7919) % 400000)::text, 6, '0'), 'order', 'WO-' || (i / 700))
           AS tags,
         '/dev/ttyUSB' || (i % 4) AS port, 'A5' || lpad((i % 48)::text, 6, '0') AS serial,
         (i % 23) <> 0 AS ok, (i % 23) = 0 AND (i % 3) = 0 AS incomplete,
         CASE WHEN (i % 23) <> 0 THEN 'Update SD CARD V2.10 succesfully completed.'
              ELSE 'The controller did not answer after the restart.' END AS text,
         'b5bb9d8014a0f9b1d61e21e796d78dccdf1352f23cd32812f4850b878ae4944c' AS sha
  FROM generate_series({first}, {last}) AS i) AS g
"""

# docs/station.md's three queries, as written there (the day and unit filled in).
QUERIES = {
    "last firmware of a unit": """SELECT finished_at, station, image_version, image_sha256, result_text
FROM sdcard_runs WHERE tags @> '{{"unit": "{unit}"}}' AND success ORDER BY finished_at DESC LIMIT 1""",
    "failures of one day": """SELECT station, count(*) AS failures, array_agg(DISTINCT tags->>'unit') AS units
FROM sdcard_runs WHERE NOT success AND finished_at >= '{day}' AND finished_at < '{next_day}'
GROUP BY station ORDER BY failures DESC""",
    "units left incomplete": """SELECT r.tags->>'unit' AS unit, r.station, r.finished_at, r.result_text
FROM sdcard_runs r WHERE r.firmware_incomplete AND r.tags ? 'unit'
  AND NOT EXISTS (SELECT 1 FROM sdcard_runs s WHERE s.tags->>'unit' = r.tags->>'unit' AND s.success
                    AND s.finished_at > r.finished_at)
ORDER BY r.finished_at""",
}

END = "2026-12-17 18:00:00+00"
TWO_YEARS = 2 * 365 * 24 * 3600


def timed(cmd, env, repeat):
    """The median wall time and CPU time (user and system) of `cmd` in ms, and its last output. On a
    busy machine the wall time is mostly waiting for a core: the CPU time is what the program
    spends."""
    times, cpus = [], []
    done = None
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        times.append((time.monotonic() - started) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd[1:])}: exit status {done.returncode}: {done.stderr.decode()[-500:]}")
    return statistics.median(times), statistics.median(cpus), done.stdout


def server_ms(server, sql):
    """The server's execution time of `sql` in ms (EXPLAIN ANALYZE, best of 3)."""
    best = None
    for _ in range(3):
        plan = server.psql(f"EXPLAIN (ANALYZE, TIMING OFF) {sql}")
        ms = float(re.search(r"Execution Time: ([0-9.]+) ms", " ".join(r[0] for r in plan)).group(1))
        best = ms if best is None else min(best, ms)
    return best


def peak_rss_mib(cmd, env):
    """The peak resident memory of `cmd` (a child of its own) in MiB."""
    code = ("import resource, subprocess, sys\n"
            "with open(sys.argv[1], 'wb') as out:\n"
            "    status = subprocess.run(sys.argv[2:], stdout=out).returncode\n"
            "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    with tempfile.NamedTemporaryFile() as out:
        done = subprocess.run([sys.executable, "-c", code, out.name, *cmd], env=env, stdout=subprocess.PIPE,
                              text=True, check=True)
        status, kib = done.stdout.split()
        size = os.path.getsize(out.name)
    if status != "0":
        raise RuntimeError(f"{cmd}: exit status {status}")
    return int(kib) / 1024, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--local-lines", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-whole", action="store_true", help="leave out --history 0 --json of the whole table")
    args = parser.parse_args()
    cli = os.path.join(args.bin, "sdcard-update")
    if not os.path.exists(cli):
        print(f"{cli} not built")
        return 1
    results = []

    def report(what, value, unit, goal, note=""):
        ok = value < goal
        results.append(ok)
        print(f"| {what} | {value:.1f} {unit}{note} | < {goal} {unit} | {'yes' if ok else 'NO'} |", flush=True)

    with tempfile.TemporaryDirectory() as tmp:
        env = pgserver.clean_env()
        for var in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME"):
            os.makedirs(os.path.join(tmp, var), mode=0o700)
            env[var] = os.path.join(tmp, var)

        # The local file: its peak memory needs no server.
        history = os.path.join(tmp, "history.jsonl")
        with open(history, "w") as f:
            for n in range(args.local_lines):
                f.write(json.dumps({"schema": 1, "runId": str(uuid.uuid4()), "station": "line-1",
                                    "tags": {"unit": f"A{n:06}"}, "resultText": "Update SD CARD V2.10 "
                                    "succesfully completed.", "end": "2026-12-17T08:00:00.000+00:00",
                                    "pad": "x" * 900}) + "\n")
        print("| what | measured | goal | met |\n|---|---|---|---|")
        mib, size = peak_rss_mib([cli, "--history", "0", "--json", "--history-file", history], env)
        report(f"`--history 0 --json`, local file of {args.local_lines} lines ({size >> 20} MiB out): peak memory",
               mib, "MiB", 30)

        try:
            # The memory of a server as installed (PostgreSQL's default), not the tests' 16 MB.
            server = pgserver.PgServer({"shared_buffers": "128MB"})
            server.open()
        except pgserver.Unavailable as e:
            print(f"shared history scale benchmark skipped: {e}")
            return 0
        with server:
            url = server.url()
            # The program makes its own table (one run sent), then the fill goes in by the server.
            seed = os.path.join(tmp, "seed.jsonl")
            with open(seed, "w") as f:
                f.write(json.dumps({"schema": 1, "runId": str(uuid.uuid4()), "success": True,
                                    "end": "2024-12-17T08:00:00.000+00:00"}) + "\n")
            subprocess.run([cli, "--history-sync", "--history-file", seed, "--history-db", url], env=env,
                           check=True, stdout=subprocess.DEVNULL)
            started = time.monotonic()
            step = TWO_YEARS / args.rows
            for first in range(1, args.rows + 1, 100_000):
                last = min(args.rows, first + 99_999)
                server.psql(FILL.format(end=END, step=step, first=first, last=last))
            server.psql("VACUUM ANALYZE sdcard_runs")
            size = server.psql("SELECT pg_size_pretty(pg_total_relation_size('sdcard_runs'))")[0][0]
            print(f"\nfilled {args.rows} rows in {time.monotonic() - started:.0f} s; table with indexes {size}\n",
                  flush=True)
            empty = os.path.join(tmp, "empty.jsonl")
            open(empty, "w").close()
            start_ms, start_cpu, _ = timed([cli, "--history", "1", "--history-file", empty], env, args.repeat)
            print(f"the program's own start (an empty local history): {start_ms:.0f} ms wall, {start_cpu:.0f} ms "
                  f"CPU; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores\n")
            print("| what | measured (wall; CPU; wall less the start) | goal | met |\n|---|---|---|---|")
            unit = server.psql("SELECT tags->>'unit' FROM sdcard_runs ORDER BY seq DESC LIMIT 1 OFFSET 5000")[0][0]
            for what, options in (("station", ["--station-name", "line-7"]),
                                  ("tag", ["--tag", f"unit={unit}"]),
                                  ("time range", ["--since", "2026-06-01", "--until", "2026-06-02"])):
                ms, cpu, _ = timed([cli, "--history", "50", "--history-db", url, *options], env, args.repeat)
                report(f"`--history 50` by {what}", ms - start_ms, "ms", 100, f" ({ms:.0f}; {cpu:.0f}; net)")
            ms, cpu, out = timed([cli, "--history", "20000", "--json", "--history-db", url], env, args.repeat)
            expect = len(json.loads(out))
            report(f"`--history 20000 --json` ({expect} runs, {len(out) >> 20} MiB)", ms - start_ms, "ms", 3000,
                   f" ({ms:.0f}; {cpu:.0f}; net)")
            for what, sql in QUERIES.items():
                query = sql.format(unit=unit, day="2026-06-01", next_day="2026-06-02")
                ms = server_ms(server, query)
                report(f"docs/station.md: {what} (server)", ms, "ms", 300)
                if ms >= 300:
                    print("\n".join(r[0] for r in server.psql(f"EXPLAIN (ANALYZE, TIMING OFF) {query}")))
            if args.no_whole:
                return 0 if all(results) else 1
            mib, size = peak_rss_mib([cli, "--history", "0", "--json", "--history-db", url], env)
            report(f"`--history 0 --json` of all {args.rows} rows ({size >> 20} MiB out): peak memory", mib, "MiB", 30)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
