#!/usr/bin/env python3
"""Writes the seed corpora of the firmware fuzz targets: small valid files of
each kind the parsers meet (run from this folder; the output is committed)."""
import hashlib
import os
import random
import struct
import zlib

rnd = random.Random(1)


def body(n):
    return bytes(rnd.getrandbits(8) for _ in range(n))


def suffixed(image, vid=0x1234, pid=0x0204, bcd=3, version=0x0110):
    head = image + struct.pack('<HHHH', bcd, pid, vid, version) + b'UFD' + bytes([16])
    return head + struct.pack('<I', zlib.crc32(head) ^ 0xFFFFFFFF)


def header(rtype, payload, v1=0, v2=0, marker=0xA9):
    h = struct.pack('<IBBHIIIII', 0xDEFADEC0, marker, 1, rtype, 0, len(payload),
                    zlib.adler32(payload), v1, v2)
    return h + struct.pack('<I', zlib.adler32(h, 0))


def sha_image(marker, n):
    head = bytearray(body(24))
    head[4] = marker
    payload = body(n)
    d = hashlib.sha1(payload).digest()
    stored = b''.join(d[i:i + 4][::-1] for i in range(0, 20, 4))
    return bytes(head) + payload + struct.pack('>I', 8 * n) + stored


def morrel_chain(v1, v2, with_morrel=True):
    p1, p2 = body(40), body(13)
    chain = header(0x002C, p1) + p1 + header(0x00AC if with_morrel else 0x0001, p2, v1, v2) + p2
    return suffixed(chain, pid=0x0304)


def write(folder, name, data):
    os.makedirs(os.path.join('seeds', folder), exist_ok=True)
    with open(os.path.join('seeds', folder, name), 'wb') as f:
        f.write(data)


write('suffix', 'valid', suffixed(body(100)))
write('suffix', 'valid-standard-version', suffixed(body(50), version=0x0100))
write('suffix', 'no-suffix', body(64))
write('suffix', 'one-signature-byte', body(40) + b'\x00F\x00' + body(5))
write('suffix', 'twice', suffixed(suffixed(body(30))))
write('suffix', 'short', b'UFD' * 5)

write('inspect', 'tavik-dfu', suffixed(header(0x002C, body(20), marker=0xF9) + body(20)))
write('inspect', 'morrel-dfu', morrel_chain(0, 0))
write('inspect', 'sha-valid', sha_image(0xF9, 100))
write('inspect', 'sha-valid-empty', sha_image(0x00, 0))
write('inspect', 'sha-fake-morrel', morrel_chain(1, 0))
write('inspect', 'short', b'\x00' * 4 + b'\xA9')

write('records', 'morrel-v1', morrel_chain(0, 0))
write('records', 'morrel-v2', morrel_chain(2, 1))
write('records', 'no-morrel-record', morrel_chain(0, 0, with_morrel=False))
write('records', 'single-header', header(0x00AC, b''))
