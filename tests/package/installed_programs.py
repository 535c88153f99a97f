"""The programs as installed from the packages: versions, the image list, the
udev rule refused for a pseudo-terminal, and a full update of built-in image 2
against the installed simulator."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from simtools import Sim, fail, image_paths, records, run_cli  # noqa: E402

bin_dir, images_dir, version, runtime = sys.argv[1:5]
os.makedirs(runtime, mode=0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime
os.environ["QT_QPA_PLATFORM"] = "offscreen"


def run(*args):
    p = subprocess.run([os.path.join(bin_dir, args[0]), *args[1:]], capture_output=True, text=True,
                       timeout=60)
    return p.returncode, p.stdout, p.stderr


for program in ("sdcard-update", "tarvo-sim", "sdcard_up_date"):
    rc, out, err = run(program, "--version")
    if rc != 0 or version not in out:
        fail(f"{program} --version: status {rc}, {out.strip()!r}, expected {version}", None, err)
print(f"--version: {version} from all three programs")

rc, out, err = run("sdcard-update", "--images")
if rc != 0 or "2.10" not in out or "1.04" not in out:
    fail(f"sdcard-update --images: status {rc}\n{out}", None, err)
print("--images lists both built-in images")

# A simulator on its default link, stopped at once: it leaves no folder.
sim = subprocess.Popen([os.path.join(bin_dir, "tarvo-sim")], stdout=subprocess.PIPE, text=True)
ready = sim.stdout.readline()
sim.terminate()
sim.wait(timeout=10)
if not ready.startswith(f"ready {runtime}/tarvo-sim/"):
    fail(f"tarvo-sim on its default link: {ready!r}")
if os.path.exists(os.path.join(runtime, "tarvo-sim")):
    fail("tarvo-sim left its runtime folder behind")

work = os.path.join(runtime, "update")
os.makedirs(work)
sim = Sim(bin_dir, work, "--once")
try:
    rc, out, err = run("sdcard-update", "--udev-rule", sim.link)
    if rc != 10 or out or "needs no rule" not in err:
        fail(f"--udev-rule for the simulator's pty: status {rc}, {out!r}", None, err)
    rc, texts, err = run_cli(bin_dir, ["--port", sim.link], 120)
    if rc != 0:
        fail(f"full update: status {rc}", texts, err)
    sim.proc.wait(timeout=10)
finally:
    sim.stop()
if records(sim.flash, flash=True) != records(image_paths(images_dir)[1]):
    fail("the simulator's flash differs from built-in image 2")
print("full update of built-in image 2 against the installed simulator: flash matches")
