#!/usr/bin/env python3
"""What the command line trusts: a station.conf that someone other than its owner could have
written, or that is no regular file, is refused before anything runs; a FIFO where a file is
expected holds nothing up; the database password shows in no form in the process's arguments
and no other argument changes; a connection string libpq cannot read is a usage error at start;
the tag command gets no database settings.

Usage: trust.py BIN_DIR SCENARIO
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import SimGroup, run_program  # noqa: E402

BIN, SCENARIO = sys.argv[1:3]
CLI = os.path.join(BIN, "sdcard-update")
# Long enough for a loaded machine; a program that waits on a FIFO never ends at all.
LIMIT = 60


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def private_env(tmp, **extra):
    """Runtime, state and config folders and a home of the test's own; no PG* variables."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG") and k != "SDCARD_HISTORY_DB"}
    for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME"):
        folder = os.path.join(tmp, name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    env.update(extra)
    return env


def cli(args, env, limit=LIMIT):
    return run_program([CLI, *args], env, limit)


# ---- station.conf: only what its owner wrote ----------------------------------------------

def as_root():
    return os.geteuid() == 0


def nobody():
    import pwd
    return pwd.getpwnam("nobody").pw_uid


# name: (how the file is made from (path, text), exit status, what stderr says, the fix it gives;
#        run only as root)
CONFIG_CASES = {
    "owner_only": (lambda p, t: write(p, t, 0o644), None, None, None, False),
    "group_writable": (lambda p, t: write(p, t, 0o664), 2, "is writable by group or others", "chmod go-w", False),
    "world_writable": (lambda p, t: write(p, t, 0o646), 2, "is writable by group or others", "chmod go-w", False),
    "folder_writable": (lambda p, t: (write(p, t, 0o644), os.chmod(os.path.dirname(p), 0o777)), 2,
                        "its folder", "chmod go-w", False),
    "other_owner": (lambda p, t: (write(p, t, 0o644), os.chown(p, nobody(), -1)), 2, "belongs to nobody",
                    "chown root", True),
    "fifo": (lambda p, t: os.mkfifo(p, 0o644), 2, "is a FIFO, not a regular file", None, False),
    "dev_zero": (lambda p, t: os.symlink("/dev/zero", p), 2, "is a device, not a regular file", None, False),
    "folder": (lambda p, t: os.mkdir(p, 0o755), 2, "is a folder, not a regular file", None, False),
    "too_large": (lambda p, t: write(p, t + "#" * (70 * 1024) + "\n", 0o644), 2, "more than 65536", None, False),
}


def write(path, text, mode):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def config_refusals(tmp):
    """station.conf, made each way of the table: refused with exit status 2, the reason and the fix,
    before its tag command could run; the file its owner alone could write is read. The FIFO and
    the link to /dev/zero end at once (they used to block for good and take 1 GB)."""
    for name, (make, want_status, says, fix, root_only) in CONFIG_CASES.items():
        if root_only and not as_root():
            print(f"{name}: skipped (a file of another user can be made only as root)")
            continue
        case = os.path.join(tmp, name)
        env = private_env(case)
        folder = os.path.join(env["XDG_CONFIG_HOME"], "sdcard_up_date")
        os.makedirs(folder, mode=0o755)
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "station.conf")
        marker = os.path.join(case, "tag-command-ran")
        make(path, f"station-name = trusted\ntag-command = touch '{marker}'\n")
        started = time.monotonic()
        status, out, err = cli(["--info", "--json", "-p", os.path.join(case, "no-such-port")], env)
        took = time.monotonic() - started
        if want_status is None:
            expect(status != 2 and "station.conf" not in err, f"{name}: a sound file refused, exit status {status}",
                   out, err)
            expect('"station":"trusted"' in out.replace(" ", ""), f"{name}: the file was not read", out, err)
            continue
        expect(status == want_status, f"{name}: exit status {status}, expected {want_status}", out, err)
        expect(f"{path}: " in err and says in err and "not read" in err, f"{name}: the reason is not given", out,
               err)
        expect(fix is None or f"(fix: {fix}" in err, f"{name}: the fix is not given", out, err)
        expect(not os.path.exists(marker), f"{name}: the refused file's tag command ran", out, err)
        print(f"{name}: refused in {took:.2f} s: {err.strip()}")


# ---- a password in a station.conf that others may read --------------------------------------

# name: (history-db's value, the file's mode, refused)
SECRET_CONFIG_CASES = {
    "password_world_readable": ("host=/nowhere dbname=line password=s3cret-pw", 0o644, True),
    "password_group_readable": ("host=/nowhere dbname=line password=s3cret-pw", 0o640, True),
    "sslpassword_readable": ("postgresql://station@/line?host=/nowhere&sslpassword=s3cret-pw", 0o604, True),
    "uri_password_readable": ("postgresql://station:s3cret-pw@/line?host=/nowhere", 0o644, True),
    "password_owner_only": ("host=/nowhere dbname=line password=s3cret-pw", 0o600, False),
    "no_password_readable": ("host=/nowhere dbname=line user=station", 0o644, False),
}


def config_secret_readable(tmp):
    """A station.conf whose history-db holds a secret is refused (exit status 2, the fix named) while
    group or others may read it, as ssh refuses a private key others can read; read once it is 0600,
    and a connection string without a secret may stay readable."""
    for name, (url, mode, refused) in SECRET_CONFIG_CASES.items():
        case = os.path.join(tmp, name)
        env = private_env(case)
        folder = os.path.join(env["XDG_CONFIG_HOME"], "sdcard_up_date")
        os.makedirs(folder, mode=0o755)
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "station.conf")
        write(path, f"station-name = trusted\nhistory-db = {url}\n", mode)
        status, out, err = cli(["--info", "--json", "-p", os.path.join(case, "no-such-port")], env)
        expect("s3cret-pw" not in out + err, f"{name}: the password is repeated", out, err)
        if not refused:
            expect(status != 2 and "station.conf" not in err, f"{name}: refused, exit status {status}", out, err)
            continue
        expect(status == 2 and f"{path}:2: history-db holds a password" in err and "readable by group or others"
               in err and f"(fix: chmod 600 '{path}'" in err, f"{name}: exit status {status}", out, err)


# ---- a FIFO at the shared history's bookkeeping file ---------------------------------------

def bookkeeping_fifo(tmp):
    """A FIFO where the history's bookkeeping (history.jsonl.shared) belongs: counting and sending
    what is pending ends at once (opening it used to wait for a writer for good)."""
    env = private_env(tmp)
    folder = os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date")
    os.makedirs(folder, mode=0o700)
    history = os.path.join(folder, "history.jsonl")
    with open(history, "w") as f:
        f.write('{"runId":"0b8f4a62-5a8e-4c47-9d0e-3f0c2b1a9e77","exitStatus":0}\n')
    os.mkfifo(history + ".shared", 0o600)
    # A database that is not there: the bookkeeping is read before any connection.
    url = f"host={os.path.join(tmp, 'no-server')} dbname=line user=station connect_timeout=2"
    status, out, err = cli(["--history-sync", "--dry-run", "--history-db", url], env)
    expect(status == 1 and out == f"1 run(s) pending for station@{os.path.join(tmp, 'no-server')}/line\n",
           f"--history-sync --dry-run: exit status {status}", out, err)
    status, out, err = cli(["--history-sync", "--history-db", url], env)
    expect(status == 1 and "1 pending" in out, f"--history-sync: exit status {status}", out, err)


# ---- the password in the process's arguments -----------------------------------------------

# name: (connection string, as the process list must show it, the secrets that must not show)
PASSWORD_FORMS = {
    "words": ("host=/nowhere port=5481 dbname=line user=station password=s3cret-pw",
              "host=/nowhere port=5481 dbname=line user=station password=*********", ["s3cret-pw"]),
    # Shorter than any mask: what follows must not move (it showed as port=548).
    "short_before_port": ("password=pw port=5481 host=/nowhere", "password=** port=5481 host=/nowhere",
                          ["password=pw"]),
    "spaces_around": ("host=/nowhere password = s3cret-pw port=5481",
                      "host=/nowhere password = ********* port=5481", ["s3cret-pw"]),
    "quoted": ("host=/nowhere password='it\\'s a s3cret' port=5481",
               "host=/nowhere password='" + "*" * 14 + "' port=5481", ["s3cret", "it\\'s"]),
    "escaped": ("host=/nowhere password=s3\\ cret\\\\pw port=5481",
                "host=/nowhere password=" + "*" * 12 + " port=5481", ["s3", "cret"]),
    "uri_percent": ("postgresql://station:s%33cret%40pw@localhost:5481/line?connect_timeout=2",
                    "postgresql://station:*************@localhost:5481/line?connect_timeout=2",
                    ["s%33cret", "s3cret", "cret%40pw"]),
    "uri_parameter": ("postgres://station@localhost:5481/line?password=s3cret%2Dpw&connect_timeout=2",
                      "postgres://station@localhost:5481/line?password=***********&connect_timeout=2",
                      ["s3cret"]),
    # The TLS key's passphrase is as secret as the password (libpq marks both so).
    "sslpassword_words": ("host=/nowhere sslpassword=k3y-phrase password='s3cret' port=5481",
                          "host=/nowhere sslpassword=********** password='******' port=5481",
                          ["k3y-phrase", "s3cret"]),
    "sslpassword_uri": ("postgresql://station@localhost:5481/line?ssl%70assword=k3y%2Dphrase&sslmode=prefer",
                        "postgresql://station@localhost:5481/line?ssl%70assword=************&sslmode=prefer",
                        ["k3y"]),
}


def running_cmdline(args, env):
    """The process list's view of a station started with `args`, once it waits for loggers."""
    proc = subprocess.Popen([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        line = proc.stderr.readline().decode(errors="replace")
        if "warning: no match rule" in line:  # these stations serve any adapter on purpose
            line = proc.stderr.readline().decode(errors="replace")
        expect("waiting for loggers" in line, f"the station did not start: {line!r}")
        with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
            return f.read().decode(errors="replace").split("\0")[:-1]
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()


def password_hidden(tmp):
    """Each form of password libpq takes is overwritten byte for byte in the running program's
    arguments, whether given as --history-db URL or --history-db=URL; every other argument, and
    every other byte of the connection string, is as given."""
    env = private_env(tmp)
    for name, (url, shown, secrets) in PASSWORD_FORMS.items():
        for joined in (False, True):
            given = ["--history-db=" + url] if joined else ["--history-db", url]
            want = ["--history-db=" + shown] if joined else ["--history-db", shown]
            args = ["--station", *given, "--station-name", "port=5481"]
            seen = running_cmdline(args, env)
            expect(seen == [CLI, "--station", *want, "--station-name", "port=5481"],
                   f"{name}{' (joined)' if joined else ''}: the process list shows {seen!r}")
            for secret in secrets:
                expect(all(secret not in a for a in seen[2:-2]), f"{name}: {secret!r} shows in {seen!r}")


# ---- a connection string that libpq cannot read ----------------------------------------------

BAD_URLS = {
    # name: (connection string, where it is given)
    "no_equals": ("s3cret-pw", "option"),
    "unterminated_quote": ("host=/nowhere password='s3cret-pw", "option"),
    "unknown_key": ("host=/nowhere pasword=s3cret-pw", "environment"),
    "bad_uri": ("postgresql://station:s3cret-pw@/line?nosuchkey=1", "config"),
}


def bad_url(tmp):
    """A connection string libpq cannot read is a usage error at start (exit status 2, said once,
    the password not repeated), wherever it comes from, even for --info: no run starts with it."""
    for name, (url, where) in BAD_URLS.items():
        case = os.path.join(tmp, name)
        env = private_env(case)
        args = ["--info", "-p", os.path.join(case, "no-such-port")]
        if where == "option":
            args += ["--history-db", url]
        elif where == "environment":
            env["SDCARD_HISTORY_DB"] = url
        else:
            folder = os.path.join(env["XDG_CONFIG_HOME"], "sdcard_up_date")
            os.makedirs(folder)
            write(os.path.join(folder, "station.conf"), f"history-db = {url}\n", 0o600)
        status, out, err = cli(args, env)
        expect(status == 2 and "connection string" in err and err.count("\n") == 1,
               f"{name} ({where}): exit status {status}", out, err)
        expect("s3cret-pw" not in out + err, f"{name}: the password is repeated", out, err)


# ---- the tag command's environment ----------------------------------------------------------

def tag_command_environment(tmp):
    """The tag command runs without SDCARD_HISTORY_DB and every PG* variable: a scanner's script
    has no business with the database or its password; the rest of the environment it keeps."""
    env = private_env(tmp, SDCARD_HISTORY_DB=f"host={os.path.join(tmp, 'no-server')} dbname=line",
                      PGPASSWORD="s3cret-pw", PGHOST="/nowhere", PGPASSFILE="/nowhere/pgpass", KEPT="yes")
    seen = os.path.join(tmp, "tag-command.env")
    sims = SimGroup(BIN, os.path.join(tmp, "sim"), 1, env=env, link=False)
    try:
        status, out, err = cli(["-p", sims.links[0], "--info", "--tag-command", f"env > '{seen}'"], env)
    finally:
        sims.stop()
    expect(status == 0, f"exit status {status}", out, err)
    with open(seen) as f:
        names = {line.split("=", 1)[0] for line in f.read().splitlines() if "=" in line}
    expect("SDCARD_HISTORY_DB" not in names and not any(n.startswith("PG") for n in names),
           f"the tag command got the database settings: {sorted(names)}")
    expect({"KEPT", "PATH", "SDCARD_PORT"} <= names, f"the tag command lost its environment: {sorted(names)}")


SCENARIOS = {f.__name__: f for f in (config_refusals, config_secret_readable, bookkeeping_fifo, password_hidden,
                                     bad_url, tag_command_environment)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
