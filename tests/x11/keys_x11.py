#!/usr/bin/env python3
"""The keys a technician presses, by accident or on purpose, at the window
program under a real X server with a window manager, against the simulated
logger: what the window logic's key table (window/keys.h) promises.

- After a run ends (here by Cancel) the keyboard rests in the port box:
  Return closes the result box, a second Return starts nothing.
- A list that a logger's arrival opens while the keyboard is on Update
  highlights the port in the box (or none): Return closes it, the box as it
  was, and the run goes to the operator's port.
- A click into the port box while that list is open gives the box the
  keyboard: the name typed next is the port the run writes.
- The close question goes with the run it was about: Alt+F4 during a run,
  the run fails, OK on its box, and no question is left over the idle window.
- Stray keys (seeded): while a paced write runs and loggers are plugged in
  and pulled, random letters, digits, Space, Return, Escape, Tab and arrows
  cancel nothing, start no second write, begin programming on no other port,
  show no box without its run, and the program goes on.

    keys_x11.py --app sdcard_up_date --sim tarvo-sim --cli sdcard-update CASE...
"""
import argparse
import ctypes
import ctypes.util
import os
import random
import signal
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_x11 import (APP_TITLE, CANCELLED, DONE, PERCENT, PORT_BOX_AT, Desktop, Failure,  # noqa: E402
                        Program, check, click)
from x11_session import XSession  # noqa: E402

UNPLUGGED = "Aborted because error when reading/writing to serial port!"
START = "Start at serial port"


def screenshot(env, path, box=None):
    """The X screen, or its rectangle `box` (left, top, right, bottom), as a
    PNG (libX11 through ctypes: no imaging tool needed)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        return None
    left, top = (box[0], box[1]) if box else (0, 0)
    width = (min(box[2], x11.XDisplayWidth(display, 0)) if box else x11.XDisplayWidth(display, 0)) - left
    height = (min(box[3], x11.XDisplayHeight(display, 0)) if box else x11.XDisplayHeight(display, 0)) - top
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), left, top, width, height, 0xFFFFFFFF, 2)
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            p = x11.XGetPixel(image, x, y)
            row += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
        rows.append(bytes(row))
    x11.XDestroyImage(image)
    x11.XCloseDisplay(display)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    return path


def starts(program):
    return [line for line in program.report() if line.startswith(START)]


def boxes(desktop, program):
    """The boxes captioned with the program's title (the main window has it too)."""
    return [w for w, n in desktop.clients(program.app.pid).items() if n == APP_TITLE][1:]


def return_after_cancel(args, desktop):
    # A logger that never answers: Cancel stops the run at once. The result
    # box takes the first Return; the second must not start a new write (the
    # internal mode asks nothing).
    program = Program(args, desktop.env, ["--drop", "1"], True)
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        program.wait_line_starting(START, 10)
        click(desktop, main, ("256", "127"))  # Cancel
        program.wait_line(CANCELLED, 15)
        box = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE and len(boxes(desktop, program)) > 0, 10,
                               "result box")
        del box
        time.sleep(0.5)
        desktop.run("xdotool", "key", "Return")
        time.sleep(0.7)
        check(not boxes(desktop, program), "Return did not close the result box")
        desktop.run("xdotool", "key", "Return")
        time.sleep(1.5)
        check(len(starts(program)) == 1, f"a second Return started a new write: {starts(program)}")
    finally:
        program.close()


def keyboard_on_update(desktop, program):
    main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
    time.sleep(0.5)
    desktop.press(main, "Tab")  # from the port box to Update
    time.sleep(0.3)
    return main


def refreshed_list_keeps_the_target(args, desktop):
    # The operator's port is typed (an adapter the list does not offer), the
    # keyboard on Update, nothing typed for 5 s: a logger plugged in opens the
    # list. Return closes it with the box as it was; the next Return presses
    # Update, whose run goes to the operator's port, not to one from the list.
    program = Program(args, desktop.env, ["--link", "{work}/a-first"], True, app_args=["--echo-report"])
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        time.sleep(0.5)
        click(desktop, main, PORT_BOX_AT)
        desktop.run("xdotool", "key", "ctrl+a")
        desktop.run("xdotool", "type", "--delay", "60", "/dev/ttyUSB7")
        desktop.run("xdotool", "key", "Tab")  # on to Update
        time.sleep(5.5)  # the typing is over: a refresh may open the list
        program.plug_in(["--link", "{work}/b-plugged"])
        time.sleep(2.0)  # the port watcher's refill
        for key in ("Return", "Return"):
            desktop.run("xdotool", "key", key)
            time.sleep(0.5)
        program.wait_line_starting(START, 15)
        check(starts(program) == [f'{START} "/dev/ttyUSB7"'],
              f"the run went elsewhere than the port in the box: {starts(program)}")
    finally:
        program.close()


def click_into_the_box_with_the_list_open(args, desktop):
    # The list a logger's arrival opened is open; the operator clicks into
    # the box and types a name: the name is in the box, and it is the port
    # the run writes.
    program = Program(args, desktop.env, ["--link", "{work}/a-first"], True, app_args=["--echo-report"])
    try:
        main = keyboard_on_update(desktop, program)
        program.plug_in(["--link", "{work}/b-plugged"])
        time.sleep(2.0)
        desktop.run("xdotool", "mousemove", "--window", str(int(main, 16)), *PORT_BOX_AT, "click", "1")
        time.sleep(0.3)
        desktop.run("xdotool", "key", "ctrl+a")
        desktop.run("xdotool", "type", "--delay", "60", "/dev/ttyUSB7")
        for key in ("Tab", "Return"):  # on to Update, press it
            desktop.run("xdotool", "key", key)
            time.sleep(0.3)
        program.wait_line_starting(START, 15)
        check(starts(program) == [f'{START} "/dev/ttyUSB7"'], f"not the typed port: {starts(program)}")
    finally:
        program.close()


def close_question_goes_with_the_run(args, desktop):
    # Alt+F4 during a run; the logger is pulled while the question is open.
    # OK on the failure's box: no close question is left over the idle window.
    program = Program(args, desktop.env, ["--unplug-after", "60"], True)
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE, 15, "main")
        program.wait_line_starting(START, 10)
        desktop.press(main, "alt+F4")
        desktop.wait_for(program.app.pid, lambda n: n == "Confirm", 10, "Confirm")
        program.wait_line(UNPLUGGED, 60)
        deadline = time.monotonic() + 10
        while not boxes(desktop, program):
            check(time.monotonic() < deadline, "no failure box")
            time.sleep(0.05)
        desktop.press(boxes(desktop, program)[0], "Return")
        time.sleep(1.0)
        names = list(desktop.clients(program.app.pid).values())
        check("Confirm" not in names, f"the close question outlived its run: {names}")
        check(program.app.poll() is None, "the program ended")
    finally:
        program.close()


# What a person presses by accident: no modifiers.
STRAY = ([chr(c) for c in range(ord("a"), ord("z") + 1)] + [str(d) for d in range(10)] +
         ["space", "Return", "Escape", "Tab", "Left", "Right", "Up", "Down"] * 3)


def read_stats(path):
    stats = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                stats[key] = value
    return stats


def stray_keys(args, desktop, seed, baud):
    """Random keys during a paced write while loggers come and go."""
    rng = random.Random(seed)
    print(f"      stray keys: seed {seed}, {baud} baud", flush=True)
    program = Program(args, desktop.env, ["--baud", str(baud), "--stats", "{work}/stats-main.txt"], True)
    extras = []  # (process, stats path)
    pressed = []
    try:
        main, _ = desktop.wait_for(program.app.pid, lambda n: n == APP_TITLE or PERCENT.match(n), 15, "main")
        program.wait_line_starting(START, 15)
        report_window = [w for w, n in desktop.clients(program.app.pid).items() if n == "Report"]
        # A full write takes about 90 s at 19200 baud on a busy machine.
        end = time.monotonic() + max(240.0, 4.0e6 / baud)
        while time.monotonic() < end and program.app.poll() is None:
            lines = program.report()
            if any(line.endswith(DONE) for line in lines) or CANCELLED in lines or \
                    any(line.startswith("Aborted") for line in lines) or len(starts(program)) > 1:
                break
            roll = rng.random()
            if roll < 0.03 and len(extras) < 3:
                n = len(extras) + 1
                stats = os.path.join(program.work, f"stats-{n}.txt")
                sim, _ = program.plug_in(["--link", f"{{work}}/extra-{n}", "--stats", stats])
                extras.append((sim, stats))
            elif roll < 0.05 and extras and extras[-1][0].poll() is None:
                extras[-1][0].send_signal(signal.SIGTERM)  # pulled: its stats are written as it ends
            elif roll < 0.08:
                # The operator's eyes (and the window manager's focus) wander.
                target = rng.choice([main] + report_window)
                desktop.run("xdotool", "windowactivate", str(int(target, 16)))
            else:
                key = rng.choice(STRAY)
                pressed.append(key)
                desktop.run("xdotool", "key", key)
            time.sleep(rng.uniform(0.02, 0.15))
        lines = program.report()
        check(program.app.poll() is None, f"the program ended (exit {program.app.returncode})")
        check(any(line.endswith(DONE) for line in lines), f"the write did not end well: {lines[-4:]}")
        check(CANCELLED not in lines, "the write was cancelled")
        check(len(starts(program)) == 1, f"more than one write: {starts(program)}")
        # The run's own box, once (a key pressed as the run ended may have
        # closed it already): closed, and no other comes.
        time.sleep(1.0)
        shown = boxes(desktop, program)
        check(len(shown) <= 1, f"result boxes: {len(shown)}")
        if shown:
            desktop.press(shown[0], "Return")
        time.sleep(1.0)
        check(not boxes(desktop, program), "a box without its run")
        check(len(starts(program)) == 1, f"a write after the end: {starts(program)}")
        program.app.send_signal(signal.SIGINT)
        check(program.app.wait(timeout=15) == 0, f"exit status {program.app.returncode}")
        for proc, _ in extras:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=15)
        program.sim.send_signal(signal.SIGTERM)
        program.sim.wait(timeout=15)
        main_stats = read_stats(os.path.join(program.work, "stats-main.txt"))
        check(main_stats.get("programming_begun") == "1", f"the confirmed logger: {main_stats}")
        for n, (_, stats) in enumerate(extras, 1):
            got = read_stats(stats)
            check(got.get("programming_begun", "0") == "0",
                  f"programming begun on logger {n}, which the operator never confirmed: {got}")
        print(f"      {len(pressed)} keys, {len(extras)} loggers plugged in", flush=True)
    except Failure:
        shot = os.path.join(tempfile.gettempdir(), f"stray-keys-{seed}.png")
        print(f"      screenshot: {screenshot(desktop.env, shot)}; last keys: {pressed[-20:]}", flush=True)
        raise
    finally:
        for proc, _ in extras:
            if proc.poll() is None:
                proc.kill()
        program.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seed", type=int, default=int(os.environ.get("SDCARD_STRAY_SEED", "35")))
    parser.add_argument("--baud", type=int, default=19200)
    parser.add_argument("--rounds", type=int, default=1, help="stray-key rounds, seeds seed, seed+1, ...")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    cases = {
        "return-after-cancel": lambda d: return_after_cancel(args, d),
        "refreshed-list-keeps-the-target": lambda d: refreshed_list_keeps_the_target(args, d),
        "click-into-the-box-with-the-list-open": lambda d: click_into_the_box_with_the_list_open(args, d),
        "close-question-goes-with-the-run": lambda d: close_question_goes_with_the_run(args, d),
    }
    for r in range(args.rounds):
        cases[f"stray-keys-{args.seed + r}"] = lambda d, s=args.seed + r: stray_keys(args, d, s, args.baud)
    failed = 0
    for name in args.cases or cases:
        start = time.monotonic()
        with XSession() as session:
            try:
                cases[name](Desktop(session.env()))
                print(f"ok    {name} ({time.monotonic() - start:.1f} s)", flush=True)
            except Failure as e:
                failed += 1
                print(f"FAIL  {name}: {e}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
