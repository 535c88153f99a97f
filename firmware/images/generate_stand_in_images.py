#!/usr/bin/env python3
"""Writes the two stand-in built-in images as Intel HEX text.

The release images are not part of this repository. These stand-ins have
exactly their shape (line count, 64-byte data records at the same addresses,
end-of-file record) so everything that handles images can be built and tested;
their data bytes are made up. Output is deterministic: the same script always
writes the same bytes.

Usage: generate_stand_in_images.py [output-folder]   (default: this folder)
"""

import os
import sys

RECORD_SIZE = 64

# name, seed, start of the contiguous run, records in the run; both images end
# with one record at 0xF600, one at 0xF7C0 and the end-of-file record.
IMAGES = [
    ("uFW_SDCARD_V1_04_PF3_PR3_BL2_0", 0x1A2B0104, 0x8000, 225),
    ("uFW_SDCARD_V2_10_PF11_PR17_BL2_1", 0x5C3D0210, 0x4400, 255),
]
INFO_ADDRESS = 0xF600
VECTOR_ADDRESS = 0xF7C0


class XorShift32:
    """Small PRNG of our own, so the output never depends on the Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def weighted(self, table):
        total = sum(w for w, _ in table)
        pick = self.below(total)
        for weight, value in table:
            if pick < weight:
                return value
            pick -= weight
        return table[-1][1]


# Top nibble of an instruction word, skewed towards moves, adds, compares and
# jumps the way compiled code is.
OPCODE_GROUPS = [
    (30, 0x4),  # move
    (10, 0x5),  # add
    (5, 0x8),   # subtract
    (7, 0x9),   # compare
    (5, 0xB),   # bit test
    (4, 0xF),   # and
    (3, 0xD),   # set bits
    (3, 0xC),   # clear bits
    (4, 0x1),   # single operand / call / return
    (8, 0x2),   # conditional jump
    (8, 0x3),   # jump
]
# Registers in use: a few low ones far more than the rest.
REGISTERS = [(6, 4), (5, 5), (5, 12), (4, 13), (4, 15), (3, 14), (2, 6), (2, 7),
             (2, 1), (1, 8), (1, 9), (1, 10), (1, 11), (1, 3), (1, 2)]


def le_word(value):
    return [value & 0xFF, (value >> 8) & 0xFF]


def code_block(rng, length, low, high):
    """`length` bytes of instruction-like words, with operands and zero words."""
    out = []
    while len(out) < length:
        group = rng.weighted(OPCODE_GROUPS)
        if group in (0x2, 0x3):
            word = (group << 12) | (rng.below(8) << 10) | rng.weighted(
                [(8, rng.below(32)), (4, 0x3E0 | rng.below(32)), (1, rng.below(1024))])
            out += le_word(word)
            continue
        src = rng.weighted(REGISTERS)
        dst = rng.weighted(REGISTERS)
        mode = rng.weighted([(10, 0), (4, 1), (3, 2), (3, 3)])
        word = (group << 12) | (src << 8) | (rng.below(2) << 7) | (rng.below(2) << 6) \
            | (mode << 4) | dst
        out += le_word(word)
        if mode == 3:  # immediate operand: mostly small constants, often zero
            operand = rng.weighted([(5, 0), (6, rng.below(16)), (3, rng.below(256)),
                                    (2, 0xFFFF), (2, low + 2 * rng.below((high - low) // 2))])
            out += le_word(operand)
            if operand == 0 and len(out) % 4 == 0 and rng.below(3) == 0:
                out += [0, 0, 0, 0]  # a zeroed operand pair (e.g. a 32-bit clear)
        elif mode == 1:  # indexed: offset or absolute address
            out += le_word(rng.weighted([(3, rng.below(64)), (2, low + 2 * rng.below((high - low) // 2))]))
    return out[:length]


def table_block(rng, length):
    """Constant tables: small values, zero-padded fields, stretches of zero."""
    out = []
    while len(out) < length:
        kind = rng.below(4)
        if kind == 0:
            out += [0] * (4 * (1 + rng.below(4)))
        elif kind == 1:
            out += le_word(rng.below(1000)) + [0, 0]
        elif kind == 2:
            out += [rng.below(128) for _ in range(2 + rng.below(6))]
        else:
            out += le_word(1 << rng.below(16))
    return out[:length]


def contiguous_run(rng, start, records):
    size = records * RECORD_SIZE
    end = start + size
    # Code first, then a stretch of constant tables, then unused flash (erased, 0xFF).
    table_at = size - RECORD_SIZE * (6 + rng.below(4))
    erased = RECORD_SIZE // 2 + rng.below(RECORD_SIZE // 2)
    data = []
    while len(data) < table_at:
        data += code_block(rng, 32 + 2 * rng.below(96), start, end)
        # Functions end on an even boundary; padding between them is sometimes FF.
        if rng.below(9) == 0:
            data += [0xFF] * (2 * (1 + rng.below(6)))
        if rng.below(7) == 0:
            data += [0x00] * (4 * (1 + rng.below(3)))
    data = data[:table_at]
    data += table_block(rng, size - table_at - erased)
    data += [0xFF] * erased
    assert len(data) == size
    return data


def info_record(rng, version):
    head = [0x5A, 0xA5, version[0], version[1]] + le_word(rng.below(0x10000)) + [0, 0]
    head += [rng.below(256) for _ in range(8)] + [0x00] * 8
    return head + [0xFF] * (RECORD_SIZE - len(head))


def vector_record(rng, start, records):
    """Interrupt-vector-like words: handlers inside the code, unused ones erased."""
    end = start + records * RECORD_SIZE
    words = []
    for _ in range(RECORD_SIZE // 2 - 1):
        if rng.below(3) == 0:
            words.append(0xFFFF)
        else:
            words.append(start + 2 * rng.below((end - start) // 4))
    words.append(start)  # reset entry: start of the code
    out = []
    for w in words:
        out += le_word(w)
    return out


def hex_line(address, rtype, data):
    record = [len(data), address >> 8, address & 0xFF, rtype] + data
    record.append((-sum(record)) & 0xFF)
    return ":" + "".join("%02X" % b for b in record)


def has_aligned_zero_word(data):
    return any(data[i:i + 4] == [0, 0, 0, 0] for i in range(0, len(data), 4))


def build_image(seed, start, records, version):
    rng = XorShift32(seed)
    run = contiguous_run(rng, start, records)
    lines = [hex_line(start + RECORD_SIZE * k, 0, run[RECORD_SIZE * k:RECORD_SIZE * (k + 1)])
             for k in range(records)]
    zero_word_records = sum(has_aligned_zero_word(run[RECORD_SIZE * k:RECORD_SIZE * (k + 1)])
                            for k in range(records))
    # The read-back path must see zero words; make sure the generator produced some.
    assert zero_word_records >= 5, zero_word_records
    lines.append(hex_line(INFO_ADDRESS, 0, info_record(rng, version)))
    lines.append(hex_line(VECTOR_ADDRESS, 0, vector_record(rng, start, records)))
    lines.append(":00000001FF")
    return lines


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, seed, start, records in IMAGES:
        parts = name.split("_")
        version = (int(parts[2][1:]), int(parts[3]))
        lines = build_image(seed, start, records, version)
        with open(os.path.join(folder, name + ".hex"), "w", newline="\n", encoding="ascii") as f:
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
