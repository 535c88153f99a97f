#!/usr/bin/env python3
"""A private X server with a window manager, for tests of real windows.

Starts Xvfb on a free display and openbox on it, waits until the window
manager has taken the screen, runs a command with DISPLAY set (and Qt on the
xcb platform), then stops both. As a module: `XSession` for scripts that drive
the windows themselves.

    x11_session.py [--size WxH] -- COMMAND [ARG...]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


class XSession:
    def __init__(self, size="1024x768"):
        self.size = size
        self.display = None
        self._xvfb = None
        self._wm = None
        self._dir = None

    def __enter__(self):
        for tool in ("Xvfb", "openbox", "xprop"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} missing: run scripts/setup.sh")
        self._dir = tempfile.mkdtemp(prefix="x11-session-")
        read_fd, write_fd = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.size}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self._xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        env = self.env()
        # The window manager's own settings stay in the session's folder. On a
        # busy machine it may take long to start, or die starting (seen once
        # in a full run): it is started again, and what it said is kept.
        log_path = os.path.join(self._dir, "openbox.log")
        deadline = time.monotonic() + 60
        starts = 0
        while time.monotonic() < deadline:
            if self._wm is None or self._wm.poll() is not None:
                if starts == 3:
                    break
                starts += 1
                with open(log_path, "ab") as log:
                    self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                                stdout=subprocess.DEVNULL, stderr=log)
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                 capture_output=True, text=True).stdout
            if "window id" in out:
                return self
            time.sleep(0.05)
        with open(log_path, errors="replace") as log:
            said = log.read().strip()
        exited = self._wm.poll() if self._wm else None
        self.__exit__(None, None, None)
        raise RuntimeError(f"openbox did not take the screen (started {starts} time(s), "
                           f"{'exited ' + str(exited) if exited is not None else 'still running'}): {said}")

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        # Private folders: nothing a test runs reads or writes the user's own
        # settings, history or runtime folder.
        # (openbox keeps its log in the cache folder.)
        for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            env[name] = os.path.join(self._dir, sub)
            os.makedirs(env[name], mode=0o700, exist_ok=True)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def __exit__(self, *exc):
        for proc in (self._wm, self._xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="1024x768")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    with XSession(args.size) as session:
        return subprocess.call(command, env=session.env())


if __name__ == "__main__":
    sys.exit(main())
