#!/usr/bin/env python3
"""Writes 24-bit bitmaps of 1, 10 and 100 megapixels cut from one photograph.

    bench/make-scaled.py SOURCE.bmp OUTDIR

The source (an uncompressed 24-bit bottom-up BMP, such as photo/foliage.bmp
of the corpus) is repeated side by side and one above the other as often as
needed and cut to 1000 x 1000, 3163 x 3163 and 10000 x 10000 pixels, so that
every size holds the same kind of picture and the cost per pixel can be
compared across sizes. The files are OUTDIR/scale/photo-{1,10,100}mp.bmp.
"""
import os
import struct
import sys

SIZES = [(1, 1000), (10, 3163), (100, 10000)]


def read_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        sys.exit(f"{path}: not a BMP file")
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    if bits != 24 or height <= 0:
        sys.exit(f"{path}: a bottom-up 24-bit bitmap is needed")
    stride = (width * 3 + 3) // 4 * 4
    rows = [data[offset + y * stride: offset + y * stride + width * 3] for y in range(height)]
    return width, height, rows


def write_bmp(path, edge, rows_of):
    stride = (edge * 3 + 3) // 4 * 4
    fill = b"\0" * (stride - edge * 3)
    header = b"BM" + struct.pack("<IHHI", 54 + stride * edge, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, edge, edge, 1, 24, 0, 0, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header)
        for y in range(edge):
            f.write(rows_of(y) + fill)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-scaled.py SOURCE.bmp OUTDIR")
    width, height, rows = read_bmp(sys.argv[1])
    out = os.path.join(sys.argv[2], "scale")
    os.makedirs(out, exist_ok=True)
    for megapixels, edge in SIZES:
        copies = -(-edge // width)
        wide = [(row * copies)[: edge * 3] for row in rows]  # each source row repeated across
        path = os.path.join(out, f"photo-{megapixels}mp.bmp")
        write_bmp(path, edge, lambda y: wide[y % height])
        print(f"{path}: {edge} x {edge}", file=sys.stderr)


if __name__ == "__main__":
    main()
