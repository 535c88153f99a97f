#!/usr/bin/env python3
"""The time a run spends on the shared history, against a PostgreSQL server of
its own on a Unix socket (tests/support/pgserver.py, password authentication).

Usage: shared_history_bench.py [--bin build/bin] [--runs 200] [--backlog 1000]
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import pgserver  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--backlog", type=int, default=1000)
    args = parser.parse_args()
    program = os.path.join(args.bin, "shared_history_bench")
    if not os.path.exists(program):
        print(f"{program} not built (Google Benchmark and libpqxx: scripts/setup.sh build bench)")
        return 1
    try:
        server = pgserver.PgServer()
        server.open()
    except pgserver.Unavailable as e:
        print(f"shared history benchmark skipped: {e}")
        return 0
    with server:
        url = server.url(server.STATION, server.STATION_PASSWORD)
        return subprocess.run([program, url, str(args.runs), str(args.backlog)],
                              env=pgserver.clean_env()).returncode


if __name__ == "__main__":
    sys.exit(main())
