#!/usr/bin/env python3
"""History reads and sends end when asked: within a second of SIGINT or SIGTERM (exit status 20),
whatever they wait for (a reader of stdout that stalls, a database server that never answers), and
as soon as the reader of their output goes away (exit status 1). Each bound is measured from the
signal sent, or the pipe closed, to the exit seen.

Usage: history_signals.py BIN_DIR SCENARIO
"""
import fcntl
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import SimGroup  # noqa: E402

BIN, SCENARIO = sys.argv[1:3]
CLI = os.path.join(BIN, "sdcard-update")
BOUND = 1.0  # seconds from the event to the exit
LIMIT = 60   # a program that never ends at all


def expect(cond, message, err=""):
    if not cond:
        raise AssertionError(f"{message}\nstderr:\n{err[-3000:]}")


def private_env(tmp):
    """Runtime, state and config folders and a home of the test's own; no database settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG") and k != "SDCARD_HISTORY_DB"}
    for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME"):
        folder = os.path.join(tmp, name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    return env


def write_history(env, count):
    folder = os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "history.jsonl"), "w") as f:
        for n in range(count):
            f.write(json.dumps({"schema": 1, "runId": str(uuid.uuid4()), "port": "/dev/ttyT0", "success": True,
                                "exitStatus": 0, "resultCode": 0, "resultText": "done " + "x" * 400,
                                "end": f"2026-12-17T08:{n % 60:02}:00.000+00:00"}) + "\n")


def wait_exit(proc, since):
    """Seconds from `since` to the program's exit (LIMIT and a kill when it does not end)."""
    try:
        proc.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return time.monotonic() - since


def pipe_full(fd):
    """True once the pipe behind `fd` holds as much as it can: its writer is blocked."""
    held = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
    return int.from_bytes(held, sys.byteorder) >= fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ


# ---- the local history --------------------------------------------------------------------

def local_read(tmp):
    """--history 0 of a history file: SIGINT or SIGTERM while stdout's reader stalls (the program
    blocked in its write) ends it within a second, exit status 20, saying so; a reader that goes
    away (| head -c 100) ends it within a second, exit status 1, without a word."""
    env = private_env(tmp)
    write_history(env, 20000)  # about 10 MB: far more than a pipe holds
    for sig in (signal.SIGINT, signal.SIGTERM):
        for form in ("--json", "--json-lines"):
            proc = subprocess.Popen([CLI, "--history", "0", form], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            started = time.monotonic()
            while not pipe_full(proc.stdout.fileno()) and proc.poll() is None and time.monotonic() - started < LIMIT:
                time.sleep(0.01)
            expect(proc.poll() is None, f"{sig.name} {form}: the read ended before it filled the pipe")
            sent = time.monotonic()
            proc.send_signal(sig)
            took = wait_exit(proc, sent)
            out = proc.stdout.read()
            err = proc.stderr.read().decode(errors="replace")
            expect(proc.returncode == 20 and took < BOUND and "cancelled" in err,
                   f"{sig.name} {form}: exit status {proc.returncode} {took:.2f} s after the signal", err)
            expect(not out.rstrip().endswith(b"]"), f"{sig.name} {form}: output cut short looks whole")
            print(f"{sig.name} {form}: ended {took:.3f} s after the signal")

    proc = subprocess.Popen([CLI, "--history", "0", "--json-lines"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdout.read(100)
    proc.stdout.close()
    gone = time.monotonic()
    took = wait_exit(proc, gone)
    err = proc.stderr.read().decode(errors="replace")
    expect(proc.returncode == 1 and took < BOUND and err == "",
           f"reader gone: exit status {proc.returncode} {took:.2f} s after the pipe closed", err)
    print(f"reader gone: ended {took:.3f} s after the pipe closed")


# ---- a database server that never answers ----------------------------------------------------

class SilentServer:
    """A TCP socket on the loopback that takes connections and never says a word."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.taken = []
        self.accepted = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.taken.append(conn)
            self.accepted.set()

    def close(self):
        self.sock.close()
        for conn in self.taken:
            conn.close()


# name: (the command line's options besides the connection string, the exit status once signalled)
SILENT_CASES = {
    "history_read": (["--history", "0", "--json"], 20),
    "history_sync": (["--history-sync", "--json"], 20),
    # A run's own send, after its result: the run's status stands.
    "run_send": (["-p", "LINK", "--json", "-q"], 0),
}


def silent_server(tmp):
    """--history --history-db, --history-sync and a run's send against a server that accepts and
    never answers: SIGINT or SIGTERM once it has the connection ends each within a second, the
    read and the sync with exit status 20 (they used to sit out their deadlines of 10 and 4 s and
    end with 1), the run with its own, its entry left pending."""
    env = private_env(tmp)
    write_history(env, 3)  # pending for the sync
    sims = SimGroup(BIN, os.path.join(tmp, "sim"), 1, env=env, link=False)
    try:
        for name, (options, status) in SILENT_CASES.items():
            for sig in (signal.SIGINT, signal.SIGTERM):
                server = SilentServer()
                try:
                    url = f"host=127.0.0.1 port={server.port} dbname=line user=station password=s3cret " \
                          "connect_timeout=60"
                    args = [sims.links[0] if a == "LINK" else a for a in options]
                    proc = subprocess.Popen([CLI, *args, "--history-db", url], env=env, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    expect(server.accepted.wait(LIMIT), f"{name}: the program never connected")
                    sent = time.monotonic()
                    proc.send_signal(sig)
                    took = wait_exit(proc, sent)
                finally:
                    server.close()
                out = proc.stdout.read().decode(errors="replace")
                err = proc.stderr.read().decode(errors="replace")
                expect(proc.returncode == status and took < BOUND and "cancelled" in err and "s3cret" not in out + err,
                       f"{name} {sig.name}: exit status {proc.returncode} {took:.2f} s after the signal", err)
                if name == "history_sync":
                    r = json.loads(out)
                    expect((r["sent"], r["pending"], r["error"]) == (0, 3, "cancelled"), f"{name}: {out}", err)
                print(f"{name} {sig.name}: ended {took:.3f} s after the signal")
    finally:
        sims.stop()


SCENARIOS = {f.__name__: f for f in (local_read, silent_server)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
