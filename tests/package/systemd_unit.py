#!/usr/bin/env python3
"""The station's systemd unit: systemd-analyze verify finds nothing to say about
it (run against the built program in place of the installed one), it runs the
station as its own (dynamic) user in dialout, its lock in its own runtime folder,
restarts it on failure (a lock not taken included) and sends
its output to the journal; it reaches no device but USB serial adapters, and
systemd-analyze security rates it at most 2.5.

Usage: systemd_unit.py SOURCE_DIR BIN_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, BIN = sys.argv[1:3]
UNIT = "sdcard-update-station.service"
FOLDER = os.path.join(SOURCE, "packaging", "systemd")


def expect(cond, message, detail=""):
    if not cond:
        raise AssertionError(f"{message}\n{detail}")


def settings(text):
    """key -> values of the unit's assignments."""
    found = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            found.setdefault(key.strip(), []).append(value.strip())
    return found


with open(os.path.join(FOLDER, UNIT)) as f:
    text = f.read()
s = settings(text)
expect(s["ExecStart"] == ["/usr/bin/sdcard-update --station --require-match"], "ExecStart", text)
expect(s["DynamicUser"] == ["yes"] and s["User"] == ["sdcard-station"] and s["SupplementaryGroups"] == ["dialout"],
       "not its own user in dialout", text)
expect(s["Restart"] == ["on-failure"], "not restarted on failure", text)
# The station lock in the service's own runtime folder, never in one every user can write; a lock
# not taken (4) is a failure, so the service is started again.
expect(s.get("RuntimeDirectory") == ["sdcard-update-station"] and "/run/lock" not in s.get("ReadWritePaths", [])
       and "4" not in " ".join(s["SuccessExitStatus"]).split(), "the station lock's folder or exit status", text)
expect(s["StandardOutput"] == ["journal"], "the result lines do not go to the journal", text)
expect(s.get("DevicePolicy") == ["closed"], "devices are not closed by default", text)
expect(sorted(s.get("DeviceAllow", [])) == ["char-ttyACM rw", "char-ttyUSB rw"],
       "devices other than USB serial adapters are allowed", text)

if shutil.which("systemd-analyze") is None:
    print("systemd-analyze not installed: set up systemd to run this test")
    sys.exit(77)
with tempfile.TemporaryDirectory() as tmp:
    # The unit as installed, but with the program of this build (verify checks that it exists).
    with open(os.path.join(tmp, UNIT), "w") as f:
        f.write(text.replace("/usr/bin/sdcard-update", os.path.join(BIN, "sdcard-update")))
    # No manual pages are installed here: --man=no.
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", os.path.join(tmp, UNIT)],
                          capture_output=True, text=True, timeout=60)
    expect(done.returncode == 0 and done.stderr == "" and done.stdout == "",
           f"systemd-analyze verify: exit status {done.returncode}", done.stdout + done.stderr)
    done = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                           os.path.join(tmp, UNIT)], capture_output=True, text=True, timeout=60)
    level = re.search(r"Overall exposure level for \S+: ([0-9.]+)", done.stdout)
    expect(level is not None, "systemd-analyze security gave no level", done.stdout + done.stderr)
    expect(float(level.group(1)) <= 2.5, f"systemd-analyze security rates the unit {level.group(1)} (at most 2.5)",
           "\n".join(line for line in done.stdout.splitlines() if "\u2717" in line))
    # A key systemd does not know is only a warning: the check must see it.
    with open(os.path.join(tmp, UNIT), "a") as f:
        f.write("Restrat=always\n")
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", os.path.join(tmp, UNIT)],
                          capture_output=True, text=True, timeout=60)
    expect("Restrat" in done.stderr, "verify did not report an unknown key", done.stderr)

