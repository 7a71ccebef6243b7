#!/usr/bin/env python3
"""Writes the PNG fuzzer's starting corpus: every colour type and depth, tRNS,
Adam7, and a few damaged files. Standard library only (zlib, deflate at level 9).
    python3 fuzz/make_png_corpus.py fuzz/corpus/png"""
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
r = random.Random(7)


def rnd(n):
    return bytes(r.randrange(256) for _ in range(n))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(name, w, h, depth, ctype, rows, plte=None, trns=None, interlace=0):
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    if plte:
        data += chunk(b"PLTE", bytes(plte))
    if trns is not None:
        data += chunk(b"tRNS", bytes(trns))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def rows(h, row):
    """Scanlines of row(y) bytes each, the filter types 0 to 4 in turn."""
    return b"".join(bytes([y % 5]) + row(y) for y in range(h))


def adam7(w, h, pix):
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    data = b""
    for x0, y0, dx, dy in passes:
        if x0 >= w:
            continue
        for y in range(y0, h, dy):
            data += b"\x00" + b"".join(pix[y][x] for x in range(x0, w, dx))
    return data


png("rgb_8x5.png", 8, 5, 8, 2, rows(5, lambda y: rnd(24)))
png("rgb_17x17.png", 17, 17, 8, 2, rows(17, lambda y: bytes((x * 9 + y * 3) % 256 for x in range(51))))
png("rgba_opaque_4x4.png", 4, 4, 8, 6, b"".join(b"\x00" + b"".join(rnd(3) + b"\xff" for _ in range(4)) for _ in range(4)))
png("rgba_clear_4x4.png", 4, 4, 8, 6, rows(4, lambda y: rnd(16)))
png("grey_1bit_13x3.png", 13, 3, 1, 0, rows(3, lambda y: rnd(2)))
png("grey_2bit_7x2.png", 7, 2, 2, 0, rows(2, lambda y: rnd(2)))
png("grey_4bit_5x5.png", 5, 5, 4, 0, rows(5, lambda y: rnd(3)))
png("grey_8bit_6x6.png", 6, 6, 8, 0, rows(6, lambda y: rnd(6)))
png("grey_16bit_3x3.png", 3, 3, 16, 0, rows(3, lambda y: rnd(6)))
png("rgb_16bit_2x2.png", 2, 2, 16, 2, rows(2, lambda y: rnd(12)))
png("grey_alpha_3x2.png", 3, 2, 8, 4, rows(2, lambda y: rnd(6)))
png("palette_8bit_5x4.png", 5, 4, 8, 3, rows(4, lambda y: bytes(r.randrange(6) for _ in range(5))), plte=rnd(18))
png("palette_1bit_9x2.png", 9, 2, 1, 3, rows(2, lambda y: rnd(2)), plte=rnd(6))
png("palette_4bit_trns_6x3.png", 6, 3, 4, 3, rows(3, lambda y: bytes(r.randrange(0, 0x44) & 0x33 for _ in range(3))),
    plte=rnd(12), trns=[255, 0, 255])
png("grey_colour_key_4x1.png", 4, 1, 8, 0, b"\x00\x01\x02\x03\x04", trns=[0, 3])
png("rgb_colour_key_absent_2x1.png", 2, 1, 8, 2, b"\x00\x01\x02\x03\x04\x05\x06", trns=[0, 9, 0, 9, 0, 9])
png("index_past_palette_3x1.png", 3, 1, 8, 3, b"\x00\x00\x01\x05", plte=rnd(6))
png("rgb_interlaced_9x9.png", 9, 9, 8, 2, adam7(9, 9, [[rnd(3) for x in range(9)] for y in range(9)]), interlace=1)
with open(os.path.join(out, "rgb_8x5.png"), "rb") as f:
    good = f.read()
damaged = bytearray(good)
damaged[29] ^= 1  # inside the IHDR chunk's checksum
with open(os.path.join(out, "damaged_crc.png"), "wb") as f:
    f.write(damaged)
with open(os.path.join(out, "cut_short.png"), "wb") as f:
    f.write(good[: len(good) - 30])
