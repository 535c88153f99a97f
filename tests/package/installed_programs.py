"""The programs as installed from the packages: versions, the image list, the
udev rule refused for a pseudo-terminal, --info, a full update as JSON and a
full update with its report, each against the installed simulator.

The package test runs it on the programs installed into an empty root; the
autopkgtest (debian/tests) on those installed on the system.
Usage: installed_programs.py BIN_DIR IMAGES_DIR VERSION WORK_DIR"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from simtools import Sim, fail, image_paths, records, run_cli  # noqa: E402

bin_dir, images_dir, version, work_dir = sys.argv[1:5]
runtime = os.path.join(work_dir, "runtime")
os.makedirs(runtime, mode=0o700)
# Private folders: nothing of the user's (history, settings) is read or written.
env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(work_dir, "state"),
           XDG_CONFIG_HOME=os.path.join(work_dir, "config"), HOME=os.path.join(work_dir, "home"),
           QT_QPA_PLATFORM="offscreen")
os.environ.update(env)


def run(*args):
    p = subprocess.run([os.path.join(bin_dir, args[0]), *args[1:]], capture_output=True, text=True,
                       timeout=60, env=env)
    return p.returncode, p.stdout, p.stderr


programs = [p for p in ("sdcard-update", "tarvo-sim", "sdcard_up_date") if os.path.exists(os.path.join(bin_dir, p))]
for program in programs:
    rc, out, err = run(program, "--version")
    if rc != 0 or out != f"{program} {version}\n":
        fail(f"{program} --version: status {rc}, {out.strip()!r}, expected {version}", None, err)
print(f"--version: {version} from {', '.join(programs)}")

rc, out, err = run("sdcard-update", "--images")
if rc != 0 or "2.10" not in out or "1.04" not in out:
    fail(f"sdcard-update --images: status {rc}\n{out}", None, err)
print("--images lists both built-in images")

# A simulator on its default link, stopped at once: it leaves no folder.
sim = subprocess.Popen([os.path.join(bin_dir, "tarvo-sim")], stdout=subprocess.PIPE, text=True, env=env)
ready = sim.stdout.readline()
sim.terminate()
sim.wait(timeout=10)
if not ready.startswith(f"ready {runtime}/tarvo-sim/"):
    fail(f"tarvo-sim on its default link: {ready!r}")
if os.path.exists(os.path.join(runtime, "tarvo-sim")):
    fail("tarvo-sim left its runtime folder behind")

# --info programs nothing; then a full update with its result as JSON.
work = os.path.join(work_dir, "json")
os.makedirs(work)
sim = Sim(bin_dir, work)
try:
    rc, texts, err = run_cli(bin_dir, ["--info", "-p", sim.link], 60, env=env)
    if rc != 0 or "nothing was programmed" not in err:
        fail(f"--info: status {rc}", texts, err)
    if os.path.exists(sim.flash):
        fail("--info changed the flash")
    rc, out, err = run("sdcard-update", "--json", "-q", "-p", sim.link)
    try:
        result = json.loads(out)
    except json.JSONDecodeError:
        fail(f"--json: stdout is not one JSON object: {out!r}", None, err)
    if rc != 0 or result.get("success") is not True or result.get("exitStatus") != 0 \
            or result.get("toolVersion") != version or result.get("image", {}).get("index") != 2:
        fail(f"--json update: status {rc}, {out}", None, err)
finally:
    sim.stop()
if records(sim.flash, flash=True) != records(image_paths(images_dir)[1]):
    fail("--json update: the simulator's flash differs from built-in image 2")
print("--info programs nothing; --json update of built-in image 2: flash matches, result as JSON")

work = os.path.join(work_dir, "update")
os.makedirs(work)
# Stopped by the test, not with --once: on a busy machine a run may restart
# the controller on its own before the last one, and --once would end the
# simulator there.
sim = Sim(bin_dir, work)
try:
    rc, out, err = run("sdcard-update", "--udev-rule", sim.link)
    if rc != 10 or out or "needs no rule" not in err:
        fail(f"--udev-rule for the simulator's pty: status {rc}, {out!r}", None, err)
    rc, texts, err = run_cli(bin_dir, ["--port", sim.link], 120, env=env)
    if rc != 0:
        fail(f"full update: status {rc}", texts, err)
finally:
    sim.stop()
if records(sim.flash, flash=True) != records(image_paths(images_dir)[1]):
    fail("the simulator's flash differs from built-in image 2")
print("full update of built-in image 2 against the installed simulator: flash matches")
