#!/usr/bin/env python3
"""Pictures of the Qt window's key handling for docs/images/, at 100 % and
200 % (QT_SCALE_FACTOR 1 and 2) under Xvfb + openbox: mid-write in the
internal mode, Cancel clicked, its question open ("Yes" and "No" without
access letters, No the default), the buttons' access letters shown.

    scripts/keys_screenshots.py [build dir]
writes docs/images/qt-cancel-question-100.png and -200.png.
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "x11"))
from keys_x11 import screenshot  # noqa: E402
from window_x11 import Desktop, PERCENT, Program  # noqa: E402
from x11_session import XSession  # noqa: E402


class Args:
    def __init__(self, build):
        self.app = os.path.join(build, "bin", "sdcard_up_date")
        self.sim = os.path.join(build, "bin", "tarvo-sim")
        self.cli = os.path.join(build, "bin", "sdcard-update")


def shoot(args, scale, out):
    with XSession("1600x1000") as session:
        desktop = Desktop(session.env())
        program = Program(args, desktop.env, ["--baud", "9600"], True, extra_env={"QT_SCALE_FACTOR": scale})
        try:
            main, _ = desktop.wait_for(program.app.pid, lambda n: bool(PERCENT.match(n)) and int(n[:-1]) >= 2, 120,
                                       "programming")
            # Cancel: the button's centre at this scale.
            x, y = (int(256 * float(scale)), int(127 * float(scale)) + (0 if scale == "1" else 20))
            desktop.run("xdotool", "windowactivate", "--sync", str(int(main, 16)))
            desktop.run("xdotool", "mousemove", "--window", str(int(main, 16)), str(x), str(y), "click", "1")
            confirm, _ = desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 15, "Confirm")
            time.sleep(1.0)
            frames = [desktop.settled_frame(w) for w in desktop.clients(program.app.pid)]
            box = (max(0, min(f[0] for f in frames)), max(0, min(f[1] for f in frames)),
                   max(f[2] for f in frames), max(f[3] for f in frames))
            screenshot(desktop.env, out, box)
            print(f"keys_screenshots: {out} {box}")
            desktop.press(confirm, "Escape")
        finally:
            program.close()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    args = Args(build)
    os.makedirs(os.path.join(ROOT, "docs", "images"), exist_ok=True)
    for scale, name in (("1", "100"), ("2", "200")):
        shoot(args, scale, os.path.join(ROOT, "docs", "images", f"qt-cancel-question-{name}.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
