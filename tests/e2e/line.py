#!/usr/bin/env python3
"""What a production line relies on: machine-readable lists, which adapters are
touched, traceability (tags, station, operator, run id), the station's JSON
Lines, skipping a current controller and the station's configuration file;
sdcard-update against tarvo-sim over real pseudo-terminals.

Usage: line.py BIN_DIR IMAGES_DIR SCENARIO
"""
import fcntl
import json
import os
import pwd
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import (SimGroup, fail, history_entries, image_paths, records, run_program,  # noqa: E402
                      runs_of_history)

BIN, IMAGES, SCENARIO = sys.argv[1:4]
IMAGE1, IMAGE2 = image_paths(IMAGES)
CLI = os.path.join(BIN, "sdcard-update")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "small_v9_99.txt")


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def private_env(tmp, **extra):
    """Runtime, state and config folders of the test's own (the simulators announce themselves in
    the runtime folder, so --all and the station see only this test's)."""
    env = dict(os.environ)
    for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"):
        folder = os.path.join(tmp, name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    env["SDCARD_LOCK_DIR"] = env["XDG_RUNTIME_DIR"]  # the station lock of this station alone
    env.update(extra)
    return env


def Sims(folder, count, env, *args):
    """tarvo-sim --count N announced in the environment's runtime folder (so --all and the station
    see only this test's); flash dumps and stats in `folder`."""
    return SimGroup(BIN, folder, count, *args, env=env, link=False, stats=True)


def cli(args, env, limit=120):
    return run_program([CLI, *args], env, limit)


# ---- machine-readable lists ---------------------------------------------------

def lists_json(tmp):
    """--list-ports --json and --images --json: one array each, every object with its schema;
    the controller's version is written as the image versions are."""
    env = private_env(tmp)
    status, out, err = cli(["--list-ports", "--json"], env)
    expect(status == 0, f"--list-ports --json exit status {status}", out, err)
    expect(all(p["usb"] is not None for p in json.loads(out)), "a port without USB in an empty runtime folder",
           out, err)
    sims = Sims(os.path.join(tmp, "sim"), 1, env, "--controller-version", "260")
    try:
        status, out, err = cli(["--list-ports", "--json"], env)
        ports = json.loads(out)
        expect(status == 0 and out.count("\n") == 1, "--list-ports --json is not one line", out, err)
        mine = [p for p in ports if p["port"] == sims.links[0]]
        expect(mine == [{"schema": 1, "port": sims.links[0], "simulated": True, "usb": None}],
               "the simulator's entry", out, err)
        status, out, err = cli(["--info", "--json", "-q", "--no-history", "-p", sims.links[0]], env)
        r = json.loads(out)
        expect(status == 0 and r["schema"] == 1, "--info --json has no schema", out, err)
        expect(r["controller"]["version"] == "1.04" and r["image"]["version"] == "2.10",
               "controller and image versions are not written alike", out, err)
    finally:
        sims.stop()

    status, out, err = cli(["--images", "--json", "-f", FIXTURE], env)
    expect(status == 0 and out.count("\n") == 1, f"--images --json exit status {status}", out, err)
    images = json.loads(out)
    expect([(i["index"], i["version"], i["file"]) for i in images] == [(0, "9.99", FIXTURE), (2, "2.10", None),
                                                                         (1, "1.04", None)],
           "--images --json is not the file, then images 2 and 1", out, err)
    expect(all(i["schema"] == 1 and i["className"] == "SD CARD" for i in images), "an image without schema", out,
           err)
    expect(images[1]["platformName"] == "F5340 SD" and images[1]["bootloader"] == "2.1", "image 2's header",
           out, err)


# ---- which adapters are touched ------------------------------------------------

MATCH_RULES = [
    # (rule options, what must be refused without --all or --station)
    ["--match", "0403:6001"],
    ["--match-serial", "A5*"],
    ["--match", "0403:6001", "--match-serial", "*"],
]


def all_match(tmp):
    """--all with --match or --match-serial leaves a port that is no such adapter untouched (a
    simulator has no USB identity); without --all or --station the rules are a usage error."""
    env = private_env(tmp)
    sims = Sims(os.path.join(tmp, "sim"), 1, env)
    try:
        for rule in MATCH_RULES:
            status, out, err = cli(["--all", *rule, "--json"], env)
            expect(status == 10 and out == "[]\n", f"{rule}: exit status {status}, stdout {out!r}", out, err)
            expect(f"{sims.links[0]}: not an adapter of --match/--match-serial; left alone" in err,
                   f"{rule}: the port left alone is not named", out, err)
            status, out, err = cli(["-p", sims.links[0], *rule], env)
            expect(status == 2 and "need --all or --station" in err, f"{rule} with -p: exit status {status}", out,
                   err)
    finally:
        sims.stop()
    expect(sims.stats(1)["frames_received"] == "0", "a frame reached the port that matched no rule")
    expect(not os.path.exists(os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date", "history.jsonl")),
           "a run was recorded")


# ---- traceability -------------------------------------------------------------

def history(env):
    """The end lines of the runs (the --json objects); each run that programmed has its begun
    line before (checked here)."""
    return runs_of_history(history_entries(os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date",
                                                        "history.jsonl")))[0]


UUID4 = __import__("re").compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def traceability(tmp):
    """Tags, station, operator and the run id are in --json and, the same, in the history;
    --history --tag shows only the runs that carry the tag."""
    env = private_env(tmp)
    sims = Sims(os.path.join(tmp, "sim"), 2, env, "--controller-version", "0x020A")
    runs = [
        # (port, options, tags, station, operator)
        (0, ["--tag", "unit=A1234", "--tag", "order=WO-77", "--station-name", "line-3", "--operator", "anna"],
         {"unit": "A1234", "order": "WO-77"}, "line-3", "anna"),
        (1, ["--tag", "unit=B5678", "--tag", "order=WO-77"], {"unit": "B5678", "order": "WO-77"}, None, None),
    ]
    results = []
    try:
        for n, options, tags, station, operator in runs:
            status, out, err = cli(["-p", sims.links[n], "--json", "-q", "--skip-current", *options], env)
            expect(status == 0, f"run {n}: exit status {status}", out, err)
            r = json.loads(out)
            expect(r["tags"] == tags, f"run {n}: tags {r['tags']}", out, err)
            expect(r["station"] == (station or os.uname().nodename), f"run {n}: station {r['station']}", out, err)
            expect(operator is None or r["operator"] == operator, f"run {n}: operator {r['operator']}", out, err)
            expect(isinstance(r["operator"], str) and r["operator"], f"run {n}: no operator", out, err)
            expect(UUID4.match(r["runId"] or ""), f"run {n}: run id {r['runId']!r} is no UUID", out, err)
            results.append(r)
    finally:
        sims.stop()
    expect(results[0]["runId"] != results[1]["runId"], "two runs with one id")
    expect(history(env) == results, "the history is not the --json objects, ids included")

    status, out, err = cli(["--history", "--json", "--tag", "unit=A1234"], env)
    expect(status == 0 and json.loads(out) == results[:1], "--history --tag unit=A1234 --json", out, err)
    status, out, err = cli(["--history", "--json", "--tag", "order=WO-77", "--tag", "unit=B5678"], env)
    expect(status == 0 and json.loads(out) == results[1:], "--history with two tags", out, err)
    status, out, err = cli(["--history", "1", "--json", "--tag", "order=WO-77"], env)
    expect(status == 0 and json.loads(out) == results[1:], "--history 1 --tag: not the last that carries it", out,
           err)
    status, out, err = cli(["--history", "--tag", "unit=A1234"], env)
    lines = out.splitlines()
    expect(status == 0 and len(lines) == 2 and lines[0].endswith("Tags") and lines[1].endswith(
        "order=WO-77 unit=A1234"), "--history --tag as a table", out, err)
    for bad in (["--tag", "unit"], ["--tag", "=x"], ["--tag", "a b=c"], ["--tag", "k=\x1b[2J"]):
        status, out, err = cli(["-p", "x", *bad], env)
        expect(status == 2 and "--tag" in err, f"{bad}: exit status {status}", out, err)


# ---- the tag command ------------------------------------------------------------

TAG_COMMANDS = {
    # name: (command, extra options, exit status, tags, text of the result)
    "success": ('echo "Scan the unit:" >&2; echo "port=$SDCARD_PORT"; echo "unit=A1234"; echo "not a tag"',
                [], 0, lambda port: {"port": port, "unit": "A1234", "order": "WO-77"},
                "Identification complete; nothing was programmed."),
    "failure": ("echo unit=A1234; exit 3", [], 2, lambda port: {"order": "WO-77"},
                "tag command failed with exit status 3; nothing was sent"),
    "timeout": ("echo unit=A1234; exec sleep 30", ["--tag-timeout", "1"], 2, lambda port: {"order": "WO-77"},
                "tag command did not end within 1 s; nothing was sent"),
    # A command that gives no tag: the run goes on, with a warning.
    "nothing": ('echo "no label read"', [], 0, lambda port: {"order": "WO-77"},
                "Identification complete; nothing was programmed."),
    # A tag the line requires and the command did not give: refused before any frame.
    "required_missing": ('echo "no label read"', ["--require-tag", "unit"], 2, lambda port: {"order": "WO-77"},
                         'tag "unit" missing: this run needs it (--require-tag); nothing was sent'),
    # Past the output's cap "unit=A1234567" would be kept as "unit=A": the run ends instead.
    "too_much": ("head -c 65529 /dev/zero | tr '\\0' x; echo; echo unit=A1234567", [], 2,
                 lambda port: {"order": "WO-77"}, "tag command printed more than 64 KiB; nothing was sent"),
}


def tag_command(tmp, name):
    """--tag-command: its KEY=VALUE lines are the logger's tags; a command that fails or outlasts
    its time ends the run before a frame is sent."""
    command, options, want_status, want_tags, want_text = TAG_COMMANDS[name]
    env = private_env(tmp)
    sims = Sims(os.path.join(tmp, "sim"), 1, env)
    port = sims.links[0]
    started = time.monotonic()
    try:
        status, out, err = cli(["-p", port, "--info", "--json", "--tag", "order=WO-77", "--tag-command", command,
                                *options], env)
    finally:
        sims.stop()
    took = time.monotonic() - started
    r = json.loads(out)
    expect(status == want_status and r["exitStatus"] == want_status, f"exit status {status}", out, err)
    expect(r["tags"] == want_tags(port), f"tags {r['tags']}", out, err)
    expect(r["resultText"] == want_text and want_text in err, f"result text {r['resultText']!r}", out, err)
    if want_status != 0:
        expect(sims.stats(1)["frames_received"] == "0", "frames were sent after the tag command failed", out, err)
    if name == "timeout":
        expect(took < 20, f"the timed-out command held the run for {took:.1f} s", out, err)
        expect(r["durationSeconds"] >= 0.9, f"a run that waited 1 s for its tag command took {r['durationSeconds']} s",
               out, err)
    if name == "nothing":
        expect("warning: tag command printed no KEY=VALUE line" in err, "no warning for a command without tags", out,
               err)


# ---- the station's JSON Lines ---------------------------------------------------

def station_json(tmp):
    """--station --json: the events of each logger as JSON Lines read while the station runs, two
    loggers plugged in at once; a summary on SIGUSR1 without stopping and one at the end; the result
    lines (with tags and run id) go to stderr."""
    env = private_env(tmp)
    proc = subprocess.Popen([CLI, "--station", "--json", "--station-name", "line-3", "--tag", "order=WO-77",
                             "--tag-command", 'echo "unit=U-${SDCARD_PORT##*-}"'],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    events = []
    sims = None
    try:
        time.sleep(1.0)
        sims = Sims(os.path.join(tmp, "sim"), 2, env)  # both appear within a few milliseconds
        while sum(e["event"] == "finished" for e in events) < 2:
            line = proc.stdout.readline()
            expect(line, "the station's feed ended", "".join(json.dumps(e) + "\n" for e in events))
            events.append(json.loads(line))
        proc.send_signal(signal.SIGUSR1)
        events.append(json.loads(proc.stdout.readline()))
        expect(proc.poll() is None, "SIGUSR1 stopped the station")
    finally:
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        if sims:
            sims.stop()
    expect(proc.returncode == 0, f"exit status {proc.returncode}", out, err)
    events += [json.loads(l) for l in out.splitlines()]
    text = "".join(json.dumps(e) + "\n" for e in events)
    so_far, final = events[-2], events[-1]
    for summary, is_final in ((so_far, False), (final, True)):
        expect(summary["event"] == "summary" and summary["final"] is is_final and summary["good"] == 2 and
               summary["failed"] == {} and summary["skipped"] == 0, "the summary", text, err)
    expect(all(e["schema"] == 1 and "time" in e for e in events), "an event without schema or time", text)
    results = [e for e in events if e["event"] == "finished"]
    for n, s in enumerate(sims.links):
        mine = [e for e in events if e.get("port") == s]
        kinds = [e["event"] for e in mine]
        expect(kinds[:2] == ["plugged", "started"] and kinds[-1] == "finished" and
               set(kinds[2:-1]) == {"progress"}, f"logger {n}: events {kinds}", text)
        expect(len({e["runId"] for e in mine}) == 1, f"logger {n}: events of more than one run id", text)
        percents = [e["percent"] for e in mine if e["event"] == "progress"]
        expect(percents[-1] == 100 and all(b - a >= 5 or b == 100 for a, b in zip(percents, percents[1:])),
               f"logger {n}: progress {percents}", text)
        r = mine[-1]
        expect(r["port"] == s and r["exitStatus"] == 0, f"logger {n}", json.dumps(r), err)
        expect(r["station"] == "line-3" and r["tags"] == {"order": "WO-77", "unit": "U-" + s.split("-")[-1]},
               f"logger {n}: station and tags", json.dumps(r), err)
        result_line = [l for l in err.splitlines() if s in l and " exit " in l]
        expect(len(result_line) == 1 and result_line[0].endswith(
            f"exit 0  order=WO-77  unit={r['tags']['unit']}  run {r['runId']}"), f"logger {n}: result line", out, err)
    expect(sorted(e["runId"] for e in history(env)) == sorted(r["runId"] for r in results),
           "the history's run ids differ")


def scanner(tmp):
    """The scanner recipe of docs/station.md: two loggers plugged in at once, a tag command that
    asks for each one's label in turn and reads it from the scanner (a FIFO standing in for a
    serial scanner); the labels land on the right loggers, one command at a time; a run without
    a label is refused before any frame (--require-tag) and counted as refused, not failed."""
    env = private_env(tmp)
    fifo, asked = os.path.join(tmp, "scanner"), os.path.join(tmp, "asked")
    os.mkfifo(fifo)
    recipe = (f'echo "Scan the label of the logger on $SDCARD_PORT (socket ${{SDCARD_USB_SOCKET:-?}})" >&2; '
              f'echo "$SDCARD_PORT" >> "{asked}"; IFS= read -r code < "{fifo}" || exit 1; '
              f'sleep 0.3; case "$code" in ?*) printf "unit=%s\\n" "$code";; esac; echo "$SDCARD_PORT done" >> "{asked}"')
    proc = subprocess.Popen([CLI, "--station", "--json", "--require-tag", "unit", "--tag-command", recipe],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    sims = None
    labels = {}
    try:
        time.sleep(1.0)
        sims = Sims(os.path.join(tmp, "sim"), 3, env)  # three within a few milliseconds
        for n in range(3):
            deadline = time.monotonic() + 60
            while True:
                lines = open(asked).read().splitlines() if os.path.exists(asked) else []
                waiting = [l for l in lines if not l.endswith(" done")]
                if len(waiting) == n + 1:
                    break
                expect(time.monotonic() < deadline and proc.poll() is None, f"no tag command asked for logger {n}")
                time.sleep(0.05)
            expect(len([l for l in lines if l.endswith(" done")]) == n,
                   f"a second tag command ran while one waited for its scan: {lines}")
            port = waiting[-1]
            labels[port] = "" if n == 2 else "U-" + port.split("-")[-1]  # the third label does not scan
            with open(fifo, "w") as f:
                f.write(labels[port] + "\n")
        finished = []
        while len(finished) < 3:
            line = proc.stdout.readline()
            expect(line, "the feed ended", "", "")
            e = json.loads(line)
            if e["event"] == "finished":
                finished.append(e)
    finally:
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        if sims:
            sims.stop()
    summary = json.loads(out.splitlines()[-1])
    for r in finished:
        if labels[r["port"]]:
            expect(r["exitStatus"] == 0 and r["tags"] == {"unit": labels[r["port"]]}, f"{r['port']}: {r['tags']}",
                   out, err)
        else:
            expect(r["exitStatus"] == 2 and "--require-tag" in r["resultText"], f"{r['port']}: not refused", out, err)
            n = sims.links.index(r["port"]) + 1
            expect(sims.stats(n)["frames_received"] == "0", "a frame went to the logger without a label", out, err)
    expect(summary["event"] == "summary" and summary["good"] == 2 and summary["refused"] == 1 and
           summary["failed"] == {}, f"summary {summary}", out, err)


def station_lock(tmp):
    """One station per computer: a second is refused and told who runs; one without a match rule
    warns (and --require-match refuses it); --check-port says what the match rules make of a port."""
    env = private_env(tmp)
    first = subprocess.Popen([CLI, "--station", "--no-history"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
    try:
        line = first.stderr.readline()
        expect("warning: no match rule" in line and "station.conf" in line, "no warning without a match rule", "", line)
        expect("Station: waiting" in first.stderr.readline(), "the first station did not start")
        status, out, err = cli(["--station", "--match", "0403:6001", "--no-history"], env, limit=20)
        expect(status == 4 and f"another station runs on this computer (pid {first.pid}," in err,
               f"the second station: exit status {status}", out, err)
        expect("Station: waiting" not in err, "the second station started", out, err)
    finally:
        first.send_signal(signal.SIGINT)
        out, err = first.communicate(timeout=30)
    expect(first.returncode == 0, f"the first station: exit status {first.returncode}", out, err)
    status, out, err = cli(["--station", "--require-match", "--no-history"], env, limit=20)
    expect(status == 2 and "--require-match" in err and "match = VID:PID" in err,
           f"--require-match without a rule: exit status {status}", out, err)
    # The first one's lock went with it.
    again = subprocess.Popen([CLI, "--station", "--match-serial", "A5*", "--no-history"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        expect("Station: waiting" in again.stderr.readline(), "a station after the first one ended was refused")
    finally:
        again.send_signal(signal.SIGINT)
        again.communicate(timeout=30)
    sims = Sims(os.path.join(tmp, "sim"), 1, env)
    try:
        status, out, err = cli(["--check-port", sims.links[0]], env)
        expect("[warning] station: no match rule" in out, "--check-port without a match rule", out, err)
        config = os.path.join(env["XDG_CONFIG_HOME"], "sdcard_up_date")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "station.conf"), "w") as f:
            f.write("match = 0403:6001\n")
        status, out, err = cli(["--check-port", sims.links[0]], env)
        expect("[warning] station: this adapter fits no match rule" in out, "--check-port with a match rule", out, err)
    finally:
        sims.stop()


def station_cancel_tag(tmp):
    """Ctrl-C while a logger's tag command runs: the command is killed, the run ends as cancelled
    (20) before a frame is sent, and the station ends without waiting out the command's time."""
    env = private_env(tmp)
    mark = os.path.join(tmp, "asked")
    proc = subprocess.Popen([CLI, "--station", "--json", "--tag-command", f'touch "{mark}"; exec sleep 60',
                             "--tag-timeout", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    sims = None
    try:
        time.sleep(1.0)
        sims = Sims(os.path.join(tmp, "sim"), 1, env)
        deadline = time.monotonic() + 30
        while not os.path.exists(mark):
            expect(time.monotonic() < deadline and proc.poll() is None, "the tag command was not started")
            time.sleep(0.05)
        asked = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=50)
        took = time.monotonic() - asked
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        if sims:
            sims.stop()
    finished = [e for e in map(json.loads, out.splitlines()) if e["event"] == "finished"]
    expect(proc.returncode == 20, f"exit status {proc.returncode}", out, err)
    expect(len(finished) == 1 and finished[0]["resultText"] == "Process cancelled!", "not one cancelled run",
           out, err)
    expect(took < 30, f"the station waited {took:.1f} s for the tag command", out, err)
    expect(sims.stats(1)["frames_received"] == "0", "a frame was sent", out, err)


# ---- skipping a current controller ------------------------------------------------

SKIP_CASES = {
    # name: (controller version, result text, begin requests, flash is the image)
    "current": ("0x020A", "up to date", False),
    "older": ("0x0104", "Update SD CARD V2.10 succesfully completed.", True),
}


def skip_current(tmp, name):
    """--skip-current: a controller at the image's version is left alone (no begin request reaches
    the simulator) and recorded as up to date; any other is programmed."""
    version, text, programs = SKIP_CASES[name]
    env = private_env(tmp)
    sims = Sims(os.path.join(tmp, "sim"), 1, env, "--controller-version", version)
    try:
        status, out, err = cli(["-p", sims.links[0], "--skip-current", "--json", "-q"], env)
    finally:
        sims.stop()
    r = json.loads(out)
    expect(status == 0 and r["resultText"] == text, f"exit status {status}, result {r['resultText']!r}", out, err)
    expect(r["upToDate"] is (not programs), "upToDate", out, err)
    begun = int(sims.stats(1)["programming_begun"])
    expect((begun > 0) == programs, f"{begun} begin-programming requests", out, err)
    if programs:
        expect(records(sims.flash(1), flash=True) == records(IMAGE2), "the flash is not image 2", out, err)
    expect(history(env) == [r], "the history entry is not the result", out, err)


# ---- where the station lock lives --------------------------------------------------

OTHER_USER = "sdcard-squat"
# What a squatter writes in the lock file: a station must not repeat it.
FAKE_HOLDER = "pid 1, user root, since 2026-01-01 00:00:00"
SQUAT = """import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
os.write(fd, sys.argv[2].encode())
print("locked", flush=True)
sys.stdin.read()
"""

LOCK_CASES = {
    # name: (the lock folder as the environment gives it, whose the lock file is, exit status, words on stderr)
    # A folder every user can write, as /run/lock: another user made the file first and holds it.
    "shared_folder": ("SDCARD_LOCK_DIR", "squatter", 4, "can be written by other users"),
    # A folder of the station's user with a lock file of another user in it.
    "foreign_file": ("SDCARD_LOCK_DIR", "foreign", 4, f"belongs to {OTHER_USER}, not to this station's user"),
    # Without SDCARD_LOCK_DIR: the user's runtime folder (the service's: service_folders below).
    "user_folder": ("XDG_RUNTIME_DIR", None, None, "Station: waiting"),
}


def other_user():
    """The uid of a user that is not this one, made when missing; None where this test may not."""
    try:
        return pwd.getpwnam(OTHER_USER).pw_uid
    except KeyError:
        pass
    if os.geteuid() != 0:
        return None
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", OTHER_USER],
                   check=False, capture_output=True)
    return pwd.getpwnam(OTHER_USER).pw_uid


def lock_folder(tmp, name):
    """The station's lock is in a folder only its user can write: a folder others can write, or a
    lock file another user made, is refused with exit status 4 (a service tries again) and the
    file's text is never repeated as a station's; by default the lock is in the runtime folder."""
    variable, file_of, want_status, words = LOCK_CASES[name]
    env = private_env(tmp)
    del env["SDCARD_LOCK_DIR"]
    folder = os.path.join(tmp, "locks")
    os.makedirs(folder, mode=0o700)
    if variable == "XDG_RUNTIME_DIR":
        folder = env["XDG_RUNTIME_DIR"]
    env[variable] = folder
    lock = os.path.join(folder, "sdcard-update-station.lock")
    holder = None
    if file_of:
        uid = other_user()
        if uid is None:
            print(f"skipped: needs root to make the user {OTHER_USER}, or that user")
            sys.exit(77)
        if file_of == "squatter":
            os.chmod(tmp, 0o711)
            os.chmod(folder, 0o1777)
            # The system's Python: the one running this test may be in a folder of root's alone.
            holder = subprocess.Popen(["/usr/bin/python3", "-c", SQUAT, lock, FAKE_HOLDER], user=uid,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            expect(holder.stdout.readline() == "locked\n", "the other user could not take the lock")
        else:
            fd = os.open(lock, os.O_RDWR | os.O_CREAT, 0o644)
            os.write(fd, FAKE_HOLDER.encode())
            os.fchown(fd, uid, -1)
            fcntl.flock(fd, fcntl.LOCK_EX)
    try:
        if want_status is not None:
            status, out, err = cli(["--station", "--match", "0403:6001", "--no-history"], env, limit=20)
            expect(status == want_status and words in err, f"exit status {status}", out, err)
            expect(FAKE_HOLDER not in err and "another station runs" not in err,
                   "the lock file's text taken for a station's", out, err)
            return
        proc = subprocess.Popen([CLI, "--station", "--match", "0403:6001", "--no-history"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        try:
            line = proc.stderr.readline()
            expect(words in line and os.path.isfile(lock), f"no station lock in {folder}", "", line)
        finally:
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=30)
    finally:
        if holder:
            holder.stdin.close()
            holder.wait(timeout=10)


def service_folders(tmp):
    """As the service, with the folders systemd makes for its user alone: the lock in
    $RUNTIME_DIRECTORY, the history in $STATE_DIRECTORY (over XDG_STATE_HOME)."""
    env = private_env(tmp)
    del env["SDCARD_LOCK_DIR"]
    env["RUNTIME_DIRECTORY"] = os.path.join(tmp, "runtime")
    env["STATE_DIRECTORY"] = os.path.join(tmp, "state")
    for folder in (env["RUNTIME_DIRECTORY"], env["STATE_DIRECTORY"]):
        os.makedirs(folder, mode=0o700)
    proc = subprocess.Popen([CLI, "--station", "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)
    sims = None
    try:
        proc.stderr.readline()  # no match rule: a warning
        expect("Station: waiting" in proc.stderr.readline(), "the station did not start")
        expect(os.path.isfile(os.path.join(env["RUNTIME_DIRECTORY"], "sdcard-update-station.lock")),
               "no station lock in $RUNTIME_DIRECTORY")
        sims = Sims(os.path.join(tmp, "sim"), 1, env)
        while (line := proc.stdout.readline()) and json.loads(line)["event"] != "finished":
            pass
    finally:
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        if sims:
            sims.stop()
    path = os.path.join(env["STATE_DIRECTORY"], "history.jsonl")
    expect(os.path.isfile(path) and not os.path.exists(os.path.join(env["XDG_STATE_HOME"], "sdcard_up_date")),
           "the history is not in $STATE_DIRECTORY", out, err)


# ---- the configuration file -------------------------------------------------------

CONFIG = """# station defaults
station-name = line-3
operator = "night shift"
tag = order=WO-77
tag = line=3
match = 0403:6001
"""

CONFIG_CASES = {
    # name: (file text, options, exit status, check of (result or None, stderr))
    "file_only": (CONFIG, ["--info"], 0,
                  lambda r, err: r["station"] == "line-3" and r["operator"] == "night shift"
                  and r["tags"] == {"order": "WO-77", "line": "3"}),
    "options_win": (CONFIG, ["--info", "--station-name", "bench", "--tag", "unit=A1"], 0,
                    lambda r, err: r["station"] == "bench" and r["operator"] == "night shift"
                    and r["tags"] == {"unit": "A1"}),
    # The match rules of a station leave --all alone with the simulator.
    "match_for_all": (CONFIG, ["--all"], 10, lambda r, err: r is None and "left alone" in err),
    "unknown_key": ("station-name = a\nstation = b\n", ["--info"], 2,
                    lambda r, err: r is None and "station.conf:2: unknown key \"station\"" in err),
    "bad_value": ("match = 0403\n", ["--all"], 2,
                  lambda r, err: r is None and "station.conf:1: match: expected VID:PID" in err),
    # A unit's tag the same for every logger a station serves is refused, from either place.
    "station_unit": ("match = 0403:6001\ntag = unit=Q1\n", ["--station"], 2,
                     lambda r, err: "station.conf:2: tag: a fixed unit tag (unit=Q1)" in err and "tag command" in err),
    "station_unit_option": (CONFIG, ["--station", "--tag", "unit=Q1"], 2,
                            lambda r, err: "--station: a fixed unit tag (unit=Q1)" in err and "tag command" in err),
}


def config_file(tmp, name):
    """$XDG_CONFIG_HOME/sdcard_up_date/station.conf gives defaults; options on the command line win;
    a key or value it does not take is a usage error naming the file and line."""
    text, options, want_status, check = CONFIG_CASES[name]
    env = private_env(tmp)
    folder = os.path.join(env["XDG_CONFIG_HOME"], "sdcard_up_date")
    os.makedirs(folder)
    with open(os.path.join(folder, "station.conf"), "w") as f:
        f.write(text)
    sims = Sims(os.path.join(tmp, "sim"), 1, env)
    args = options if {"--all", "--station"} & set(options) else ["-p", sims.links[0], *options]
    try:
        status, out, err = cli([*args, "--json"], env, limit=30)
    finally:
        sims.stop()
    result = json.loads(out) if out.startswith("{") else None
    expect(status == want_status, f"exit status {status}, expected {want_status}", out, err)
    expect(check(result, err), "not as configured", out, err)
    if "--info" not in options:
        expect(sims.stats(1)["frames_received"] == "0", "a frame reached the port", out, err)


SCENARIOS = {f.__name__: f for f in (lists_json, all_match, traceability, station_json, station_cancel_tag,
                                     station_lock, scanner, service_folders)}
SCENARIOS.update({f"config_{n}": (lambda n=n: lambda tmp: config_file(tmp, n))() for n in CONFIG_CASES})
SCENARIOS.update({f"tag_command_{n}": (lambda n=n: lambda tmp: tag_command(tmp, n))() for n in TAG_COMMANDS})
SCENARIOS.update({f"skip_current_{n}": (lambda n=n: lambda tmp: skip_current(tmp, n))() for n in SKIP_CASES})
SCENARIOS.update({f"lock_{n}": (lambda n=n: lambda tmp: lock_folder(tmp, n))() for n in LOCK_CASES})

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
