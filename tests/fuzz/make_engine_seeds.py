#!/usr/bin/env python3
"""Writes seeds for fuzz_engine_replies that carry the procedure to every step.

Usage: make_engine_seeds.py [REPO_DIR]   (writes tests/fuzz/seeds/engine_replies/)

A seed is one flag byte and then, for every frame that expects a reply, 7
reply bytes and a control byte (0: the CRC is fixed up, 1: a wrong CRC,
2: nothing arrives, 0xFF: the port operation fails). The replies play the
device as the procedure expects it, so the fuzzer starts from inputs that
reach programming, the read-back, the end request and the restart.
"""
import os
import sys

REPO = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
OUT = os.path.join(REPO, "tests", "fuzz", "seeds", "engine_replies")

# The short file that the fuzz target loads when flag bit 1 is set.
SHORT_FILE = [
    ":40440000CE000000802D66FF00000000FF0000000000000000000000570000FF02000000FF00B5004D0000005A00A3FFFF0000FF6EFFCCFF00FFCCFFFFFF00FF00E000FF6C",
    ":40444000008394FFC263000000000000B00000000087FF00FF001DFF003300870042C7FF008C00F5007A00A8FFFFFFFF001800000000000000FF0000000000000000FFFF3A",
    ":10500000000102030405060708090A0B0C0D0E0F28",
    ":020000040000FA",
    ":40F6000000000000760000000000000000FFFF3F00FFFFFF11000093005900FF0000000000000000CA00FF0000007700000000FF00007400FFFF000013FF0000FFFFFF005E",
    ":00000001FF",
]


def image2_lines():
    path = os.path.join(REPO, "firmware", "images", "uFW_SDCARD_V2_10_PF11_PR17_BL2_1.hex")
    with open(path) as f:
        return [l.strip() for l in f if l.strip()]


class Seed:
    def __init__(self, flags):
        self.data = bytearray([flags])

    def reply(self, b0=0, status=0, b2=0, d=(0, 0, 0, 0), control=0):
        self.data += bytes([b0, status, b2, *d, control])

    def words_read(self, record_bytes):
        for i in range(17):
            self.reply(d=[~b & 0xFF for b in record_bytes[4 * i:4 * i + 4]])

    def identify(self, device_class=26117, platform=11, print_=17):
        # Class and version 2.3, high bytes first.
        self.data += bytes([0x81, 0, device_class >> 8, device_class & 0xFF, 2, 3, 0, 0])
        self.reply()                      # route check: ready
        for _ in range(3):
            self.reply()                  # wake steps
        self.request(0)                   # start request
        self.reply(status=0)              # fetch of the identification
        ident = [6, 0, 0, 5, platform >> 8, platform & 0xFF, print_ >> 8, print_ & 0xFF, 2, 10, 0, 0]
        for w in range(3):
            self.reply(d=[~b & 0xFF for b in ident[4 * w:4 * w + 4]])

    def request(self, status):
        self.reply()
        self.reply()
        self.reply(status=status)

    def line(self, text, commit=0, polls=(0,), flip=False):
        rec = bytes.fromhex(text[1:])[:68]
        for _ in range(17):
            self.reply()                  # writes
        self.reply(status=commit)
        if commit:
            return
        for p in polls:
            self.reply(status=p)
        if polls[-1]:
            return
        back = bytearray(rec)
        if flip:
            back[10] ^= 0x01
        self.words_read(back)

    def programmed(self, text):
        return len(text) > 9 and text[1:3] == "40" and text[7:9] == "00"

    def write(self, name):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(self.data)


def full_file_run(flags, device_class, faults):
    s = Seed(flags)
    s.identify(device_class)
    s.request(0)                          # begin programming
    for n, text in enumerate(SHORT_FILE[:-1]):
        if not s.programmed(text):
            continue
        if faults and n == 0:
            s.line(text, commit=5)        # TX 305, next try
            s.line(text, polls=(2, 2, 2, 2, 2))  # RX 302, next try
            s.line(text, flip=True)       # verify error, next try
        if faults and n == 1:
            s.reply(control=1)            # a damaged reply, retried
            s.reply(control=2)            # a lost reply, retried
        s.line(text, polls=(2, 0) if faults else (0,))
    if faults:
        s.request(1)                      # end request fails once (TX 401)
    s.request(0)
    s.reply()                             # restart, first step
    s.reply()                             # restart, last step
    return s


def main():
    os.makedirs(OUT, exist_ok=True)
    full_file_run(2, 26117, False).write("file_full_run_k4")
    full_file_run(3, 26113, False).write("file_full_run_k1b_no_class_check")
    full_file_run(2, 26119, True).write("file_run_with_retries")

    # A record that fails all five tries: failure 44.
    s = Seed(2)
    s.identify()
    s.request(0)
    for _ in range(5):
        s.line(SHORT_FILE[0], commit=5)
    s.write("file_line_fails_five_tries")

    # The built-in image 2, its first records, then the port fails.
    s = Seed(0)
    s.identify()
    s.request(0)
    for text in image2_lines()[:3]:
        s.line(text)
    s.reply(control=0xFF)
    s.write("image2_three_records_then_port_error")


if __name__ == "__main__":
    main()
