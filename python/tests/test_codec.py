"""vorlane's functions: arrays to IIF bytes and back, headers, refusals, file
conversions, and how calls behave with threads, forks and signals."""

import os
import pickle
import resource
import signal
import sys
import threading
import time
import tracemalloc

import numpy
import pytest
from PIL import Image

import vorlane
from conftest import blocks, header, picture, write_bmp


# Shapes of arrays, each in the layouts numpy gives: the codec reads rows in
# place where their pixels lie side by side, and copies anything else.
SHAPES = [(1, 1), (17, 17), (16, 16), (3, 5), (33, 47), (40, 1), (1, 61), (0, 9), (7, 0)]
VIEWS = {
    "contiguous": lambda a: a,
    "every other column": lambda a: a[:, ::2],
    "rows bottom-up": lambda a: a[::-1],
    "inner window": lambda a: a[1:-1, 2:-1],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "bgr": lambda a: a[..., ::-1],
    "fortran order": lambda a: numpy.asfortranarray(a),
    "columns right to left": lambda a: a[:, ::-1],
    "one row repeated": lambda a: numpy.broadcast_to(a[:1], a.shape),
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("shape", SHAPES, ids=[f"{h}x{w}" for h, w in SHAPES])
def test_round_trip(shape, view):
    pixels = view(picture(*shape, state=shape[0] * 100 + shape[1]))
    data = vorlane.encode(pixels)
    back = vorlane.decode(data)
    assert back.dtype == numpy.uint8 and back.shape == pixels.shape
    assert numpy.array_equal(back, pixels)
    # However the rows lie in memory, the file is that of the same pixels in order.
    assert data == vorlane.encode(numpy.ascontiguousarray(pixels))
    assert vorlane.read_header(data) == (pixels.shape[1], pixels.shape[0], 24)


@pytest.mark.parametrize("shape", [(1, 1), (17, 17), (5, 3), (48, 33), (70, 129)], ids=str)
def test_encode_writes_the_file_compress_file_writes(tmp_path, shape):
    pixels = picture(*shape, state=3)
    bmp = write_bmp(tmp_path / "in.bmp", pixels)
    vorlane.compress_file(bmp, tmp_path / "out.iif")
    assert vorlane.encode(pixels) == (tmp_path / "out.iif").read_bytes()


def test_read_header_names_its_fields(iif_file, image):
    info = vorlane.read_header(iif_file.read_bytes())
    assert (info.width, info.height, info.bits_per_pixel) == (image.shape[1], image.shape[0], 24)


def test_decode_takes_any_bytes_like(iif_file, image):
    data = iif_file.read_bytes()
    for form in (data, bytearray(data), memoryview(data), numpy.frombuffer(data, numpy.uint8).copy()):
        assert numpy.array_equal(vorlane.decode(form), image)


def _valid():
    return vorlane.encode(picture(16, 16))


REFUSED_FILES = {
    "truncated header": (lambda: _valid()[:10], vorlane.ErrorCode.TRUNCATED_HEADER, "16-byte header"),
    "truncated payload": (lambda: _valid()[:-1], vorlane.ErrorCode.TRUNCATED_PAYLOAD, "payload bytes"),
    "negative width": (lambda: header(-1, 16, 24, 1) + b"\0", vorlane.ErrorCode.NEGATIVE_SIZE, "-1 x 16"),
    "16 bits per pixel": (lambda: header(16, 16, 16, 1) + b"\0", vorlane.ErrorCode.UNSUPPORTED_BITS,
                          "16 bits per pixel"),
    "negative payload size": (lambda: header(16, 16, 24, -5), vorlane.ErrorCode.NEGATIVE_PAYLOAD_SIZE, "-5"),
    "too many blocks": (lambda: header(64, 64, 24, 3) + b"\4" * 3, vorlane.ErrorCode.TOO_MANY_BLOCKS, "16 blocks"),
    # A raw block (mode byte 0) needs 770 bytes.
    "block past the payload": (lambda: header(16, 16, 24, 4) + b"\0\xff\1\2", vorlane.ErrorCode.INVALID_BLOCK,
                               "block 0"),
}


@pytest.mark.parametrize("make, code, particulars", REFUSED_FILES.values(), ids=REFUSED_FILES.keys())
def test_decode_refuses_broken_files(make, code, particulars):
    data = make()
    with pytest.raises(vorlane.Error) as refused:
        vorlane.decode(data)
    error = refused.value
    assert error.code == code
    # The codec's message with its particulars, not just the error's name.
    assert particulars in str(error) and str(error) == error.message
    if code != vorlane.ErrorCode.INVALID_BLOCK:  # the header alone tells
        with pytest.raises(vorlane.Error) as header_refused:
            vorlane.read_header(data)
        assert header_refused.value.code == code


REFUSED_ARRAYS = {
    "float32": numpy.zeros((4, 4, 3), numpy.float32),
    "int16": numpy.zeros((4, 4, 3), numpy.int16),
    "bool": numpy.zeros((4, 4, 3), bool),
    "grey, two dimensions": numpy.zeros((4, 4), numpy.uint8),
    "four channels": numpy.zeros((4, 4, 4), numpy.uint8),
    "one dimension": numpy.zeros(12, numpy.uint8),
    "four dimensions": numpy.zeros((2, 4, 4, 3), numpy.uint8),
    "a list of ints": [[[1, 2, 3]]],
    "a string": "pixels",
}


@pytest.mark.parametrize("pixels", REFUSED_ARRAYS.values(), ids=REFUSED_ARRAYS.keys())
def test_encode_refuses_what_is_not_an_rgb_image(pixels):
    with pytest.raises(vorlane.Error) as refused:
        vorlane.encode(pixels)
    assert refused.value.code == vorlane.ErrorCode.INVALID_ARGUMENT
    assert "expected an array" in str(refused.value)


@pytest.mark.parametrize("call", [
    lambda: vorlane.encode(picture(2, 2), threads=-1),
    lambda: vorlane.encode(picture(2, 2), threads=vorlane.MOST_THREADS + 1),
    lambda: vorlane.decode(_valid(), threads=-1),
    lambda: vorlane.decode(_valid(), max_pixels=0),
])
def test_bad_arguments_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


def _vast(side):
    """A small file of a side x side image: one byte per block (an undefined
    mode, whose pixels stay black)."""
    count = blocks(side, side)
    return header(side, side, 24, count) + b"\4" * count


@pytest.mark.parametrize("side, limit, refused", [
    (16384, "default", True),  # 768 MiB of pixels from a 1 MiB file
    (4096, 1_000_000, True),
    (4096, None, False),
])
def test_pixel_limit_refuses_before_allocating(side, limit, refused):
    data = _vast(side)
    pixel_bytes = 3 * side * side
    arguments = {} if limit == "default" else {"max_pixels": limit}
    tracemalloc.start()
    try:
        if refused:
            with pytest.raises(vorlane.Error) as error:
                vorlane.decode(data, **arguments)
            assert error.value.code == vorlane.ErrorCode.IMAGE_TOO_LARGE
            assert str(limit if limit != "default" else vorlane.DEFAULT_MAX_PIXELS) in str(error.value)
        else:
            pixels = vorlane.decode(data, **arguments)
            assert pixels.shape == (side, side, 3) and not pixels.any()
            del pixels
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # numpy reports its arrays to tracemalloc: the decoded case shows the
    # array, so a refused one that allocated it would show it too.
    if refused:
        assert peak < pixel_bytes // 16
    else:
        assert peak >= pixel_bytes


# File conversions through the codec the iif tool uses.

PATH_KINDS = {"str": str, "pathlib": lambda p: p, "bytes": os.fsencode}


@pytest.mark.parametrize("kind", PATH_KINDS.values(), ids=PATH_KINDS.keys())
def test_file_round_trip(tmp_path, image, kind):
    bmp = write_bmp(tmp_path / "in.bmp", image)
    iif = tmp_path / "out.iif"
    sizes = vorlane.compress_file(kind(bmp), kind(iif), threads=2)
    assert sizes == (bmp.stat().st_size, iif.stat().st_size)
    assert numpy.array_equal(vorlane.decode(iif.read_bytes()), image)
    back = tmp_path / "back.bmp"
    sizes = vorlane.decompress_file(kind(iif), kind(back))
    assert sizes == (iif.stat().st_size, back.stat().st_size)
    with Image.open(back) as restored:
        assert numpy.array_equal(numpy.asarray(restored.convert("RGB")), image)


def test_existing_output_is_refused_unless_forced(tmp_path, image):
    bmp = write_bmp(tmp_path / "in.bmp", image)
    iif = tmp_path / "out.iif"
    iif.write_bytes(b"the user's file")
    for convert, source, target in ((vorlane.compress_file, bmp, iif), (vorlane.decompress_file, iif, bmp)):
        before = target.read_bytes()
        with pytest.raises(vorlane.Error) as refused:
            convert(source, target)
        assert refused.value.code == vorlane.ErrorCode.OUTPUT_EXISTS
        assert str(target) in str(refused.value) and "force=True" in str(refused.value)
        assert target.read_bytes() == before
        if convert is vorlane.compress_file:
            convert(source, target, force=True)
            assert numpy.array_equal(vorlane.decode(target.read_bytes()), image)


FAILED_CONVERSIONS = {
    "not a bitmap": (vorlane.compress_file, b"this is no bitmap at all, just text", vorlane.ErrorCode.NOT_BITMAP),
    "missing input": (vorlane.compress_file, None, vorlane.ErrorCode.CANNOT_READ),
    "truncated iif": (vorlane.decompress_file, _valid()[:-3], vorlane.ErrorCode.TRUNCATED_PAYLOAD),
}


@pytest.mark.parametrize("convert, content, code", FAILED_CONVERSIONS.values(), ids=FAILED_CONVERSIONS.keys())
def test_failed_conversion_raises_and_leaves_nothing(tmp_path, convert, content, code):
    source = tmp_path / "input"
    if content is not None:
        source.write_bytes(content)
    target = tmp_path / "output"
    with pytest.raises(vorlane.Error) as refused:
        convert(source, target)
    error = refused.value
    assert error.code == code
    assert str(source) in error.message
    assert sorted(p.name for p in tmp_path.iterdir()) == (["input"] if content is not None else [])
    # It crosses process boundaries (a Dask task's result, say) whole.
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), str(copy), copy.code) == (vorlane.Error, str(error), code)


def test_file_conversions_refuse_pictures_past_max_pixels(tmp_path, image):
    bmp = write_bmp(tmp_path / "in.bmp", image)
    height, width = image.shape[:2]
    iif = tmp_path / "in.iif"
    with pytest.raises(vorlane.Error) as refused:
        vorlane.compress_file(bmp, iif, max_pixels=width * height - 1)
    assert refused.value.code == vorlane.ErrorCode.LIMIT_EXCEEDED
    assert f"{width} x {height} pixels" in str(refused.value) and "max_pixels=" in str(refused.value)
    assert not iif.exists()
    vorlane.compress_file(bmp, iif, max_pixels=width * height)
    with pytest.raises(vorlane.Error) as refused:
        vorlane.decompress_file(iif, tmp_path / "out.bmp", max_pixels=width * height - 1)
    assert refused.value.code == vorlane.ErrorCode.LIMIT_EXCEEDED
    vorlane.decompress_file(iif, tmp_path / "out.bmp", max_pixels=None)
    with pytest.raises(ValueError):
        vorlane.compress_file(bmp, iif, force=True, max_pixels=0)


def test_file_names_need_not_be_utf8(tmp_path, image):
    bmp = os.fsencode(tmp_path) + b"/caf\xe9.bmp"
    write_bmp(os.fsdecode(bmp), image)
    iif = bmp[:-4] + b".iif"
    vorlane.compress_file(bmp, iif)
    assert numpy.array_equal(vorlane.decode(open(iif, "rb").read()), image)
    with pytest.raises(vorlane.Error) as refused:
        vorlane.compress_file(bmp, iif)
    assert refused.value.message.startswith(os.fsdecode(iif))


# Threads, forks and signals.

def _codec_calls(tmp_path):
    pixels = picture(1500, 1500, state=1)
    data = vorlane.encode(pixels)
    bmp = write_bmp(tmp_path / "big.bmp", pixels)
    return {
        "encode": lambda: vorlane.encode(pixels, threads=1),
        "decode": lambda: vorlane.decode(data, threads=1),
        "compress_file": lambda: vorlane.compress_file(bmp, tmp_path / "big.iif", force=True, threads=1),
    }


@pytest.mark.parametrize("name", ["encode", "decode", "compress_file"])
def test_codec_runs_without_the_gil(tmp_path, name):
    call = _codec_calls(tmp_path)[name]
    # With a switch interval this long, the GIL passes to the waiting thread
    # only when the one holding it lets it go: this thread wakes while the
    # other is still in the call only if the call released the GIL.
    started = threading.Event()
    returned = []

    def work():
        started.set()
        call()
        returned.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        returned_while_waiting = bool(returned)
    finally:
        sys.setswitchinterval(interval)
    worker.join()
    assert returned and not returned_while_waiting


def test_codec_works_in_a_forked_child():
    pixels = picture(600, 600, state=2)
    data = vorlane.encode(pixels, threads=4)  # the codec keeps its threads
    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            ok = vorlane.encode(pixels, threads=4) == data and numpy.array_equal(vorlane.decode(data, threads=4), pixels)
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the child process hung in the codec")
        time.sleep(0.05)
    assert os.waitstatus_to_exitcode(status) == 0


def test_memory_the_system_refuses_is_a_vorlane_error():
    # Encoding takes room for the largest file the image can give before it
    # reads a pixel. In a child whose address space leaves less room than
    # that, the allocation fails, and the call raises vorlane.Error with the
    # code OUT_OF_MEMORY, not MemoryError.
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer's allocator ends the process where an allocation fails")
    pixels = numpy.zeros((16384, 16384, 3), numpy.uint8)  # address space alone: never touched
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            with open("/proc/self/status") as status_file:
                size = next(int(line.split()[1]) << 10 for line in status_file if line.startswith("VmSize:"))
            resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
            vorlane.encode(pixels, threads=1)
            print("encoded within the limit", file=sys.stderr)
        except vorlane.Error as error:
            status = 0 if error.code == vorlane.ErrorCode.OUT_OF_MEMORY else 1
            print(repr(error), error.code, file=sys.stderr)
        except BaseException as error:  # noqa: B036 - any other is the failure shown
            print(repr(error), file=sys.stderr)
        finally:
            sys.stderr.flush()
            os._exit(status)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def test_ctrl_c_interrupts_a_blocking_read_after_a_conversion(tmp_path, image):
    # A conversion that replaces a file guards its temporary name with signal
    # handlers of its own; once done, Python's handling of SIGINT must be as
    # it was.
    source = write_bmp(tmp_path / "in.bmp", image)
    vorlane.compress_file(source, tmp_path / "out.iif")
    vorlane.compress_file(source, tmp_path / "out.iif", force=True)
    read_end, write_end = os.pipe()
    main = threading.get_ident()
    timer = threading.Timer(0.2, signal.pthread_kill, (main, signal.SIGINT))
    # Should the read be restarted rather than interrupted, the pipe gets a
    # byte after a while, so that the test fails rather than hangs.
    rescued = []
    rescue = threading.Timer(5, lambda: rescued.append(os.write(write_end, b"x")))
    timer.start()
    rescue.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            os.read(read_end, 1)
    finally:
        timer.cancel()
        rescue.cancel()
        rescue.join()
        os.close(read_end)
        os.close(write_end)
    assert not rescued
