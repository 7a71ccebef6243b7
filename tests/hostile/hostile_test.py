#!/usr/bin/env python3
"""Hostile inputs through every entry point: one table.

Each row runs one entry point (the iif tool, the C interface, Python, Pillow,
the Qt 6 and Qt 5 plugins, the gdk-pixbuf loader) on one input, as its own
program within a memory limit (RLIMIT_AS, as `ulimit -v`) and a time bound,
and wants either a refusal with its words (exit status 1) or the right result
(exit status 0); never a signal, never a hang. The inputs: endless streams
on standard input or in a FIFO fed by an endless writer, bombs (small files
announcing vast pictures), empty pictures of 2^31 - 1 rows or columns, and a
process that cannot start a thread. The programs of the columns that were
not built are not given, and their rows are left out.

  hostile_test.py --iif IIF --c C_ENTRY [--qt6 QT_ENTRY PLUGIN_FOLDER]
                  [--qt5 QT_ENTRY PLUGIN_FOLDER] [--pixbuf PIXBUF_ENTRY]
                  [--python PYTHON PACKAGE_FOLDER [--python-preload LIBS]]

With --entry it is instead the Python column's program:
  hostile_test.py --entry decode|read_header|compress_file|decompress_file|pillow FILE [OUT] [unlimited]
With --inputs it writes the table's inputs into FOLDER (for the tables of
other entry points, as the Windows codec's, tests/windows/wic_test.sh) and
prints the test picture's line "W x H, crc32 X":
  hostile_test.py --inputs FOLDER IIF
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

MEMORY_KB = 1000000  # the address space each program may take, as `ulimit -v 1000000`
SECONDS = 60  # the time each program may take
EMPTY = 2**31 - 1

# The table: (entry, input, how, options, expected). The inputs are files
# made by make_inputs; "FILE+zeros" is a stream of the file and then zeros
# without end. how: "stdin" or "fifo" (the stream's way in),
# "no-threads" (the program cannot start a thread), "out-of-memory" (the
# refusal comes from the memory limit, so the row needs one). expected: "ok: "
# or "refused: " and words the program's output must hold, {crc} the line
# "W x H, crc32 X" of the test picture; "out = NAME" says the output is the
# file NAME made from the test picture by the tool, "out: N bytes" its size.
# Options name an entry's way to lift its limits: --max-pixels 0 for the
# tool, "unlimited" for the others (Qt 6's allocation limit, Pillow's
# MAX_IMAGE_PIXELS, the C interface's and Python's limits).
BLACK_16384 = "16384 x 16384, crc32 95073edd"  # the bombs' blocks are one undefined mode byte each: black
TABLE = [
    # -- endless streams: nothing is read past the file the header describes
    ("iif compress", "zeros", "stdin", [], "refused: iif: standard input: not a BMP or PNG file"),
    ("iif compress", "picture.bmp+zeros", "stdin", [], "ok: out = picture.iif"),
    ("iif compress", "picture.png+zeros", "fifo", [], "ok: out = picture.iif"),
    ("iif decompress", "zeros", "stdin", [], "refused: iif: standard input: unsupported IIF file: 0 bits per pixel"),
    ("iif decompress", "picture.iif+zeros", "stdin", [], "ok: out = picture.bmp"),
    ("iif decompress", "picture.iif+zeros", "fifo", [], "ok: out = picture.bmp"),
    ("iif decompress", "2-GiB-promise+zeros", "stdin out-of-memory", [],
     "refused: iif: standard input: not enough memory to read it"),
    ("iif info", "zeros", "stdin", [], "refused: -: damaged: unsupported IIF file"),
    ("iif info", "picture.iif+zeros", "fifo", [], "ok: 1024 x 1024, 24 bits per pixel, well formed"),
    ("Python compress_file", "zeros", "fifo", [], "refused: not a BMP or PNG file"),
    ("Python compress_file", "picture.bmp+zeros", "fifo", [], "ok: out = picture.iif"),
    ("Python decompress_file", "zeros", "fifo", [], "refused: unsupported IIF file: 0 bits per pixel"),
    ("Python decompress_file", "picture.iif+zeros", "fifo", [], "ok: out = picture.bmp"),
    # gdk-pixbuf reads to the end of its input, and on a FIFO it cannot put
    # back the 4 KiB it read to choose a loader: the loader sees the stream
    # from there on ("sniffed-picture.iif" has 4 KiB for that before the file)
    ("gdk-pixbuf", "zeros.iif", "fifo", [], "refused: unsupported IIF file: 0 bits per pixel"),
    ("gdk-pixbuf", "sniffed-picture.iif+zeros", "fifo", [],
     "refused: bytes of the IIF file its header describes, and past 4294967296 bytes in all"),
    # -- bombs: refused on the header's size, before anything is allocated,
    # and where the limit is lifted, a refusal when memory runs out
    ("iif compress", "rle8-32768.bmp", "", [],
     "refused: rle8-32768.bmp: image too large: 32768 x 32768 pixels take 3221225472 bytes as 24-bit pixels, "
     "past the limits of 268435456 pixels; use --max-pixels N to allow more"),
    ("iif compress", "rle8-32768.bmp", "out-of-memory", ["--max-pixels", "0"],
     "refused: rle8-32768.bmp: not enough memory for 32768 x 32768 pixels"),
    ("iif compress", "png-65535.png", "", [], "refused: image too large: 65535 x 65535 pixels take 12884508675 bytes"),
    ("iif compress", "png-65535.png", "out-of-memory", ["--max-pixels", "0"],
     "refused: png-65535.png: not enough memory for 65535 x 65535 pixels"),
    ("iif decompress", "iif-32768.iif", "", [], "refused: image too large: 32768 x 32768 pixels take 3221225472 bytes"),
    ("iif decompress", "iif-32768.iif", "", ["--max-pixels", "0", "-o", "-"], "ok: stdout: 3221225526 bytes"),
    ("iif info", "iif-32768.iif", "", [], "ok: 32768 x 32768, 24 bits per pixel, well formed"),
    # (its map with --max-pixels 0 is drawn in bands, but takes most of a minute)
    ("iif info --map", "iif-32768.iif", "", [], "refused: 32768 x 32768 pixels take 3221225472 bytes as 24-bit pixels, past the limits of 268435456 pixels; use --max-pixels N to allow more"),
    ("C read_header", "iif-32768.iif", "", [], "ok: 32768 x 32768, 24 bits per pixel"),
    ("C decode", "iif-16384.iif", "", [], "refused: decode: image too large: it exceeds the decoding limits"),
    ("C decode", "iif-16384.iif", "out-of-memory", ["unlimited"], "refused: decode: out of memory"),
    ("C decode", "iif-32768.iif", "out-of-memory", ["unlimited"], "refused: decode: out of memory"),
    ("C decode_into", "iif-16384.iif", "", [], "ok: " + BLACK_16384),
    ("C block_kinds", "iif-32768.iif", "", [],
     "ok: 4194304 blocks: raw 0, palette 0, slices 0, range 0, undefined 4194304"),
    ("Python decode", "iif-16384.iif", "", [],
     "refused: Error (IMAGE_TOO_LARGE): image too large: 16384 x 16384 pixels, more than the limit of"),
    ("Python decode", "iif-16384.iif", "", ["unlimited"], "ok: " + BLACK_16384),
    ("Python decode", "iif-32768.iif", "out-of-memory", ["unlimited"],
     "refused: Error (OUT_OF_MEMORY): not enough memory for 32768 x 32768 pixels"),
    ("Python read_header", "iif-32768.iif", "", [], "ok: Header(width=32768, height=32768, bits_per_pixel=24)"),
    ("Python compress_file", "rle8-32768.bmp", "", [], "refused: rle8-32768.bmp: image too large: 32768 x 32768"),
    ("Python compress_file", "png-65535.png", "", [], "refused: png-65535.png: image too large: 65535 x 65535"),
    ("Python decompress_file", "iif-32768.iif", "", [], "refused: iif-32768.iif: image too large: 32768 x 32768"),
    ("Pillow", "iif-16384.iif", "", [], "refused: DecompressionBombError: Image size (268435456 pixels) exceeds limit"),
    ("Pillow", "iif-32768.iif", "out-of-memory", ["unlimited"], "refused: MemoryError"),
    ("Qt 6", "iif-16384.iif", "", [], "refused: a 16384 x 16384 image exceeds the allocation limit"),
    ("Qt 6", "iif-32768.iif", "out-of-memory", ["unlimited"], "refused: no memory for a 32768 x 32768 image"),
    ("Qt 5", "iif-16384.iif", "", [], "refused: a 16384 x 16384 image exceeds the allocation limit of 256 MiB"),
    ("gdk-pixbuf", "iif-16384.iif", "", [], "refused: IIF image too large: 16384 x 16384 pixels"),
    # -- empty pictures: no work for the side that is not 0
    ("iif compress", "bmp-0x2147483647.bmp", "", [], "ok: out: 16 bytes"),
    ("iif compress", "bmp-2147483647x0.bmp", "", [], "ok: out: 16 bytes"),
    ("iif decompress", "iif-0x2147483647.iif", "", [], "ok: out: 54 bytes"),
    ("iif decompress", "iif-2147483647x0.iif", "", [], "ok: out: 54 bytes"),
    ("iif info", "iif-0x2147483647.iif", "", [], "ok: 0 x 2147483647, 24 bits per pixel, well formed"),
    ("iif info --map", "iif-2147483647x0.iif", "", [],
     "refused: a PNG file cannot hold an image of 2147483647 x 0 pixels"),
    ("C read_header", "iif-0x2147483647.iif", "", [], "ok: 0 x 2147483647, 24 bits per pixel"),
    ("C decode", "iif-0x2147483647.iif", "", [], "ok: 0 x 2147483647, crc32 00000000"),
    ("C decode", "iif-2147483647x0.iif", "", [], "ok: 2147483647 x 0, crc32 00000000"),
    ("C decode_into", "iif-0x2147483647.iif", "", [], "ok: 0 x 2147483647, crc32 00000000"),
    ("C block_kinds", "iif-2147483647x0.iif", "", [], "ok: 0 blocks"),
    ("Python decode", "iif-0x2147483647.iif", "", [], "ok: 0 x 2147483647, crc32 00000000"),
    ("Python decode", "iif-2147483647x0.iif", "", [], "ok: 2147483647 x 0, crc32 00000000"),
    ("Python compress_file", "bmp-0x2147483647.bmp", "", [], "ok: Sizes(input=60, output=16)"),
    ("Python decompress_file", "iif-2147483647x0.iif", "", [], "ok: Sizes(input=16, output=54)"),
    ("Pillow", "iif-0x2147483647.iif", "", [], "refused: UnidentifiedImageError: cannot identify image file"),
    ("Qt 6", "iif-0x2147483647.iif", "", [], "refused: the image is empty (0 x 2147483647 pixels)"),
    ("Qt 5", "iif-2147483647x0.iif", "", [], "refused: the image is empty (2147483647 x 0 pixels)"),
    ("gdk-pixbuf", "iif-0x2147483647.iif", "", [], "refused: empty IIF image (0 x 2147483647 pixels)"),
    # -- a process that cannot start a thread: the calling thread does the work
    ("iif compress", "picture.bmp", "no-threads", [], "ok: out = picture.iif"),
    ("iif decompress", "picture.iif", "no-threads", [], "ok: out = picture.bmp"),
    ("iif info --map", "picture.iif", "no-threads", [], "ok: out = picture-map.png"),
    ("C decode", "picture.iif", "no-threads", [], "ok: {crc}"),
    ("C decode_into", "picture.iif", "no-threads", [], "ok: {crc}"),
    ("Python decode", "picture.iif", "no-threads", [], "ok: {crc}"),
    ("Python compress_file", "picture.bmp", "no-threads", [], "ok: out = picture.iif"),
    ("Python decompress_file", "picture.iif", "no-threads", [], "ok: out = picture.bmp"),
    ("Pillow", "picture.iif", "no-threads", [], "ok: {crc}"),
    ("Qt 6", "picture.iif", "no-threads", [], "ok: {crc}"),
    ("Qt 5", "picture.iif", "no-threads", [], "ok: {crc}"),
    ("gdk-pixbuf", "picture.iif", "no-threads", [], "ok: {crc}"),
]


# ---- the inputs ---------------------------------------------------------------

def iif_file(width, height, payload=b"", promised=None):
    return struct.pack("<iiii", width, height, 24, len(payload) if promised is None else promised) + payload


def one_byte_blocks(width, height):
    """An IIF file whose blocks are all one undefined mode byte: black pixels."""
    return iif_file(width, height, b"\x07" * (((width + 15) // 16) * ((height + 15) // 16)))


def bitmap_file(width, height, bits, compression, table=b"", pixels=b""):
    start = 54 + len(table)
    return (struct.pack("<2sIHHI", b"BM", start + len(pixels), 0, 0, start) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 0, 0,
                        len(table) // 4, 0) + table + pixels)


def rle8_bomb():
    """32768 x 32768 pixels in 8.5 MB: each row runs of 255 pixels and an end of line."""
    codes = (b"\xff\x00" * 128 + b"\x80\x00" + b"\x00\x00") * 32768 + b"\x00\x01"
    return bitmap_file(32768, 32768, 8, 1, b"\x00\x00\xff\x00", codes)


def png_bomb():
    """A 1-bit grey PNG of 65535 x 65535 black pixels in 0.5 MB. Its zlib
    stream is one piece of 4369 rows compressed, flushed so that the next
    piece starts afresh, and that piece's bytes again 14 times."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    side, rows = 65535, 4369
    piece = b"\x00" * ((1 + (side + 7) // 8) * rows)
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = deflate.compress(piece) + deflate.flush(zlib.Z_FULL_FLUSH)
    again = deflate.compress(piece) + deflate.flush(zlib.Z_FULL_FLUSH)
    adler = 1
    for _ in range(side // rows):
        adler = zlib.adler32(piece, adler)
    stream = b"\x78\xda" + first + again * (side // rows - 1) + deflate.flush() + struct.pack(">I", adler)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", stream) + chunk(b"IEND", b""))


def test_picture():
    """1024 x 1024 RGB rows from the top, enough blocks for the codec to start
    threads for: noise above, bands of colour below."""
    noise = random.Random(24).randbytes(3 * 1024 * 512)
    bands = b"".join(bytes([y & 255, 128, (3 * y) & 255]) * 1024 for y in range(512))
    return noise + bands


def make_inputs(folder, iif):
    rgb = test_picture()
    bgr = bytearray(rgb)
    bgr[0::3], bgr[2::3] = rgb[2::3], rgb[0::3]
    bgr_bottom_up = b"".join(bgr[y * 3072:(y + 1) * 3072] for y in reversed(range(1024)))
    files = {
        "picture.bmp": bitmap_file(1024, 1024, 24, 0, b"", bgr_bottom_up),
        "2-GiB-promise": iif_file(16384, 16384, promised=2**31 - 1),
        "iif-16384.iif": one_byte_blocks(16384, 16384),
        "iif-32768.iif": one_byte_blocks(32768, 32768),
        "rle8-32768.bmp": rle8_bomb(),
        "png-65535.png": png_bomb(),
        "iif-0x2147483647.iif": iif_file(0, EMPTY),
        "iif-2147483647x0.iif": iif_file(EMPTY, 0),
        "bmp-0x2147483647.bmp": bitmap_file(0, EMPTY, 8, 1, b"\x00\x00\x00\x00", b"\x00\x01"),
        "bmp-2147483647x0.bmp": bitmap_file(EMPTY, 0, 24, 0),
        "empty": b"",
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    # The test picture's files as the tool makes them, in a process of its own.
    p = lambda name: os.path.join(folder, name)
    for args in (["compress", p("picture.bmp"), "-o", p("picture.iif")],
                 ["decompress", p("picture.iif"), "-o", p("picture.png")],
                 ["info", p("picture.iif"), "--map", p("picture-map.png")]):
        subprocess.run([iif, *args], check=True, capture_output=True)
    # The bitmap the tool writes for it (its header may differ from ours).
    subprocess.run([iif, "decompress", p("picture.iif"), "-o", p("picture.bmp.out")], check=True)
    os.replace(p("picture.bmp.out"), p("picture.bmp"))
    with open(p("picture.iif"), "rb") as f:
        iif_bytes = f.read()
    with open(p("sniffed-picture.iif"), "wb") as f:
        f.write(iif_bytes[:4096] + iif_bytes)
    crc = zlib.crc32(rgb)
    return f"1024 x 1024, crc32 {crc:08x}"


# ---- the streams ----------------------------------------------------------------

ZEROS = bytes(1 << 20)


def feed(stream, folder, name):
    """Writes the file `name` (none for "zeros", or "zeros.SUFFIX" for a FIFO
    of that suffix) and then zeros into `stream` until its reader goes."""
    head = b"" if name.startswith("zeros") else open(os.path.join(folder, name), "rb").read()
    try:
        stream.write(head)
        while True:
            stream.write(ZEROS)
    except (OSError, ValueError):  # the reader went, or the process's pipe was closed
        pass
    finally:
        try:
            stream.close()
        except OSError:
            pass


class FifoFeeder:
    """A FIFO in the test's folder that an endless writer feeds once a reader opens it."""

    def __init__(self, folder, name, path):
        self.path = path
        os.mkfifo(path)
        self.thread = threading.Thread(target=lambda: feed(open(path, "wb"), folder, name), daemon=True)
        self.thread.start()

    def stop(self):
        # A writer still waiting for a reader is given one that goes at once.
        while self.thread.is_alive():
            try:
                os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
            except OSError:
                pass
            self.thread.join(0.05)
        os.unlink(self.path)


# ---- the entry points -------------------------------------------------------------

def entry_points(args):
    """Each column: (the arguments for an input, an output and options, the output's suffix)."""
    iif = args.iif
    columns = {
        "iif compress": (lambda i, o, opt: [iif, "compress", i] + ([] if "-o" in opt else ["-o", o]) + opt, ".iif"),
        "iif decompress": (lambda i, o, opt: [iif, "decompress", i] + ([] if "-o" in opt else ["-o", o]) + opt, ".bmp"),
        "iif info": (lambda i, o, opt: [iif, "info", i] + opt, None),
        "iif info --map": (lambda i, o, opt: [iif, "info", i, "--map", o] + opt, ".png"),
    }
    for function in ("read_header", "decode", "decode_into", "block_kinds"):
        columns["C " + function] = (lambda i, o, opt, f=function: [args.c, f, i] + opt, None)
    for version in ("6", "5"):
        qt = getattr(args, "qt" + version)
        if qt:
            columns["Qt " + version] = (lambda i, o, opt, qt=qt: [qt[0], qt[1], i] + opt, None)
    if args.pixbuf:
        columns["gdk-pixbuf"] = (lambda i, o, opt: [args.pixbuf, i] + opt, None)
    if args.python:
        python = [args.python[0], os.path.abspath(__file__), "--entry"]
        for function in ("decode", "read_header", "compress_file", "decompress_file", "pillow"):
            suffix = {"compress_file": ".iif", "decompress_file": ".bmp"}.get(function)
            out = (lambda o: [o]) if suffix else (lambda o: [])
            columns["Pillow" if function == "pillow" else "Python " + function] = (
                lambda i, o, opt, f=function, out=out: python + [f, i] + out(o) + opt, suffix)
    return columns


def sanitized(program):
    ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
    return "libasan" in ldd.stdout


def collect(stream, keep, counted):
    """Reads `stream` to its end, keeping its first 64 KiB and counting its bytes."""
    while True:
        data = stream.read(1 << 16)
        if not data:
            return
        counted[0] += len(data)
        if len(keep) < 1 << 16:
            keep.extend(data)


def run_cell(number, row, columns, folder, settings):
    entry, name, how, options, expected = row
    build, suffix = columns[entry]
    how = how.split()
    out = os.path.join(folder, f"out-{number}{suffix or ''}")
    source = os.path.join(folder, name)
    feeder = None
    if "stdin" in how:
        source = "-"
    elif "fifo" in how:
        # The stream's name keeps the suffix of the file at its start, so that
        # the plugins take it for what it holds.
        source = os.path.join(folder, f"stream-{number}{os.path.splitext(name.split('+')[0])[1]}")
        feeder = FifoFeeder(folder, name.split("+")[0], source)
    argv = build(source, out, options)
    if settings["memory"]:
        argv = ["bash", "-c", f'ulimit -v {MEMORY_KB} && exec "$@"', "bash"] + argv
    env = dict(os.environ, **settings["env"].get(entry, {}))
    if "no-threads" in how:
        env = no_threads(env, settings["no_threads"])
    started = time.monotonic()
    with open(os.path.join(folder, "empty"), "rb") as nothing:
        process = subprocess.Popen(argv, cwd=folder, env=env, stdin=subprocess.PIPE if "stdin" in how else nothing,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    writer = None
    if "stdin" in how:
        writer = threading.Thread(target=feed, args=(process.stdin, folder, name.split("+")[0]), daemon=True)
        writer.start()
    said, stdout_bytes, errors = bytearray(), [0], bytearray()
    readers = [threading.Thread(target=collect, args=(process.stdout, said, stdout_bytes)),
               threading.Thread(target=collect, args=(process.stderr, errors, [0]))]
    for reader in readers:
        reader.start()
    try:
        status = process.wait(SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        status = None
        process.wait()
    for reader in readers:
        reader.join()
    if writer:
        writer.join(5)
    if feeder:
        feeder.stop()
    seconds = time.monotonic() - started
    text = said.decode(errors="replace") + errors.decode(errors="replace")
    if "-o" in options and "-" in options:
        text += f"\nstdout: {stdout_bytes[0]} bytes"
    if os.path.exists(out):
        with open(out, "rb") as f:
            made = f.read()
        same = [ref for ref in settings["references"] if settings["references"][ref] == made]
        text += f"\nout = {same[0]}" if same else f"\nout: {len(made)} bytes"
    return number, row, status, seconds, text, os.path.exists(out)


def judge(row, status, text, made_output, crc):
    """What is wrong with a row's run, or None."""
    expected = row[4].replace("{crc}", crc)
    want_ok = expected.startswith("ok: ")
    words = expected.split(": ", 1)[1]
    if status is None:
        return f"no answer within {SECONDS} s"
    if status < 0:
        return f"killed by signal {-status}"
    if status != (0 if want_ok else 1):
        return f"exit status {status}, not {0 if want_ok else 1}"
    if words not in text:
        return f"the output lacks {words!r}"
    if not want_ok and made_output:
        return "a refusal left an output behind"
    return None


def no_threads(env, shim):
    """`env` for a program that cannot start a thread: `shim` loaded ahead of
    it (after the sanitizers' runtime, where that comes first)."""
    env = dict(env)
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), shim]))
    # The sanitizers' runtime, linked in, need not come first; their leak check needs a thread.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:detect_leaks=0"
    return env


def threads_refused(shim, env):
    """Whether a program run so cannot start a thread."""
    probe = [sys.executable, "-c", "import threading; threading.Thread(target=print).start()"]
    return subprocess.run(probe, env=no_threads(env, shim), capture_output=True).returncode != 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iif", required=True)
    parser.add_argument("--c", required=True)
    parser.add_argument("--qt6", nargs=2)
    parser.add_argument("--qt5", nargs=2)
    parser.add_argument("--pixbuf")
    parser.add_argument("--python", nargs=2)
    parser.add_argument("--python-preload")
    parser.add_argument("--no-threads", required=True)
    args = parser.parse_args()
    columns = entry_points(args)
    # The sanitizers' runtime reserves more address space than any limit.
    memory = not sanitized(args.iif)
    if not memory:
        print("sanitizer build: no memory limit; the rows that need one are left out")
    python_env = {"PYTHONPATH": args.python[1], "PYTHONDONTWRITEBYTECODE": "1"} if args.python else {}
    if args.python_preload:
        python_env.update(LD_PRELOAD=args.python_preload, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
    env = {entry: python_env for entry in columns if entry.startswith(("Python", "Pillow"))}

    folder = tempfile.mkdtemp(prefix="hostile-")
    try:
        started = time.monotonic()
        crc = make_inputs(folder, args.iif)
        references = {}
        for ref in ("picture.iif", "picture.bmp", "picture-map.png"):
            with open(os.path.join(folder, ref), "rb") as f:
                references[ref] = f.read()
        threads_can_be_refused = threads_refused(args.no_threads, dict(os.environ, **python_env))
        if not threads_can_be_refused:
            print("skipped: the rows without threads (the preloaded library did not hold a thread back)")
        if args.python:
            pillow = subprocess.run([args.python[0], "-c", "import PIL"], capture_output=True).returncode == 0
            if not pillow:
                print("skipped: the Pillow column (no Pillow)")
                del columns["Pillow"]
        rows = [(n, row) for n, row in enumerate(TABLE)
                if row[0] in columns
                and (memory or "out-of-memory" not in row[2].split())
                and (threads_can_be_refused or "no-threads" not in row[2].split())]
        for entry in ("Qt 6", "Qt 5", "gdk-pixbuf", "Python"):
            if not any(column.startswith(entry) for column in columns):
                print(f"skipped: the {entry} column (not built)")
        settings = {"memory": memory, "env": env, "no_threads": args.no_threads, "references": references}
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            runs = [pool.submit(run_cell, n, row, columns, folder, settings) for n, row in rows]
            for done in sorted((r.result() for r in runs), key=lambda r: r[0]):
                number, row, status, seconds, text, made = done
                wrong = judge(row, status, text, made, crc)
                entry, name, how, options, expected = row
                expected = expected.replace("{crc}", crc)
                print(f"{'FAILED' if wrong else 'ok    '} {seconds:5.1f} s  {entry:22} {name:25} {how:19} "
                      f"{' '.join(options):20} {expected}")
                if wrong:
                    failed += 1
                    print(f"       {wrong}; it said:\n         " + text.strip().replace("\n", "\n         "))
        left = [f for f in os.listdir(folder) if f.startswith(".")]
        if left:
            failed += 1
            print(f"FAILED temporary files left behind: {left}")
        print(f"{len(rows) - failed} of {len(rows)} rows passed in {time.monotonic() - started:.1f} s")
        return 1 if failed else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- the Python column's program ------------------------------------------------------

def python_entry(argv):
    function, path, rest = argv[0], argv[1], argv[2:]
    unlimited = "unlimited" in rest
    rest = [a for a in rest if a != "unlimited"]
    try:
        import vorlane
        if function == "decode":
            with open(path, "rb") as f:
                pixels = vorlane.decode(f.read(), max_pixels=None if unlimited else vorlane.DEFAULT_MAX_PIXELS)
            print(f"{pixels.shape[1]} x {pixels.shape[0]}, crc32 {zlib.crc32(pixels):08x}")
        elif function == "read_header":
            with open(path, "rb") as f:
                print(vorlane.read_header(f.read()))
        elif function in ("compress_file", "decompress_file"):
            print(getattr(vorlane, function)(path, rest[0]))
        elif function == "pillow":
            from PIL import Image
            if unlimited:
                Image.MAX_IMAGE_PIXELS = None
            with Image.open(path) as image:
                image.load()
                print(f"{image.width} x {image.height}, crc32 {zlib.crc32(image.convert('RGB').tobytes()):08x}")
    except Exception as e:  # every refusal, as its type (and code) and words
        code = getattr(e, "code", None)
        print(f"{type(e).__name__}{f' ({code.name})' if hasattr(code, 'name') else ''}: {e}")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--entry":
        sys.exit(python_entry(sys.argv[2:]))
    if len(sys.argv) == 4 and sys.argv[1] == "--inputs":
        print(make_inputs(sys.argv[2], sys.argv[3]))
        sys.exit(0)
    sys.exit(main())
