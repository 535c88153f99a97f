"""A PostgreSQL server of a test's own: a fresh cluster in a temporary folder, reached only through
the Unix socket in that folder, with password (scram-sha-256) authentication.

PostgreSQL refuses to run as root, and CI runs as root: there the folder is handed to `nobody` and
initdb and postgres run as nobody through setpriv. Without a server (no initdb, setpriv refused)
`start_or_skip` ends the test with exit status 77, which CTest counts as skipped (SKIP_RETURN_CODE).

    with start_or_skip() as pg:
        url = pg.url("station", pg.STATION_PASSWORD)
        rows = pg.psql("SELECT count(*) FROM sdcard_runs")
"""
import atexit
import csv
import glob
import io
import os
import pwd
import grp
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
# Any number serves: the socket lives in the server's own folder, so servers of tests that run
# side by side never meet.
PORT = 5439
# Longest path of a Unix socket (sockaddr_un.sun_path less its terminating zero).
SOCKET_PATH_MAX = 107
_running = []


def skip(reason):
    """End the test as skipped (CTest: SKIP_RETURN_CODE 77), saying why."""
    print(f"skipped: {reason}", flush=True)
    sys.exit(SKIP)


def clean_env(env=None):
    """`env` (default: this process's) without the PG* variables and the password file that
    libpq would read besides the connection string."""
    env = dict(os.environ if env is None else env)
    for name in list(env):
        if name.startswith("PG"):
            del env[name]
    env["PGPASSFILE"] = "/nonexistent/.pgpass"
    return env


class Unavailable(Exception):
    """The server could not be set up on this machine; the text says why."""


def _server_bin(name):
    found = sorted(glob.glob(f"/usr/lib/postgresql/*/bin/{name}"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    if found:
        return found[-1]
    path = shutil.which(name)
    if path:
        return path
    raise Unavailable(f"no PostgreSQL server program {name} (package postgresql; scripts/setup.sh test)")


def _stop_all():
    for server in list(_running):
        server.close()


def _on_sigterm(signum, frame):
    # CTest ends a test that runs out of time: leave no server behind.
    _stop_all()
    sys.exit(128 + signum)


class PgServer:
    SUPERUSER = "postgres"
    SUPERUSER_PASSWORD = "super-Pw-7731"
    STATION = "station"
    STATION_PASSWORD = "s3cret-pw"
    DATABASE = "line"

    def __init__(self, settings=None):
        """`settings`: server settings over the tests' own (a benchmark gives the server the
        memory an installed one has)."""
        self.settings = {"shared_buffers": "16MB", **(settings or {})}
        self.folder = None
        self.proc = None
        self._as_user = []
        self._owner = None

    # ---- set-up and teardown ----------------------------------------------------

    def __enter__(self):
        if self.folder is None:
            self.open()
        return self

    def open(self):
        """Creates the cluster, the station's role and its database, and starts the server."""
        try:
            self._create()
            self.start()
            self.psql(f"CREATE ROLE {self.STATION} LOGIN PASSWORD '{self.STATION_PASSWORD}'", dbname="postgres")
            self.psql(f"CREATE DATABASE {self.DATABASE} OWNER {self.STATION}", dbname="postgres")
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()
        return False

    def _create(self):
        self.initdb = _server_bin("initdb")
        self.postgres = os.path.join(os.path.dirname(self.initdb), "postgres")
        self.bindir = os.path.dirname(self.initdb)
        base = tempfile.gettempdir()
        if len(base) > SOCKET_PATH_MAX - 40:
            base = "/tmp"
        self.folder = tempfile.mkdtemp(prefix="sdcard-pg-", dir=base)
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        atexit.register(self.close)
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            signal.signal(signal.SIGTERM, _on_sigterm)
        # The server dies with the test even when the test is killed (setpriv sets the signal
        # its parent's death sends; SIGQUIT: immediate shutdown).
        death = ["--pdeathsig", "SIGQUIT"]
        setpriv = shutil.which("setpriv")
        if os.geteuid() == 0:
            if not setpriv:
                raise Unavailable("running as root and no setpriv to run the server as nobody")
            try:
                uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
            except KeyError as e:
                raise Unavailable(f"no user nobody or group nogroup: {e}")
            self._owner = (uid, gid)
            os.chown(self.folder, uid, gid)
            # nobody must reach the folder through every folder above it.
            parent = os.path.dirname(self.folder)
            while True:
                if not os.stat(parent).st_mode & 0o001:
                    raise Unavailable(f"{parent} is closed to nobody (mode "
                                      f"{oct(os.stat(parent).st_mode & 0o777)}); set TMPDIR")
                if parent == "/":
                    break
                parent = os.path.dirname(parent)
            self._as_user = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", *death]
        elif setpriv:
            self._as_user = [setpriv, *death]
        pwfile = os.path.join(self.folder, "pwfile")
        with open(pwfile, "w") as f:
            f.write(self.SUPERUSER_PASSWORD + "\n")
        self._own(pwfile)
        status, out = self._run_as_owner([self.initdb, "-D", self.data, "-U", self.SUPERUSER, "--pwfile", pwfile,
                                          "--auth=scram-sha-256", "-E", "UTF8", "--no-locale", "--no-sync",
                                          "--no-instructions"])
        os.unlink(pwfile)
        if status != 0:
            raise Unavailable(f"initdb failed (exit status {status}): {out.strip()[-1500:]}")

    def _own(self, path):
        if self._owner:
            os.chown(path, *self._owner)

    def _server_env(self):
        env = clean_env({k: v for k, v in os.environ.items() if k in ("PATH", "TZ")})
        env.update(LC_ALL="C", HOME=self.folder)
        return env

    def _run_as_owner(self, cmd):
        try:
            done = subprocess.run([*self._as_user, *cmd], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, env=self._server_env(), cwd=self.folder, timeout=120)
        except OSError as e:
            raise Unavailable(f"{cmd[0]}: {e}")
        return done.returncode, done.stdout

    def close(self):
        """Stops the server and removes its folder; safe to repeat."""
        if self.proc is not None:
            try:
                self.stop()
            except Exception:
                self.proc.kill()
                self.proc.wait()
                self.proc = None
        if self.folder and os.path.isdir(self.folder):
            shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None

    # ---- the server process ----------------------------------------------------------

    def start(self, timeout=60):
        """Starts the server on its data folder (again after stop()) and waits until it takes
        connections."""
        assert self.proc is None, "the server runs already"
        logf = open(self.log, "a")
        self._own(self.log)
        try:
            self.proc = subprocess.Popen(
                [*self._as_user, self.postgres, "-D", self.data, "-p", str(PORT), "-k", self.folder,
                 "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
                 "-c", "full_page_writes=off", "-c", "max_connections=20",
                 "-c", "log_min_messages=warning", "-c", "log_connections=on",
                 *[arg for name, value in self.settings.items() for arg in ("-c", f"{name}={value}")]],
                stdout=logf, stderr=subprocess.STDOUT, env=self._server_env(), cwd=self.folder)
        except OSError as e:
            raise Unavailable(f"postgres: {e}")
        finally:
            logf.close()
        _running.append(self)
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                status = self.proc.returncode
                self.proc = None
                _running.remove(self)
                raise Unavailable(f"the server ended with exit status {status}:\n{self.log_text()[-2000:]}")
            ready = subprocess.run([os.path.join(self.bindir, "pg_isready"), "-q", "-h", self.folder,
                                    "-p", str(PORT), "-d", "postgres"], env=clean_env())
            if ready.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise Unavailable(f"the server took no connection within {timeout} s:\n{self.log_text()[-2000:]}")
            time.sleep(0.1)

    def stop(self):
        """Fast shutdown: open connections are ended, the data stay."""
        if self.proc is None:
            return
        self.resume()
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None
        if self in _running:
            _running.remove(self)

    def _processes(self):
        """The postmaster and its children."""
        pid = self.proc.pid
        found = [pid]
        for stat in glob.glob("/proc/[0-9]*/stat"):
            try:
                with open(stat) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(stat.split("/")[2]))
        return found

    def pause(self):
        """Stops the server's processes (SIGSTOP): connections hang, nothing is refused."""
        self._paused = self._processes()
        for pid in self._paused:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:  # a backend that ended since the list was made
                pass

    def resume(self):
        for pid in reversed(getattr(self, "_paused", [])):
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        self._paused = []

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- how to reach it ---------------------------------------------------------------

    @property
    def host(self):
        return self.folder

    def url(self, user=STATION, password=STATION_PASSWORD, dbname=DATABASE):
        """A libpq key=value connection string for the socket."""
        def quoted(value):
            return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
        parts = [f"host={quoted(self.folder)}", f"port={PORT}", f"dbname={quoted(dbname)}", f"user={quoted(user)}"]
        if password is not None:
            parts.append(f"password={quoted(password)}")
        return " ".join(parts)

    def uri(self, user=STATION, password=STATION_PASSWORD, dbname=DATABASE):
        """The same as a postgresql:// URI, the socket folder percent-encoded as its host."""
        q = lambda s: urllib.parse.quote(s, safe="")  # noqa: E731
        auth = q(user) + (":" + q(password) if password is not None else "")
        return f"postgresql://{auth}@{q(self.folder)}:{PORT}/{q(dbname)}"

    def psql(self, sql, dbname=DATABASE):
        """The rows of the last statement of `sql`, run by the superuser, as lists of texts (NULL:
        None is not told from ''). A failing statement raises with psql's message."""
        env = clean_env()
        env["PGPASSWORD"] = self.SUPERUSER_PASSWORD
        done = subprocess.run([os.path.join(self.bindir, "psql"), "-X", "-q", "--csv", "-t", "-v", "ON_ERROR_STOP=1",
                               "-h", self.folder, "-p", str(PORT), "-U", self.SUPERUSER, "-d", dbname, "-c", sql],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"psql: {sql}\n{done.stderr.strip()}")
        return [row for row in csv.reader(io.StringIO(done.stdout))]


def start_or_skip():
    """A started PgServer; where none can be had, the test ends as skipped saying why."""
    server = PgServer()
    try:
        server.open()
        return server
    except Unavailable as e:
        skip(f"no PostgreSQL test server: {e}")
