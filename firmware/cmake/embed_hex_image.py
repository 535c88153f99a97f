#!/usr/bin/env python3
"""Build step: checks the shape of one built-in image and turns it into C++.

The image file holds Intel HEX lines only, one per line. The lines are carried
into the program unchanged, so anything the update procedure would trip over
(a wrong address, a bad checksum, a lower-case digit, a foreign record type)
must stop the build here, with the file, the line and the rule in the message.

Exit status 0 and the .cpp written on success; 1 and nothing written otherwise.
"""

import argparse
import os
import re
import sys

RECORD_SIZE = 0x40
END_OF_FILE = ":00000001FF"
UPPER_HEX = re.compile(r"[0-9A-F]*")


class ShapeError(Exception):
    pass


def fail(path, number, rule):
    # number is the 1-based line of the file; the catalogue counts from 0.
    where = "%s:%d (line index %d)" % (path, number, number - 1) if number else path
    raise ShapeError("%s: %s" % (where, rule))


def split_lines(path, raw):
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError as e:
        line = raw[:e.start].count(b"\n") + 1
        fail(path, line, "byte 0x%02X is not ASCII" % raw[e.start])
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the break after the last line
    return lines


def check_line(path, number, line):
    """Decodes one line; returns (count, address, type)."""
    if not line.startswith(":"):
        fail(path, number, "a line must start with ':'")
    digits = line[1:]
    if UPPER_HEX.fullmatch(digits) is None:
        if re.fullmatch(r"[0-9A-Fa-f]*", digits):
            fail(path, number, "hexadecimal digits must be upper case")
        fail(path, number, "only hexadecimal digits may follow the ':'")
    if len(line) < 11:
        fail(path, number, "a record needs at least 11 characters, this line has %d" % len(line))
    count = int(digits[0:2], 16)
    if len(line) != 2 * count + 11:
        fail(path, number, "byte count 0x%02X needs %d characters, this line has %d"
             % (count, 2 * count + 11, len(line)))
    record = bytes.fromhex(digits)
    if sum(record) % 256 != 0:
        expected = (-sum(record[:-1])) & 0xFF
        fail(path, number, "checksum is %02X, should be %02X" % (record[-1], expected))
    rtype = record[3]
    if rtype not in (0, 1):
        fail(path, number, "record type %02X: only 00 (data) and 01 (end of file) are allowed" % rtype)
    address = (record[1] << 8) | record[2]
    if rtype == 0 and address + count > 0x10000:
        # the controller's address counter wraps: the write would fail half-way
        fail(path, number, "data record at 0x%04X with 0x%02X bytes passes the end of the 64 KiB address space"
             % (address, count))
    return count, address, rtype


def check_shape(path, lines, expected_lines, addresses):
    if len(lines) != expected_lines:
        fail(path, 0, "expected %d lines, found %d" % (expected_lines, len(lines)))
    previous = None
    for index, line in enumerate(lines):
        number = index + 1
        count, address, rtype = check_line(path, number, line)
        if index == len(lines) - 1:
            if line != END_OF_FILE:
                fail(path, number, "the last line must be '%s'" % END_OF_FILE)
            continue
        if rtype != 0:
            fail(path, number, "only the last line may be the end-of-file record")
        if count != RECORD_SIZE:
            fail(path, number, "data records must carry 0x40 bytes, this one carries 0x%02X" % count)
        if previous is not None and address <= previous:
            fail(path, number, "address 0x%04X does not rise above the previous record's 0x%04X"
                 % (address, previous))
        if address != addresses[index]:
            fail(path, number, "data record at 0x%04X, expected at 0x%04X" % (address, addresses[index]))
        previous = address


def cpp_text(unit, source, lines, header):
    out = [
        "// Generated from %s at build time; edit the image file, not this one." % os.path.basename(source),
        '#include "firmware/builtin_images.h"',
        "",
        "namespace %s {" % unit,
        "",
        "const firmware::TBl3FileHeader FWHeader{%d, %d, %d, %d, %d, \"%s\", %d, %d};" % header,
        "",
        "const std::array<const char*, %d> FWLines{{" % len(lines),
    ]
    out += ['    "%s",' % line for line in lines]
    out += ["}};", "", "}  // namespace %s" % unit, ""]
    return "\n".join(out)


def number(text):
    return int(text, 0)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--input", required=True)
    p.add_argument("--output", help="the .cpp to write; only the check runs without it")
    p.add_argument("--unit", default="image")
    p.add_argument("--lines", type=number, required=True, help="number of lines, end-of-file record included")
    p.add_argument("--run-base", type=number, required=True, help="address of line 0")
    p.add_argument("--run-count", type=number, required=True, help="records of the contiguous run")
    p.add_argument("--extra", type=number, action="append", default=[], help="address of a further record")
    p.add_argument("--header", nargs=8, metavar=("CLASS", "VERH", "VERL", "PLATFORM", "PRINT", "DATE", "BL", "BLVER"),
                   help="header record of the image")
    a = p.parse_args()

    addresses = [a.run_base + RECORD_SIZE * k for k in range(a.run_count)] + a.extra
    if len(addresses) + 1 != a.lines:
        print("embed_hex_image: %d lines cannot hold %d data records and the end-of-file record"
              % (a.lines, len(addresses)), file=sys.stderr)
        return 2
    try:
        try:
            with open(a.input, "rb") as f:
                raw = f.read()
        except OSError as e:
            raise ShapeError("%s: cannot read the image: %s" % (a.input, e.strerror))
        lines = split_lines(a.input, raw)
        check_shape(a.input, lines, a.lines, addresses)
    except ShapeError as e:
        print("embed_hex_image: error: %s" % e, file=sys.stderr)
        return 1

    if a.output:
        if not a.header:
            print("embed_hex_image: --header is needed with --output", file=sys.stderr)
            return 2
        h = a.header
        if not re.fullmatch(r"[ -!#-\[\]-~]*", h[5]):
            print("embed_hex_image: the date must be printable ASCII without quotes or backslashes",
                  file=sys.stderr)
            return 2
        header = (int(h[0]), int(h[1]), int(h[2]), int(h[3]), int(h[4]), h[5], int(h[6]), int(h[7]))
        text = cpp_text(a.unit, a.input, lines, header)
        os.makedirs(os.path.dirname(os.path.abspath(a.output)), exist_ok=True)
        temporary = a.output + ".tmp"
        with open(temporary, "w", newline="\n", encoding="ascii") as f:
            f.write(text)
        os.replace(temporary, a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
