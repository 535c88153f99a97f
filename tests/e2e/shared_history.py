#!/usr/bin/env python3
"""The history shared by the stations of a line: sdcard-update against tarvo-sim over real
pseudo-terminals, sending its runs to a real PostgreSQL server of the test's own (pgserver.py).
The station's file stays the first record; a database that is away, refuses or hangs costs a
warning, never the run.

Usage: shared_history.py BIN_DIR SCENARIO
"""
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pgserver import PORT, PgServer, clean_env, start_or_skip  # noqa: E402
from simtools import SimGroup, history_entries, run_program, runs_of_history  # noqa: E402

BIN, SCENARIO = sys.argv[1:3]
CLI = os.path.join(BIN, "sdcard-update")


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def private_env(tmp, name, **extra):
    """A station of its own: runtime, state and config folders in tmp/name, no PG* variables."""
    env = clean_env()
    for var in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"):
        folder = os.path.join(tmp, name, var.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[var] = folder
    env["SDCARD_LOCK_DIR"] = env["XDG_RUNTIME_DIR"]  # the station lock of this station alone
    env.update(extra)
    return env


def history_path(env):
    return os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date", "history.jsonl")


def bookkeeping_path(env):
    """Where the station records how far its file has reached the database."""
    return history_path(env) + ".shared"


def history(env):
    """The runs of a station's file: their end lines (the --json objects), each run that
    programmed with its begun line before (checked here)."""
    return runs_of_history(history_entries(history_path(env)))[0]


def ended_in_file(env):
    """Whether a run's end is in the station's file (its begun line comes before programming)."""
    try:
        return any(e.get("entry") == "ended" for e in history_entries(history_path(env)))
    except json.JSONDecodeError:  # a line being written
        return False


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def cli(args, env, limit=120):
    return run_program([CLI, *args], env, limit)


def update(env, port, *options):
    """One update run with --json; (exit status, result, stdout, stderr)."""
    status, out, err = cli(["-p", port, "--json", "-q", *options], env)
    expect(out.startswith("{"), f"no --json result, exit status {status}", out, err)
    return status, json.loads(out), out, err


def succeeded(result):
    return result["resultCode"] == 0 and result["success"] is True


def at_once(*calls):
    """Runs the calls side by side (each a function without arguments); their results in order."""
    with concurrent.futures.ThreadPoolExecutor(len(calls)) as pool:
        return [f.result() for f in [pool.submit(c) for c in calls]]


def sims(tmp, env, count):
    """tarvo-sim --count N announced in env's runtime folder."""
    return SimGroup(BIN, os.path.join(tmp, "sim"), count, env=env, link=False)


def target(pg, user="station", dbname="line"):
    """How the outputs name the database: its user, host, port and name, never the password."""
    return f"{user}@{pg.host}:{PORT}/{dbname}"


def warning_re(what, pending):
    return re.compile(rf"^sdcard-update: warning: shared history {re.escape(what)}: \S.*; {pending} run\(s\) pending "
                      rf"\(sdcard-update --history-sync sends them\)$", re.M)


def rows(pg, columns="run_id"):
    """The table's rows, oldest first by seq; none while it does not exist."""
    if pg.psql("SELECT to_regclass('sdcard_runs') IS NOT NULL") != [["t"]]:
        return []
    return pg.psql(f"SELECT {columns} FROM sdcard_runs ORDER BY seq")


SYNC_KEYS = ("schema", "database", "sent", "pending", "held", "purged", "error", "notice")


def sync(env, *options):
    """--history-sync --json; (exit status, its object's schema, database, sent, pending and error
    as a dict, stdout, stderr)."""
    status, out, err = cli(["--history-sync", "--json", *options], env)
    expect(out.count("\n") == 1 and out.startswith("{"), "--history-sync --json is not one object", out, err)
    r = json.loads(out)
    expect(set(SYNC_KEYS) <= set(r), "--history-sync --json lacks a key", out, err)
    return status, {k: r[k] for k in SYNC_KEYS}, out, err


# ---- two stations, one database ----------------------------------------------------

# Filters on the history, the same on the database and on a station's file:
# (options, which of the runs of stations A and B they show)
FILTERS = [
    ([], "AB"),
    (["--station-name", "bench-A"], "A"),
    (["--tag", "unit=B5678"], "B"),
    (["--tag", "order=WO-9", "--tag", "unit=A1234"], "A"),
    (["--tag", "unit=nobody"], ""),
    (["--since", "today"], "AB"),
    (["--since", "2000-01-01", "--until", "2199-12-31T23:59Z"], "AB"),
    (["--until", "yesterday"], ""),
    (["--since", "2199-01-01T00:00+01:00"], ""),
    # Times a clock of nanoseconds in 64 bits cannot hold (before 1677, after 2262): filtered
    # right, or refused as a usage error, never the wrong runs.
    (["--since", "1500-01-01"], "AB"),
    (["--until", "2999-12-31T23:59Z"], "AB"),
    (["--since", "2999-01-01"], ""),
]


def filtered(args, env, want, what):
    """--history ARGS --json shows `want`, or refuses a time it cannot hold (exit status 2)."""
    status, out, err = cli(args, env)
    if status == 2 and ("--since" in err or "--until" in err) and out == "":
        return
    expect(status == 0 and json.loads(out) == want, f"{what}: exit status {status}, not the runs expected", out,
           err)


def two_stations(tmp):
    """Two stations with files of their own send to one database: one row each, with the
    run id of its --json result and history entry; --history --history-db shows every station's
    runs and filters them as it filters a station's own file."""
    pg = start_or_skip()
    with pg:
        env = {s: private_env(tmp, s) for s in "AB"}
        group = sims(tmp, env["A"], 2)
        try:
            results = at_once(*[
                lambda s=s, n=n: update(env[s], group.links[n], "--station-name", f"bench-{s}", "--tag", "order=WO-9",
                                        "--tag", f"unit={'A1234' if s == 'A' else 'B5678'}", "--history-db", pg.url())
                for n, s in enumerate("AB")])
        finally:
            group.stop()
        entry = {}
        for s, (status, r, out, err) in zip("AB", results):
            expect(status == 0 and succeeded(r), f"station {s}: exit status {status}", out, err)
            expect("warning" not in err, f"station {s}: a warning", out, err)
            expect(history(env[s]) == [r], f"station {s}: the history is not the --json result", out, err)
            entry[s] = r
        stored = rows(pg, "run_id, station, tags::text, image_sha256, result_code, success, result_text, entry::text")
        by_id = {row[0]: row for row in stored}
        expect(len(stored) == 2 and set(by_id) == {entry["A"]["runId"], entry["B"]["runId"]},
               f"the table's rows are not the two runs: {stored}")
        for s in "AB":
            run_id, station, tags, sha, code, success, text, whole = by_id[entry[s]["runId"]]
            expect((station, json.loads(tags), sha, code, success, text) ==
                   (f"bench-{s}", entry[s]["tags"], entry[s]["image"]["sha256"], "0", "t", entry[s]["resultText"]),
                   f"station {s}: the row {by_id[entry[s]['runId']][:7]} is not its run")
            expect(json.loads(whole) == entry[s], f"station {s}: the stored entry is not the history's")

        shown = sorted(entry.values(), key=lambda e: e["end"])
        for options, which in FILTERS:
            want = [e for e in shown if e["station"][-1] in which]
            filtered(["--history", "--json", "--history-db", pg.url(), *options], env["A"], want,
                     f"--history --history-db {options} (runs of {which!r})")
            filtered(["--history", "--json", *options], env["B"], [e for e in want if e["station"] == "bench-B"],
                     f"station B's own file, --history {options}")
        status, out, err = cli(["--history", "1", "--json", "--history-db", pg.url()], env["B"])
        expect(status == 0 and json.loads(out) == shown[-1:], "--history 1 --history-db is not the newest run", out,
               err)
        status, out, err = cli(["--history", "--history-db", pg.uri()], env["B"])
        lines = out.splitlines()
        expect(status == 0 and len(lines) == 3, "--history --history-db (a URI) is not a heading and two rows", out,
               err)
        for s, unit in (("A", "unit=A1234"), ("B", "unit=B5678")):
            expect(any(f"bench-{s}" in line and unit in line for line in lines[1:]),
                   f"the table has no row of station bench-{s}", out, err)


# ---- a database that is away ---------------------------------------------------------

def db_away(tmp):
    """Runs while the server is down are pending in the file; --history-sync sends them once the
    server is back, in the file's order, and a second sync sends nothing twice."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url, what = pg.url(), target(pg)
        pg.stop()
        group = sims(tmp, env, 1)
        try:
            for n in (1, 2):
                status, r, out, err = update(env, group.links[0], "--history-db", url)
                expect(status == 0 and succeeded(r), f"run {n} with the database away: exit status {status}", out,
                       err)
                expect(warning_re(what, n).search(err), f"run {n}: no warning of {n} pending run(s)", out, err)
        finally:
            group.stop()
        ids = [e["runId"] for e in history(env)]

        status, out, err = cli(["--history-sync", "--dry-run", "--history-db", url], env)
        expect(status == 1 and out == f"2 run(s) pending for {what}\n", f"--dry-run: exit status {status}", out, err)
        status, r, out, err = sync(env, "--dry-run", "--history-db", url)
        expect(status == 1 and r == {"schema": 1, "database": what, "sent": 0, "pending": 2, "held": [],
                                     "purged": 0, "error": None, "notice": None},
               "--dry-run --json", out, err)
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 1 and (r["sent"], r["pending"]) == (0, 2) and r["error"],
               "--history-sync with the server down: not exit status 1 and 2 pending with the reason", out, err)

        pg.start()
        status, out, err = cli(["--history-sync", "--history-db", url], env)
        expect(status == 0 and out == f"sent 2 run(s) to {what}; 0 pending\n", f"--history-sync: exit status {status}",
               out, err)
        expect([r[0] for r in rows(pg)] == ids, "the rows are not the file's runs in its order")
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and r == {"schema": 1, "database": what, "sent": 0, "pending": 0, "held": [],
                                     "purged": 0, "error": None, "notice": None},
               "a second --history-sync", out, err)
        expect([r[0] for r in rows(pg)] == ids, "a second sync changed the rows")


# ---- a station killed between the insert and its bookkeeping ----------------------------

def crash_between(tmp):
    """A station whose record of what reached the database is lost, stale or damaged (killed after
    the insert, before the record) sends again without a duplicate row and ends with nothing
    pending."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url, what = pg.url(), target(pg)
        group = sims(tmp, env, 1)
        kept = []
        try:
            for n in (1, 2):
                status, r, out, err = update(env, group.links[0], "--history-db", url)
                expect(status == 0 and "warning" not in err, f"run {n}: exit status {status}", out, err)
                expect(os.path.exists(bookkeeping_path(env)), f"run {n}: no {bookkeeping_path(env)}", out, err)
                kept.append(read(bookkeeping_path(env)))
        finally:
            group.stop()
        ids = [e["runId"] for e in history(env)]
        expect([r[0] for r in rows(pg)] == ids, "the two runs are not in the table")
        cases = {
            # name: the bookkeeping file's text, None: no file
            "stale": kept[0],
            "lost": None,
            "empty": "",
            "cut": kept[1][:len(kept[1]) // 2],
            "damaged": "\x00\xff{not json\n",
        }
        for name, text in cases.items():
            if text is None:
                os.unlink(bookkeeping_path(env))
            else:
                with open(bookkeeping_path(env), "w") as f:
                    f.write(text)
            status, out, err = cli(["--history-sync", "--history-db", url], env)
            expect(status == 0 and re.fullmatch(rf"sent \d run\(s\) to {re.escape(what)}; 0 pending\n", out),
                   f"{name} bookkeeping: --history-sync exit status {status}", out, err)
            expect([r[0] for r in rows(pg)] == ids, f"{name} bookkeeping: the rows changed")
            status, out, err = cli(["--history-sync", "--dry-run", "--history-db", url], env)
            expect(out == f"0 run(s) pending for {what}\n", f"{name} bookkeeping: pending after the sync", out, err)


# ---- a database that refuses ---------------------------------------------------------------

READER_PASSWORD = "r3ad-only-Pw-2207"
# name: (connection string, its password, the user and database the outputs name)
REFUSALS = {
    "wrong_password": (lambda pg: pg.uri(password="Wr0ng-pw-5519"), "Wr0ng-pw-5519", "station", "line"),
    "read_only": (lambda pg: pg.url(user="reader", password=READER_PASSWORD), READER_PASSWORD, "reader", "line"),
    "no_database": (lambda pg: pg.url(dbname="nosuch"), PgServer.STATION_PASSWORD, "station", "nosuch"),
}


def refusals(tmp):
    """A wrong password, a read-only role and a missing database: the run is unchanged, the
    warning says why, the run stays pending, and the password shows nowhere: not in the outputs,
    the files, the sync's result, nor the running program's command line."""
    pg = start_or_skip()
    with pg:
        pg.psql(f"CREATE ROLE reader LOGIN PASSWORD '{READER_PASSWORD}'")
        pg.psql("ALTER ROLE reader SET default_transaction_read_only = on")
        pg.psql("GRANT ALL ON SCHEMA public TO reader")
        group = sims(tmp, private_env(tmp, "sims"), len(REFUSALS))

        def case(n, name):
            make_url, password, user, dbname = REFUSALS[name]
            env = private_env(tmp, name)
            cmdline = os.path.join(tmp, f"{name}.cmdline")
            # The tag command runs while the run is under way: it reads its parent's command line.
            status, r, out, err = update(env, group.links[n], "--history-db", make_url(pg), "--tag-command",
                                      f"cat /proc/$PPID/cmdline > '{cmdline}'")
            return name, env, password, target(pg, user, dbname), status, r, out, err, read(cmdline)

        try:
            results = at_once(*[lambda n=n, name=name: case(n, name) for n, name in enumerate(REFUSALS)])
        finally:
            group.stop()
        for name, env, password, what, status, r, out, err, cmdline in results:
            expect(status == 0 and succeeded(r), f"{name}: exit status {status}", out, err)
            expect(warning_re(what, 1).search(err), f"{name}: no warning naming {what} with 1 pending run", out, err)
            expect("--history-db" in cmdline.split("\0"), f"{name}: the tag command saw no command line: {cmdline!r}")
            texts = {"stdout": out, "stderr": err, "the command line while running": cmdline,
                     "the history": read(history_path(env)), "the bookkeeping": read(bookkeeping_path(env))}
            make_url = REFUSALS[name][0]
            status, _, sync_out, sync_err = sync(env, "--history-db", make_url(pg))
            expect(status == 1, f"{name}: --history-sync exit status {status}", sync_out, sync_err)
            texts["--history-sync --json"] = sync_out + sync_err
            status, show_out, show_err = cli(["--history", "--history-db", make_url(pg)], env)
            texts["--history --history-db"] = show_out + show_err
            for where, text in texts.items():
                expect(password not in text, f"{name}: the password is in {where}", text)
        expect(rows(pg) == [], "a refused run reached the table")


# ---- a database that hangs --------------------------------------------------------------------

def slow(tmp):
    """A server that takes connections but never answers (stopped): the run still ends, its
    database part gives up within its deadline, and the run waits pending for the next sync."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url = pg.url()
        group = sims(tmp, env, 1)
        pg.pause()
        try:
            started = time.monotonic()
            proc = subprocess.Popen([CLI, "-p", group.links[0], "--json", "-q", "--history-db", url],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            # Once the run's end is in the file the run is in its database part: the command line
            # is read there.
            cmdline = None
            while proc.poll() is None and not ended_in_file(env):
                time.sleep(0.02)
            recorded = time.monotonic()
            if proc.poll() is None:
                cmdline = read(f"/proc/{proc.pid}/cmdline")
            # When the result line arrives: before the database part, not after it.
            got = {}

            def drain(name, stream):
                first = stream.readline()
                got[name + "_at"] = time.monotonic()
                got[name] = first + stream.read()

            readers = [threading.Thread(target=drain, args=("out", proc.stdout)),
                       threading.Thread(target=drain, args=("err", proc.stderr))]
            for t in readers:
                t.start()
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            for t in readers:
                t.join()
            out, err = got["out"], got["err"]
            expect(proc.returncode != -9, "the run did not end within 60 s of a hanging database", out, err)
            ended = time.monotonic()
        finally:
            group.stop()
        r = json.loads(out)
        expect(proc.returncode == 0 and succeeded(r), f"exit status {proc.returncode}", out, err)
        expect(warning_re(target(pg), 1).search(err), "no warning of 1 pending run", out, err)
        expect(ended - started < 30, f"the run took {ended - started:.1f} s", out, err)
        expect(ended - recorded < 15, f"the database part held the run for {ended - recorded:.1f} s", out, err)
        line_at = got["out_at"]
        expect(line_at - recorded < ended - line_at, f"the result line waited for the database: out "
               f"{line_at - recorded:.1f} s after the entry was recorded, {ended - line_at:.1f} s before the end",
               out, err)
        expect(cmdline is not None, "the run ended before its database part could be watched", out, err)
        expect(pg.STATION_PASSWORD not in cmdline and "--history-db" in cmdline.split("\0"),
               f"the command line of the running program: {cmdline!r}", out, err)

        started = time.monotonic()
        status, r, out, err = sync(env, "--history-db", url)
        took = time.monotonic() - started
        expect(status == 1 and r["pending"] == 1 and r["error"], f"--history-sync of a hanging server: exit status "
               f"{status}", out, err)
        expect(took < 15, f"--history-sync of a hanging server took {took:.1f} s", out, err)
        # Three hosts (the same hanging one): one deadline (4 s) for them all, not one each.
        hosts = f"host={pg.host},{pg.host},{pg.host} port={PORT} dbname=line user=station " \
                f"password={pg.STATION_PASSWORD}"
        started = time.monotonic()
        status, r, out, err = sync(env, "--history-db", hosts)
        took = time.monotonic() - started
        expect(status == 1 and r["pending"] == 1 and r["error"], f"--history-sync of three hanging hosts: exit "
               f"status {status}", out, err)
        expect(took < 9, f"--history-sync of three hanging hosts took {took:.1f} s", out, err)
        pg.resume()
        status, out, err = cli(["--history-sync", "--history-db", url], env)
        expect(status == 0 and out == f"sent 1 run(s) to {target(pg)}; 0 pending\n",
               f"--history-sync after the server woke: exit status {status}", out, err)
        expect([r[0] for r in rows(pg)] == [r["runId"] for r in history(env)], "the run is not in the table")


# ---- a line's first use of the database ---------------------------------------------------------

STATIONS_AT_ONCE = 4


def first_use_at_once(tmp):
    """Stations with histories from before the database was named send them to it at the same
    moment, the table not there yet: every one of them gets its runs in, none fails on another's
    creating the table. Six fresh databases, so a race that is lost only now and then shows."""
    pg = start_or_skip()
    with pg:
        envs = [private_env(tmp, f"s{n}") for n in range(STATIONS_AT_ONCE)]
        group = sims(tmp, envs[0], STATIONS_AT_ONCE)
        try:
            results = at_once(*[lambda n=n: update(envs[n], group.links[n], "--station-name", f"bench-{n}")
                                for n in range(STATIONS_AT_ONCE)])
        finally:
            group.stop()
        for n, (status, r, out, err) in enumerate(results):
            expect(status == 0 and r["resultCode"] == 0, f"station {n}: exit status {status}", out, err)
        ids = sorted(r["runId"] for _, r, _, _ in results)
        for db in (f"line_{n}" for n in range(6)):
            pg.psql(f"CREATE DATABASE {db} OWNER station", dbname="postgres")
            url = pg.url(dbname=db)
            syncs = at_once(*[lambda env=env: cli(["--history-sync", "--history-db", url], env) for env in envs])
            for n, (status, out, err) in enumerate(syncs):
                expect(status == 0 and out == f"sent 1 run(s) to {target(pg, dbname=db)}; 0 pending\n",
                       f"database {db}, station {n}: --history-sync exit status {status}", out, err)
            stored = sorted(row[0] for row in pg.psql("SELECT run_id FROM sdcard_runs", dbname=db))
            expect(stored == ids, f"database {db}: the rows are not the stations' runs: {stored}")


# ---- the database from the environment and the configuration file --------------------------

def env_and_config(tmp):
    """SDCARD_HISTORY_DB and the configuration file's history-db = URL name the database as
    --history-db does."""
    pg = start_or_skip()
    with pg:
        by_env = private_env(tmp, "by_env", SDCARD_HISTORY_DB=pg.url())
        by_config = private_env(tmp, "by_config")
        folder = os.path.join(by_config["XDG_CONFIG_HOME"], "sdcard_up_date")
        os.makedirs(folder)
        # With the password in it, the file is its owner's alone to read.
        with open(os.open(os.path.join(folder, "station.conf"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"station-name = configured\nhistory-db = {pg.uri()}\n")
        group = sims(tmp, by_env, 2)
        try:
            results = at_once(*[lambda n=n, env=env: update(env, group.links[n])
                                for n, env in enumerate((by_env, by_config))])
        finally:
            group.stop()
        for name, (status, r, out, err) in zip(("environment", "configuration file"), results):
            expect(status == 0 and "warning" not in err, f"{name}: exit status {status}", out, err)
        stored = {row[0]: row[1] for row in rows(pg, "run_id, station")}
        expect(stored == {results[0][1]["runId"]: os.uname().nodename, results[1][1]["runId"]: "configured"},
               f"the rows are not the two runs: {stored}")


# ---- what did not arrive stays pending ---------------------------------------------------------

def made_entry(n, run_id=None, **extra):
    """A history entry as a run writes it, without a run."""
    e = {"schema": 1, "runId": run_id or str(uuid.uuid4()), "station": "bench-T", "operator": "op",
         "tags": {"unit": f"U{n:05}"}, "toolVersion": "0", "mode": "update", "port": "/dev/ttyT0", "usb": None,
         "logger": None, "controller": None, "image": None, "upToDate": None, "success": True, "exitStatus": 0,
         "resultCode": 0, "resultText": "done", "portError": None, "restarts": 0, "failedAttempts": 0,
         "firmwareIncomplete": False, "start": "2026-12-17T08:00:00.000+00:00",
         "end": f"2026-12-17T08:{n % 60:02}:00.000+00:00", "durationSeconds": 1.5}
    e.update(extra)
    return e


def append(env, *entries, raw=None):
    os.makedirs(os.path.dirname(history_path(env)), mode=0o700, exist_ok=True)
    with open(history_path(env), "a") as f:
        for e in entries:
            f.write(json.dumps(e) + "\n")
        if raw is not None:
            f.write(raw + "\n")


def not_taken(tmp):
    """A row a trigger drops, a run id the table holds with other content and an entry too large
    to read are not counted as sent: each stays pending with its reason (in the sync's JSON and on
    stderr), is offered again, and goes once the table takes it; the rest is not held up."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url = pg.url()
        first = made_entry(0)
        append(env, first)
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and r["sent"] == 1, "the first sync", out, err)

        # A trigger that drops every row.
        pg.psql("CREATE FUNCTION drop_row() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; END$$")
        pg.psql("CREATE TRIGGER drop_rows BEFORE INSERT ON sdcard_runs FOR EACH ROW EXECUTE FUNCTION drop_row()")
        dropped = [made_entry(n) for n in range(1, 11)]
        append(env, *dropped)
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 1 and (r["sent"], r["pending"]) == (0, 10) and len(r["held"]) == 10,
               "rows a trigger dropped were counted as sent", out, err)
        expect({h["runId"] for h in r["held"]} == {e["runId"] for e in dropped}
               and all("trigger" in h["reason"] for h in r["held"]) and "trigger" in (r["error"] or "")
               and "trigger" in err, "the dropped rows' reason", out, err)
        status, r, out, err = sync(env, "--history-db", url, "--dry-run")
        expect(r["pending"] == 10 and len(r["held"]) == 10, "--dry-run after rows were dropped", out, err)
        expect(len(rows(pg)) == 1, "the table is not as the trigger left it")
        pg.psql("DROP TRIGGER drop_rows ON sdcard_runs")
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and (r["sent"], r["pending"], r["held"]) == (10, 0, []),
               "the dropped rows once the trigger is gone", out, err)
        expect([row[0] for row in rows(pg)] == [e["runId"] for e in [first, *dropped]], "the rows after the retry")

        # A run id already there with another line's content.
        taken = str(uuid.uuid4())
        pg.psql(f"INSERT INTO sdcard_runs (run_id, station, success, entry) VALUES ('{taken}', 'line-9', true, "
                f"'{{\"other\": 1}}')")
        clash, fine = made_entry(11, run_id=taken), made_entry(12)
        append(env, clash, fine)
        for attempt in (1, 2):
            status, r, out, err = sync(env, "--history-db", url)
            expect(status == 1 and r["pending"] == 1 and r["sent"] == (1 if attempt == 1 else 0)
                   and [h["runId"] for h in r["held"]] == [taken] and "other content" in r["held"][0]["reason"]
                   and "other content" in err, f"attempt {attempt}: a run id with other content", out, err)
        stored = dict(rows(pg, "run_id, station"))
        expect(stored[taken] == "line-9" and fine["runId"] in stored and len(stored) == 13,
               f"the table after the clash: {stored}")

        # An entry over 1 MiB (a line of an older tool, or edited by hand) is never skipped unsaid.
        big = json.dumps(made_entry(13, tags={"unit": "U13", "note": "x" * (1 << 20)}))
        append(env, raw=big)
        status, r, out, err = sync(env, "--history-db", url, "--dry-run")
        expect(r["pending"] == 2, "--dry-run does not count the entry too large", out, err)
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 1 and r["pending"] == 2 and any(h["runId"] is None and "MiB" in h["reason"]
                                                         for h in r["held"]),
               "an entry too large to read is not pending with its reason", out, err)



def purged(tmp):
    """Runs a line removed on purpose (older than the horizon it records in sdcard_runs_purged)
    are not sent again by a station whose bookkeeping is lost; newer ones are checked as before."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url = pg.url()
        old = [made_entry(n, end=f"2024-0{1 + n % 9}-01T08:00:00.000+00:00") for n in range(5)]
        new = [made_entry(n) for n in range(5, 8)]
        append(env, *old, *new)
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and r["sent"] == 8, "the first sync", out, err)
        pg.psql("DELETE FROM sdcard_runs WHERE finished_at < '2025-01-01'")
        pg.psql("INSERT INTO sdcard_runs_purged (before) VALUES ('2025-01-01T00:00:00Z')")
        os.unlink(bookkeeping_path(env))
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and (r["sent"], r["pending"], r["purged"]) == (3, 0, 5),
               "a sync after the purge and a lost bookkeeping file", out, err)
        expect(sorted(row[0] for row in rows(pg)) == sorted(e["runId"] for e in new), "purged runs came back")



def schema_and_pages(tmp):
    """The table the program makes is of schema 2 (its comment, inserted_by, its indexes); one of a
    newer schema is never written; reads come a page at a time, as a JSON array or JSON Lines,
    in the read order (runs without an end first), however many pages."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url = pg.url()
        append(env, made_entry(0))
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and r["sent"] == 1, "the first sync", out, err)
        expect(pg.psql("SELECT obj_description('sdcard_runs'::regclass, 'pg_class'), inserted_by FROM sdcard_runs")
               == [["sdcard-update schema 2", "station"]], "the table's schema and inserted_by")
        indexes = {row[0] for row in pg.psql("SELECT indexname FROM pg_indexes WHERE tablename = 'sdcard_runs'")}
        expect({"sdcard_runs_order", "sdcard_runs_station_order", "sdcard_runs_tags", "sdcard_runs_unit",
                "sdcard_runs_incomplete", "sdcard_runs_failures"} <= indexes, f"the indexes: {indexes}")

        # 2500 runs more by the server: three pages and a half, a few without an end.
        pg.psql("INSERT INTO sdcard_runs (run_id, finished_at, station, success, entry) "
                "SELECT gen_random_uuid(), CASE WHEN i % 500 = 7 THEN NULL ELSE "
                "timestamptz '2026-01-01 00:00Z' + i * interval '1 minute' END, 'line-' || (i % 3), true, "
                "jsonb_build_object('n', i, 'station', 'line-' || (i % 3)) FROM generate_series(1, 2500) i")
        order = [json.loads(row[0]) for row in
                 pg.psql("SELECT entry::text FROM sdcard_runs ORDER BY finished_at NULLS FIRST, seq")]
        status, out, err = cli(["--history", "0", "--json", "--history-db", url], env)
        expect(status == 0 and json.loads(out) == order, "--history 0 --json is not every run in order", "", err)
        status, out, err = cli(["--history", "1500", "--json-lines", "--history-db", url], env)
        expect(status == 0 and [json.loads(line) for line in out.splitlines()] == order[-1500:],
               "--history 1500 --json-lines is not the last 1500 runs, one a line", "", err)
        status, out, err = cli(["--history", "0", "--json-lines", "--station-name", "line-1", "--history-db", url],
                               env)
        expect(status == 0 and [json.loads(line) for line in out.splitlines()] ==
               [e for e in order if e.get("station") == "line-1"], "--station-name line-1 over pages", "", err)

        pg.psql("COMMENT ON TABLE sdcard_runs IS 'sdcard-update schema 3'")
        append(env, made_entry(1))
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 1 and r["pending"] == 1 and "newer than this program knows" in (r["error"] or ""),
               "a table of a newer schema was written", out, err)
        expect(len(rows(pg)) == 2501, "a row went into a table of a newer schema")


BACKLOG = 20000  # runs: about 6 s of sending on an idle machine, past one deadline of 4 s


def long_backlog(tmp):
    """A manual --history-sync of a long backlog goes through whole (each transaction has a deadline
    of its own; the whole used to stop at about 14,000 of 20,000 with "did not answer in time"),
    its progress on stderr and its outcome alone on stdout; --dry-run's exit status says whether runs
    are pending. Then a read of those runs that waits on a server that stopped answering ends
    within a second of SIGINT (exit status 20), not at its deadline."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url = pg.url()
        append(env, *[made_entry(n) for n in range(BACKLOG)])
        status, out, err = cli(["--history-sync", "--dry-run", "--history-db", url], env)
        expect(status == 1 and out == f"{BACKLOG} run(s) pending for {target(pg)}\n", "--dry-run of a backlog",
               out, err)
        status, r, out, err = sync(env, "--history-db", url)
        expect(status == 0 and (r["sent"], r["pending"], r["error"]) == (BACKLOG, 0, None),
               f"--history-sync of {BACKLOG} runs: exit status {status}", out, err)
        progress = re.findall(rf"^sdcard-update: shared history \S+: (\d+) of {BACKLOG} run\(s\) sent$", err, re.M)
        expect(progress and int(progress[-1]) == BACKLOG and len(progress) == BACKLOG // 500,
               "no progress of the sync on stderr", out, err)
        expect(len(rows(pg)) == BACKLOG, "the table does not hold the backlog")
        status, out, err = cli(["--history-sync", "--dry-run", "--history-db", url], env)
        expect(status == 0 and out == f"0 run(s) pending for {target(pg)}\n", "--dry-run with nothing pending", out,
               err)

        proc = subprocess.Popen([CLI, "--history", "0", "--json-lines", "--history-db", url], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first = proc.stdout.readline()
            expect(first.startswith(b"{"), f"the read showed no run: {first!r}")
            pg.pause()  # the next page never comes
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            rest, err = proc.communicate(timeout=30)
            took = time.monotonic() - sent
        finally:
            pg.resume()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err = err.decode(errors="replace")
        expect(proc.returncode == 20 and took < 1.0 and "cancelled" in err,
               f"a read waiting on the database: exit status {proc.returncode} {took:.2f} s after SIGINT", "", err)
        expect(len(rest.splitlines()) + 1 < BACKLOG, "the read went on to its end")


# The table as the first release made it (schema 1): no comment, no inserted_by, no checks, its
# own three indexes.
SCHEMA_1 = """
CREATE TABLE sdcard_runs (
  run_id uuid PRIMARY KEY, seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE, finished_at timestamptz,
  station text, operator text, tags jsonb NOT NULL DEFAULT '{}', port text, adapter_serial text,
  logger_class integer, logger_version text, controller_version_before text, image_version text,
  image_sha256 text, success boolean NOT NULL, result_code integer, result_text text,
  firmware_incomplete boolean NOT NULL DEFAULT false, duration_seconds double precision,
  entry jsonb NOT NULL, received_at timestamptz NOT NULL DEFAULT now());
CREATE INDEX sdcard_runs_finished_at ON sdcard_runs (finished_at);
CREATE INDEX sdcard_runs_station ON sdcard_runs (station, finished_at);
CREATE INDEX sdcard_runs_tags ON sdcard_runs USING gin (tags jsonb_path_ops);
"""
# Five runs in it, the third with tags that schema 2's check refuses.
SCHEMA_1_ROWS = """
INSERT INTO sdcard_runs (run_id, finished_at, station, tags, success, entry)
SELECT gen_random_uuid(), timestamptz '2025-01-01 00:00Z' + i * interval '1 hour', 'old',
       CASE WHEN i = 3 THEN '["A3"]' ELSE jsonb_build_object('unit', 'A' || i) END, true, jsonb_build_object('n', i)
FROM generate_series(1, 5) i
"""


def schema_of(pg):
    """The table's comment and whether it has inserted_by."""
    return pg.psql("SELECT obj_description('sdcard_runs'::regclass, 'pg_class'), EXISTS (SELECT 1 FROM "
                   "information_schema.columns WHERE table_name = 'sdcard_runs' AND column_name = 'inserted_by')")[0]


def migration(tmp):
    """A table of schema 1 (the first release's, made here by SQL) is read as it is and brought to
    schema 2 by the first send, by one of two stations sending at once, every row kept; a row that
    breaks a new check leaves that check NOT VALID, and the send says so. A station that may not
    alter the table sends into it as before, saying why."""
    pg = start_or_skip()
    with pg:
        envs = [private_env(tmp, f"s{n}") for n in range(2)]
        url = pg.url()
        status, out, err = cli(["--history", "5", "--json", "--history-db", url], envs[0])
        expect(status == 0 and out == "[]\n" and rows(pg) == [], "a read without a table", out, err)

        pg.psql("SET ROLE station; " + SCHEMA_1 + SCHEMA_1_ROWS)
        before = rows(pg, "run_id, tags::text, entry::text")
        status, out, err = cli(["--history", "0", "--json", "--history-db", url], envs[0])
        expect(status == 0 and [e["n"] for e in json.loads(out)] == [1, 2, 3, 4, 5], "the read of schema 1", out,
               err)
        expect(schema_of(pg) == ["", "f"], "a read changed the table")

        for n, env in enumerate(envs):
            append(env, made_entry(n))
        results = at_once(*[lambda env=env: sync(env, "--history-db", url) for env in envs])
        for status, r, out, err in results:
            expect(status == 0 and r["sent"] == 1 and r["pending"] == 0 and r["error"] is None,
                   "a send to a table of schema 1", out, err)
        said = [(r["notice"], err) for _, r, _, err in results if r["notice"]]
        notice = ("the table sdcard_runs was brought to schema 2, but 1 row(s) of sdcard_runs break CHECK "
                  "(jsonb_typeof(tags) = 'object'): it holds for new rows only (NOT VALID) until they are mended "
                  "and sdcard_runs_tags_check is validated")
        expect(len(said) == 1 and said[0][0] == notice and
               f"sdcard-update: warning: shared history {target(pg)}: {notice}\n" in said[0][1],
               f"not one station said the check is NOT VALID: {said}")
        expect(schema_of(pg) == ["sdcard-update schema 2", "t"], "the table is not of schema 2")
        expect(rows(pg, "run_id, tags::text, entry::text")[:5] == before and len(rows(pg)) == 7,
               "the rows of schema 1 are not kept")
        expect(pg.psql("SELECT DISTINCT inserted_by FROM sdcard_runs") == [["station"]], "inserted_by")
        expect(pg.psql("SELECT conname, convalidated FROM pg_constraint WHERE conrelid = 'sdcard_runs'::regclass "
                       "AND contype = 'c' ORDER BY conname") ==
               [["sdcard_runs_entry_check", "t"], ["sdcard_runs_tags_check", "f"]], "the checks")
        indexes = {row[0] for row in pg.psql("SELECT indexname FROM pg_indexes WHERE tablename = 'sdcard_runs'")}
        expect({"sdcard_runs_order", "sdcard_runs_station_order", "sdcard_runs_tags", "sdcard_runs_unit",
                "sdcard_runs_incomplete", "sdcard_runs_failures"} <= indexes, f"the indexes: {indexes}")
        expect(pg.psql("SELECT to_regclass('sdcard_runs_purged') IS NOT NULL") == [["t"]], "sdcard_runs_purged")

        # The DBA's own table of schema 1, where stations may only insert and read.
        pg.psql("DROP TABLE sdcard_runs, sdcard_runs_purged; " + SCHEMA_1 + "GRANT SELECT, INSERT ON sdcard_runs TO "
                "station")
        append(envs[0], made_entry(2))
        status, r, out, err = sync(envs[0], "--history-db", url)
        expect(status == 0 and r["sent"] == 1 and r["pending"] == 0 and
               re.fullmatch(r"the table sdcard_runs is of schema 1 and could not be brought to 2 \(.*permission "
                            r"denied.*\); runs go into it as before; docs/station.md shows how to do it by hand",
                            r["notice"] or ""), "a table the station may not alter", out, err)
        expect(schema_of(pg) == ["", "f"] and len(rows(pg)) == 1, "the DBA's table was changed")

        # The station's own table of schema 1, over 64 MiB (36,000 runs of 1.9 KB, each kept in the
        # table's own pages): building its indexes would hold the line's inserts past the send.
        pg.psql("DROP TABLE sdcard_runs; SET ROLE station; " + SCHEMA_1 +
                "INSERT INTO sdcard_runs (run_id, success, entry) SELECT gen_random_uuid(), true, "
                "jsonb_build_object('pad', repeat(md5(i::text), 58)) FROM generate_series(1, 36000) i")
        append(envs[0], made_entry(3))
        status, r, out, err = sync(envs[0], "--history-db", url)
        expect(status == 0 and r["sent"] == 1 and
               re.fullmatch(r"the table sdcard_runs is of schema 1 and too large \(\d+ MiB\) to be brought to "
                            r"schema 2 while a run is sent; runs go into it as before; docs/station.md shows how to "
                            r"do it by hand",
                            r["notice"] or ""), "a large table of schema 1", out, err)
        expect(schema_of(pg) == ["", "f"], "the large table was changed")


def station_first(tmp):
    """--station with a database that hangs: a logger's result line and JSON line are out before
    the send to the database begins (its warning comes after them), and the station still ends
    at Ctrl-C with the run pending."""
    pg = start_or_skip()
    with pg:
        env = private_env(tmp, "station")
        url = pg.url()
        pg.pause()
        proc = subprocess.Popen([CLI, "--station", "--json", "--history-db", url], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        # stderr is read as it comes, so that the test waits on the warning itself instead of
        # a fixed time (a slow build, such as ThreadSanitizer's, sends later).
        err_lines = []
        warned = threading.Event()

        def read_err():
            for text in proc.stderr:
                err_lines.append(text.rstrip("\n"))
                if "warning: shared history" in text:
                    warned.set()

        reader = threading.Thread(target=read_err, daemon=True)
        reader.start()
        group = None
        r = {}
        out = ""
        try:
            time.sleep(1.0)
            group = sims(tmp, env, 1)
            while True:  # the feed's events up to the run's end
                line = proc.stdout.readline()
                expect(proc.poll() is None and line.startswith("{"), "no JSON line from the station", line,
                       "\n".join(err_lines))
                r = json.loads(line)
                if r["event"] == "finished":
                    break
            warned.wait(120)  # the send's deadline (4 s) passes: its warning is out
        finally:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            out = proc.stdout.read()
            reader.join(10)
            if group:
                group.stop()
            pg.resume()
        err = "\n".join(err_lines)
        result = [n for n, text in enumerate(err_lines) if group.links[0] in text and " exit " in text]
        warning = [n for n, text in enumerate(err_lines) if "warning: shared history" in text]
        expect(r.get("exitStatus") == 0 and result and warning, "no result line or no warning of the database",
               out, err)
        expect(result[0] < warning[0], "the result line waited for the database's send", out, err)
        status, out, err = cli(["--history-sync", "--dry-run", "--history-db", url], env)
        expect(out == f"1 run(s) pending for {target(pg)}\n", "the run is not pending", out, err)


SCENARIOS = {f.__name__: f for f in (two_stations, first_use_at_once, db_away, crash_between, refusals, slow,
                                     env_and_config, not_taken, purged,
                                     schema_and_pages, migration, station_first, long_backlog)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
