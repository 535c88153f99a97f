#!/usr/bin/env python3
"""Several loggers at once, the station and the history: sdcard-update against
one tarvo-sim --count N over real pseudo-terminals.

Usage: multi.py BIN_DIR IMAGES_DIR SCENARIO
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simtools import SimGroup, cli_env, fail, image_paths, records, run_program, runs_of_history  # noqa: E402

BIN, IMAGES, SCENARIO = sys.argv[1:4]
IMAGE1, IMAGE2 = image_paths(IMAGES)
# Loggers 1 and 3 of a simulator without identities take image 2, 2 and 4 image 1.
IMAGE_OF = {1: IMAGE2, 2: IMAGE1, 3: IMAGE2, 4: IMAGE1}


def expect(cond, message, out="", err=""):
    if not cond:
        raise AssertionError(f"{message}\nstdout:\n{out[-3000:]}\nstderr:\n{err[-3000:]}")


def Sims(folder, count, *args, env=None, link=True):
    """tarvo-sim --count N; links (unless `link` is false) and flash dumps in `folder`."""
    return SimGroup(BIN, folder, count, *args, env=env, link=link)


def cli(args, env, limit=180, interrupt_after=None):
    return run_program([os.path.join(BIN, "sdcard-update"), *args], env, limit, interrupt_after)


def history(path):
    """Every line of the history, each of which must be one whole JSON object."""
    with open(path) as f:
        lines = f.read().split("\n")
    expect(lines[-1] == "", "the history does not end with a newline")
    return [json.loads(l) for l in lines[:-1]]


def runs(path):
    """The end lines of the history's runs; each run that programmed has its begun line before."""
    return runs_of_history(history(path))[0]


def several(tmp):
    """Four loggers at once: each flash equals its image; history and --json have one object per port."""
    sims = Sims(os.path.join(tmp, "sim"), 4)
    hist = os.path.join(tmp, "history.jsonl")
    args = []
    for link in sims.links:
        args += ["--port", link]
    try:
        status, out, err = cli(args + ["--json", "--history-file", hist], cli_env())
    finally:
        sims.stop()
    expect(status == 0, f"exit status {status}, expected 0", out, err)
    results = json.loads(out)
    expect([r["port"] for r in results] == sims.links, "the array is not one object per port in order", out, err)
    for n, r in enumerate(results, 1):
        expect(r["exitStatus"] == 0 and r["resultCode"] == 0, f"logger {n} failed", out, err)
        expect(records(sims.flash(n), flash=True) == records(IMAGE_OF[n]), f"flash {n} differs from its image")
    expect({r["image"]["index"] for r in results} == {1, 2}, "the loggers did not take both images", out, err)
    # Piped, every report line carries its port.
    expect(f"{sims.links[2]}: " in err and "Update SD CARD V1.04 BL2.0" in err, "no port-prefixed report lines", out, err)
    entries = runs(hist)
    expect(sorted(e["port"] for e in entries) == sorted(sims.links), "history is not one end line per run")
    expect(sorted(entries, key=lambda e: e["port"]) == sorted(results, key=lambda r: r["port"]),
           "the history's end lines are not the --json objects")
    status, out, err = cli(["--history", "--history-file", hist], cli_env())
    expect(status == 0 and len(out.splitlines()) == 5, "--history is not a heading and four rows", out, err)
    status, out, err = cli(["--history", "2", "--json", "--history-file", hist], cli_env())
    expect(status == 0 and json.loads(out) == entries[-2:], "--history 2 --json is not the last two", out, err)


def unplug_one(tmp):
    """One logger unplugged in the middle of programming ends as 11 with its firmware incomplete, so
    the command with 50; the others succeed."""
    sims = Sims(os.path.join(tmp, "sim"), 3, "--unplug-after", "0,0,3000")
    args = []
    for link in sims.links:
        args += ["--port", link]
    try:
        status, out, err = cli(args + ["--no-history"], cli_env())
    finally:
        sims.stop()
    expect(status == 50, f"exit status {status}, expected 50", out, err)
    rows = {l.split()[0]: l for l in out.splitlines() if l.startswith(tuple(sims.links))}
    expect("succesfully completed" in rows[sims.links[0]] and "succesfully completed" in rows[sims.links[1]],
           "the other loggers did not succeed", out, err)
    expect("reading/writing" in rows[sims.links[2]], "the unplugged logger did not end as 11", out, err)
    incomplete = [l.split(":")[0] for l in err.splitlines() if "now holds an incomplete firmware" in l]
    expect(incomplete == sims.links[2:], f"incomplete firmware reported for {incomplete}", out, err)
    for n in (1, 2):
        expect(records(sims.flash(n), flash=True) == records(IMAGE_OF[n]), f"flash {n} differs from its image")


def cancel_all(tmp):
    """Ctrl-C cancels every run: each ends as 20, with exit status 50 where its programming had begun
    (the simulator accepted a begin request); the command ends with their status, 50 when any logger
    was left incomplete, else 3 when they differ."""
    sims = SimGroup(BIN, os.path.join(tmp, "sim"), 3, stats=True)
    args = []
    for link in sims.links:
        args += ["--port", link]
    try:
        status, out, err = cli(args + ["--json", "--no-history"], cli_env(), interrupt_after=2.5)
    finally:
        sims.stop()
    results = json.loads(out)
    expect([r["resultCode"] for r in results] == [20, 20, 20], "not every run cancelled", out, err)
    for n, r in enumerate(results, 1):
        begun = int(sims.stats(n)["programming_begun"]) > 0
        expect(r["firmwareIncomplete"] is begun and r["exitStatus"] == (50 if begun else 20),
               f"logger {n}: exitStatus {r['exitStatus']}, firmwareIncomplete {r['firmwareIncomplete']}, "
               f"programming begun: {begun}", out, err)
    statuses = {r["exitStatus"] for r in results}
    want = 50 if 50 in statuses else statuses.pop() if len(statuses) == 1 else 3
    expect(status == want, f"exit status {status}, expected {want}", out, err)


def unwritable_history(tmp):
    """An update that cannot be recorded is refused before its first frame (exit 2, the line says
    why): a run killed mid-write must leave its entry behind, so it is written ahead. --no-history
    is the explicit way to run without one."""
    blocker = os.path.join(tmp, "not-a-folder")
    open(blocker, "w").close()
    profile = os.path.join(tmp, ".profile")
    with open(profile, "w") as f:
        f.write("export PATH\n")
    planted = os.path.join(tmp, "shared-history.jsonl")
    os.symlink(profile, planted)
    homeless = {k: v for k, v in cli_env().items() if k not in ("HOME", "XDG_STATE_HOME")}
    cases = [
        (["--history-file", blocker + "/history.jsonl"], cli_env(),
         f'cannot create the folder of history file "{blocker}/history.jsonl": "{blocker}" is not a folder'),
        (["--history-file", planted], cli_env(),
         f'cannot append to history file "{planted}": it is a symbolic link; it is not followed'),
        (["--history-file", "/dev/null"], cli_env(), 'cannot append to history file "/dev/null": it is not a regular'),
        ([], homeless, "no history file: neither XDG_STATE_HOME nor HOME is set"),
    ]
    for n, (args, env, says) in enumerate(cases):
        sims = SimGroup(BIN, os.path.join(tmp, f"sim{n}"), 1, stats=True)
        try:
            status, out, err = cli(["--port", sims.links[0], *args], env)
        finally:
            sims.stop()
        expect(status == 2, f"{args}: exit status {status}, expected 2", out, err)
        expect(says in err and "nothing was sent" in err, f"{args}: no line saying {says!r}", out, err)
        expect(sims.stats(1)["frames_received"] == "0", f"{args}: a frame reached the logger", out, err)
    with open(profile) as f:
        expect(f.read() == "export PATH\n", "the run appended to the link's target")
    sims = SimGroup(BIN, os.path.join(tmp, "sim-none"), 1)
    try:
        status, out, err = cli(["--port", sims.links[0], "--no-history"], homeless)
        expect(status == 0, f"--no-history: exit status {status}, expected 0", out, err)
        expect(records(sims.flash(1), flash=True) == records(IMAGE2), "flash differs from the image")
    finally:
        sims.stop()


def full_history_disk(tmp):
    """A history on a full file system: the update is refused before its first frame, for a
    single port, for several and for each logger of a station (each says why); with room it runs and writes its begun line
    ahead of its end. Needs a tmpfs of its own (root)."""
    mnt = os.path.join(tmp, "small")
    os.makedirs(mnt)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mnt],
                                           capture_output=True).returncode != 0:
        print("SKIP: cannot mount a small tmpfs (needs root)")
        return
    try:
        path = os.path.join(mnt, "history.jsonl")
        filler = os.path.join(mnt, "filler")
        with open(filler, "wb", buffering=0) as f:  # unbuffered: nothing left to fail at close
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        sims = SimGroup(BIN, os.path.join(tmp, "sim"), 2, stats=True)
        try:
            for ports in ([sims.links[0]], sims.links):
                args = [a for p in ports for a in ("-p", p)]
                status, out, err = cli([*args, "--history-file", path], cli_env())
                expect(status == 2, f"{len(ports)} port(s): exit status {status}, expected 2", out, err)
                expect(err.count("No space left on device") == len(ports) and "nothing was sent" in err,
                       "no line says the disk is full", out, err)
        finally:
            sims.stop()  # its counters are written as it stops
        for n in (1, 2):
            expect(sims.stats(n)["frames_received"] == "0", f"a frame reached logger {n}", "", "")
        # A station takes the next logger; each one plugged in is refused and says why, its
        # `finished` event counts it as refused, and no frame reaches it.
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = cli_env(XDG_RUNTIME_DIR=runtime)
        proc = subprocess.Popen([os.path.join(BIN, "sdcard-update"), "--station", "--json", "--history-file", path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        station_sims = None
        reader = None
        events = []
        try:
            # Loggers present when it starts are left alone: plug them in once it waits.
            while "waiting for loggers" not in proc.stderr.readline():
                expect(proc.poll() is None, "the station did not start", "", "")
            # The feed is read on a thread of its own, so the wait below has a deadline.
            reader = threading.Thread(target=lambda: events.extend(json.loads(l) for l in proc.stdout if l.strip()),
                                      daemon=True)
            reader.start()
            station_sims = SimGroup(BIN, os.path.join(tmp, "sim-station"), 2, env=env, link=False, stats=True)
            deadline = time.monotonic() + 90
            while sum(e["event"] == "finished" for e in list(events)) < 2:
                expect(time.monotonic() < deadline and proc.poll() is None, "the station did not finish two loggers",
                       json.dumps(events), "")
                time.sleep(0.1)
        finally:
            proc.send_signal(signal.SIGINT)
            proc.wait(timeout=30)
            if station_sims:
                station_sims.stop()
        if reader:
            reader.join(timeout=10)
        err = proc.stderr.read()
        finished = [e for e in events if e["event"] == "finished"]
        expect(all(e["exitStatus"] == 2 and "No space left on device" in e["resultText"] for e in finished),
               "a station run was not refused for the full disk", json.dumps(finished), err)
        summary = [e for e in events if e["event"] == "summary"][-1]
        expect(summary["refused"] == 2 and summary["good"] == 0, "the summary does not count two refusals",
               json.dumps(summary), err)
        for n in (1, 2):
            expect(station_sims.stats(n)["frames_received"] == "0", f"a frame reached station logger {n}", "", err)
        os.unlink(filler)
        sims = SimGroup(BIN, os.path.join(tmp, "sim-room"), 1)
        try:
            status, out, err = cli(["-p", sims.links[0], "--history-file", path, "--json"], cli_env())
            expect(status == 0, f"with room: exit status {status}", out, err)
            lines = history(path)
            expect([e["entry"] for e in lines] == ["begun", "ended"] and lines[0]["runId"] == lines[1]["runId"],
                   "the run is not written ahead of its end", out, err)
        finally:
            sims.stop()
    finally:
        subprocess.run(["umount", "-l", mnt])


def station(tmp):
    """Loggers come and go while a station runs: each is updated once; an unplug mid-run ends as 11
    with the firmware incomplete (exit 50, the station's too)."""
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = cli_env(XDG_RUNTIME_DIR=runtime)
    hist = os.path.join(tmp, "history.jsonl")
    # Present before the station starts: never touched.
    before = Sims(os.path.join(tmp, "before"), 1, env=env, link=False)
    proc = subprocess.Popen([os.path.join(BIN, "sdcard-update"), "--station", "--history-file", hist],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    lines = []

    def wait_lines(n, limit=90):
        os.set_blocking(proc.stdout.fileno(), True)
        deadline = time.monotonic() + limit
        while len(lines) < n:
            expect(time.monotonic() < deadline and proc.poll() is None, f"only {len(lines)} result lines",
                   "\n".join(lines))
            line = proc.stdout.readline()
            if line:
                lines.append(line.rstrip("\n"))

    sims = []
    try:
        time.sleep(1.0)
        first = Sims(os.path.join(tmp, "first"), 2, env=env, link=False)
        sims.append(first)
        wait_lines(2)
        # The second pair: one of them is pulled out in the middle of programming.
        second = Sims(os.path.join(tmp, "second"), 2, "--unplug-after", "0,3000", env=env, link=False)
        sims.append(second)
        wait_lines(4)
        first.stop()  # unplugged after its update: nothing to do
        time.sleep(1.5)
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        for s in sims + [before]:
            s.stop()
    lines += out.splitlines()
    text = "\n".join(lines)
    expect(len(lines) == 4, f"{len(lines)} result lines, expected one per logger", text, err)
    expect(proc.returncode == 50, f"exit status {proc.returncode}, expected 50", text, err)
    for link in first.links + second.links[:1]:
        expect(sum(link in l and "succesfully completed" in l for l in lines) == 1, f"{link} not updated once",
               text, err)
    expect(any(second.links[1] in l and "reading/writing" in l and "incomplete firmware" in l and "exit 50" in l
               for l in lines), "the unplugged logger is not 11 with its firmware incomplete", text, err)
    # A simulator has no USB serial: every plug-in is a new logger, and the line says so.
    expect(all("[no unique USB serial: new logger at every plug-in]" in l for l in lines),
           "a result line does not say the logger is not recognised again", text, err)
    expect(not any(before.links[0] in l for l in lines), "a port present at start was touched", text, err)
    for n in (1, 2):
        expect(records(first.flash(n), flash=True) == records(IMAGE_OF[n]), f"flash {n} differs from its image")
    ended = runs(hist)
    expect(len(ended) == 4, "the history is not one end line per run", text, err)
    unplugged = [(e["resultCode"], e["exitStatus"], e["firmwareIncomplete"]) for e in ended
                 if e["port"] == second.links[1]]
    expect(unplugged == [(11, 50, True)], f"the unplugged logger's entry: {unplugged}", text, err)


def station_cancel(tmp):
    """Ctrl-C while a station is updating: the run ends as 20 with its result line, the station with 20."""
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = cli_env(XDG_RUNTIME_DIR=runtime)
    proc = subprocess.Popen([os.path.join(BIN, "sdcard-update"), "--station", "--no-history"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    sims = None
    try:
        time.sleep(1.0)
        sims = Sims(os.path.join(tmp, "sim"), 1, env=env, link=False)
        time.sleep(2.5)
    finally:
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        if sims:
            sims.stop()
    lines = out.splitlines()
    expect(len(lines) == 1 and "exit 20" in lines[0] and "Process cancelled!" in lines[0],
           "not one cancelled run", out, err)
    expect(proc.returncode == 20, f"exit status {proc.returncode}, expected 20", out, err)


def stale_links(tmp):
    """A simulator killed with SIGKILL leaves its link; a terminal gets its pty. Neither the port
    lists, --all nor a station offer or open it, while a running simulator's link is served."""
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = cli_env(XDG_RUNTIME_DIR=runtime)
    killed = subprocess.Popen([os.path.join(BIN, "tarvo-sim")], stdout=subprocess.PIPE, text=True, env=env)
    stale = killed.stdout.readline().split(" ", 1)[1].strip()
    pts = os.path.realpath(stale)
    killed.kill()
    killed.wait()
    expect(os.path.islink(stale), "SIGKILL did not leave the link behind")
    # The next terminal gets the lowest free pty: open until it is the simulator's (another
    # process on this machine may take it first; the link then points at its terminal).
    terminals = []
    while len(terminals) < 32 and not any(os.ttyname(s) == pts for _, s in terminals):
        terminals.append(os.openpty())
    mine = [m for m, s in terminals if os.ttyname(s) == pts]
    for m, _ in terminals:
        os.set_blocking(m, False)

    def written():
        """Bytes a run sent into our terminal, if we hold the simulator's old pty."""
        got = b""
        for m in mine:
            try:
                got += os.read(m, 4096)
            except BlockingIOError:
                pass
        return got

    # Only the stale link: nothing to serve, and a script still gets JSON (where the machine has no USB ports).
    status, out, err = cli(["--list-ports"], env)
    expect(stale not in out, "--list-ports offers the stale link", out, err)
    if out == "":
        status, out, err = cli(["--all", "--json", "--no-history"], env)
        expect(status == 10 and out == "[]\n", f"--all --json with no port: exit {status}, stdout {out!r}", out, err)
        expect(written() == b"", "--all wrote into the terminal", out, err)

    live = Sims(os.path.join(tmp, "live"), 1, env=env, link=False)
    try:
        status, out, err = cli(["--list-ports"], env)
        expect(status == 0 and live.links[0] in out and stale not in out,
               "--list-ports does not offer just the running simulator", out, err)
        status, out, err = cli(["--all", "--json", "--no-history", "--info"], env)
        expect([r["port"] for r in json.loads(out)] == live.links, "--all did not serve just the running simulator",
               out, err)
        expect(written() == b"", "--all wrote into the terminal", out, err)
    finally:
        live.stop()

    station_proc = subprocess.Popen([os.path.join(BIN, "sdcard-update"), "--station", "--no-history"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    later = None
    try:
        time.sleep(1.0)
        # Left by a simulator killed while the station runs, then a running one: the station
        # serves the second, and by its result line it has long seen the first.
        planted = os.path.join(os.path.dirname(stale), "tarvo-sim-%d-1" % killed.pid)
        os.symlink(pts, planted)
        later = Sims(os.path.join(tmp, "later"), 1, env=env, link=False)
        line = station_proc.stdout.readline()
        expect(later.links[0] in line, f"the station did not serve the running simulator: {line!r}")
    finally:
        station_proc.send_signal(signal.SIGINT)
        out, err = station_proc.communicate(timeout=30)
        if later:
            later.stop()
    expect(stale not in out + err and "tarvo-sim-%d-1" % killed.pid not in out + err,
           "the station offered a stale link", out, err)
    expect(written() == b"", "the station wrote into the terminal", out, err)
    for m, s in terminals:
        os.close(m)
        os.close(s)


def aliases(tmp):
    """Two names of one port are one port: a usage error before anything is opened."""
    sims = Sims(os.path.join(tmp, "sim"), 1, "--stats", os.path.join(tmp, "sim") + "/")
    port = sims.links[0]
    folder, name = os.path.split(port)
    link = os.path.join(tmp, "link-to-port")
    os.symlink(port, link)
    try:
        for alias in (link, f"{folder}/./{name}", f"{folder}//{name}", os.path.realpath(port)):
            status, out, err = cli(["-p", port, "-p", alias, "--no-history"], cli_env())
            expect(status == 2 and "given twice" in err, f"{alias}: exit status {status}, expected 2", out, err)
    finally:
        sims.stop()
    with open(os.path.join(tmp, "sim", "stats-1.txt")) as f:
        expect("frames_received=0\n" in f.read(), "frames were sent to the port")


def sim_link_folder(tmp):
    """tarvo-sim --count 2 --link DIR/ makes DIR (and its parents) for the links."""
    folder = os.path.join(tmp, "not", "yet") + "/"
    proc = subprocess.Popen([os.path.join(BIN, "tarvo-sim"), "--count", "2", "--link", folder],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = [proc.stdout.readline().strip() for _ in range(2)]
    finally:
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=10)
    expect(lines == [f"ready {folder}port-1", f"ready {folder}port-2"], f"not ready on links in {folder}",
           "\n".join(lines) + out, err)


def station_events(tmp):
    """A station follows device events rather than listing the ports over and over: a logger
    plugged in is seen within 0.5 s, its 300 ms of settling included (the best of three, each
    stamped where it happens: the link's creation, the "plugged" event's time), and while no
    port comes or goes it reads nothing at all."""
    import datetime
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = cli_env(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=tmp, HOME=tmp)
    # A required tag nobody gives: every run ends at once, before a frame is sent.
    proc = subprocess.Popen([os.path.join(BIN, "sdcard-update"), "--station", "--json", "--no-history",
                             "--require-tag", "unit"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env)
    sims = []

    def event(kind):
        while True:
            line = proc.stdout.readline()
            if line == "":
                expect(False, f"the station ended before a {kind} event", "", proc.stderr.read())
            if json.loads(line)["event"] == kind:
                return json.loads(line)

    try:
        while "waiting for loggers" not in proc.stderr.readline():
            expect(proc.poll() is None, "the station did not start")
        latencies = []
        for n in range(3):
            sims.append(Sims(os.path.join(tmp, f"sim{n}"), 1, env=env, link=False))
            folder = os.path.join(runtime, "tarvo-sim")
            name = next(f for f in os.listdir(folder) if f.startswith(f"tarvo-sim-{sims[-1].proc.pid}"))
            created = os.lstat(os.path.join(folder, name)).st_ctime
            plugged = datetime.datetime.fromisoformat(event("plugged")["time"]).timestamp()
            latencies.append(plugged - created)
            event("finished")
        # The 0.5 s goal is measured in bench/station_idle_bench.py; here only that a plug-in is
        # seen by its event, not by a listing that a loaded machine may delay for seconds.
        expect(min(latencies) < 3, f"a plug-in seen only after {', '.join(f'{l:.3f}' for l in latencies)} s")

        def reads():
            with open(f"/proc/{proc.pid}/io") as f:
                return int(next(l for l in f if l.startswith("syscr:")).split()[1])
        before = reads()
        time.sleep(2)
        idle = reads() - before
        expect(idle < 10, f"{idle} read calls in 2 s of idle with 3 loggers attached")
    finally:
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=30)
        for s in sims:
            s.stop()


SCENARIOS = {f.__name__: f for f in (several, unplug_one, cancel_all, unwritable_history, full_history_disk,
                                      station, station_cancel,
                                      stale_links, aliases, sim_link_folder, station_events)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        SCENARIOS[SCENARIO](tmp)
