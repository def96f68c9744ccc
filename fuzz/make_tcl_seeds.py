#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_tcl_decode: TCL packets as a printer or a
host sends them, and a few that lie about their count (run from this folder;
the output is committed)."""
import os
import random
import struct
import zlib

rnd = random.Random(8)


def packet(text, count=None):
    blocks = bytearray()
    chars = list(text)
    for _ in range((len(text) + 14) // 15):
        k = rnd.getrandbits(8)
        blocks.append(k)
        for _ in range(15):
            if chars:
                blocks.append((chars.pop(0) + k) & 0xFF)
                k = (3 * k + 1) & 0xFF
            else:
                blocks.append(rnd.getrandbits(8))
    n = len(text) if count is None else count
    head = bytes([0x11]) + bytes(9) + struct.pack('<H', n) + bytes(4)
    whole = head + bytes(blocks)
    return whole[:12] + struct.pack('<I', zlib.adler32(whole, 0)) + whole[16:]


seeds = {
    'empty': packet(b''),
    'ver': packet(b'VER?'),
    'fifteen': packet(b'PRINT TEST 0015'),
    'sixteen': packet(b'PRINT TEST 00016'),
    'answer': packet(b'ID Norvane Global, Norvane Ticket Printer, VID 0x2F1D, PID 0x0204, BCD 0x0002'),
    'count_too_large': packet(b'STATUS?', count=60000),
    'cut': packet(b'SET PAPER=ROLL;STATUS?')[:37],
    'header_only': packet(b'')[:11],
}
out = os.path.join('seeds', 'tcl_decode')
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
