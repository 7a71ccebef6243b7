"""python3 -m vorlane.batch: trees converted as `iif compress -r` converts
them, byte for byte; the cluster the tool starts (on loopback alone); and a
cluster of separate scheduler and worker processes that loses a worker in the
middle of a run."""

import contextlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

import numpy
import pytest
from PIL import Image

from conftest import picture, write_bmp
from vorlane import batch as batch_module

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")

IIF_TOOL = os.environ.get("IIF_TOOL")
needs_iif = pytest.mark.skipif(not IIF_TOOL, reason="IIF_TOOL (the iif tool to compare with) is not set")


def batch(*arguments, timeout=180):
    return subprocess.run([sys.executable, "-m", "vorlane.batch", *map(str, arguments)],
                          capture_output=True, text=True, timeout=timeout)


def files_under(folder):
    """Every file under folder, hidden ones too, as {relative path: bytes}."""
    found = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as file:
                    found[os.path.relpath(path, folder)] = file.read()
    return found


def make_tree(root, entries):
    """Files from a table: a shape (height, width) is a bitmap of that
    picture, ("png", shape, mode) a PNG file, ("png16", shape) a 16-bit one,
    bytes a file of them, "fifo" a FIFO and ("link", target) a symbolic link."""
    for number, (name, what) in enumerate(entries.items()):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(what, bytes):
            path.write_bytes(what)
        elif what == "fifo":
            os.mkfifo(path)
        elif what[0] == "link":
            path.symlink_to(what[1])
        elif what[0] == "png16":  # grey, 16 bits a value
            values = numpy.arange(numpy.prod(what[1]), dtype=numpy.uint16).reshape(what[1]) * 997
            Image.fromarray(values.astype("<u2"), "I;16").save(path, format="PNG")
        elif what[0] == "png":
            pixels = picture(*what[1], state=number)
            image = Image.fromarray(pixels, "RGB")
            if what[2] == "RGBA":  # a transparent corner
                alpha = numpy.full(pixels.shape[:2], 255, numpy.uint8)
                alpha[0, 0] = 0
                image.putalpha(Image.fromarray(alpha, "L"))
            image.save(path, format="PNG")
        else:
            write_bmp(path, picture(*what, state=number))


def iif_outputs(tree, suffix, *options):
    """What `iif compress -r` (or decompress) makes of a copy of the tree:
    {relative path: bytes} of the files named with suffix after the run."""
    copy = tree.parent / (tree.name + "-by-iif")
    fifos = []

    def leave_fifos(folder, names):
        fifos.extend(os.path.join(folder, n) for n in names if stat.S_ISFIFO(os.lstat(os.path.join(folder, n)).st_mode))
        return [os.path.basename(f) for f in fifos if os.path.dirname(f) == folder]

    shutil.copytree(tree, copy, symlinks=True, ignore=leave_fifos)
    for fifo in fifos:
        os.mkfifo(copy / os.path.relpath(fifo, tree))
    command = "decompress" if suffix.startswith("_Decompressed") else "compress"
    done = subprocess.run([IIF_TOOL, command, "-r", "-q", *options, str(copy)], capture_output=True, text=True,
                          timeout=120)
    outputs = {name: data for name, data in files_under(copy).items() if name.endswith(suffix)}
    return done.returncode, outputs


MIXED = {
    "top.bmp": (20, 33),
    "photo.png": ("png", (30, 40), "RGB"),
    "sub/shout.BMP": (17, 16),
    "sub/alpha.png": ("png", (9, 11), "RGBA"),
    "sub/deep.png": ("png16", (5, 7)),
    "sub/broken.bmp": b"BM but nothing a bitmap needs after it",
    "sub/deeper/small.bmp": (1, 1),
    "sub/deeper/wide.Bmp": (9, 130),
    "sub/pipe.bmp": "fifo",  # never opened: it would never end
    "notes.txt": b"not a picture, and not named like one",
    "link.bmp": ("link", "top.bmp"),
    "linked-folder": ("link", "sub"),  # not entered
}
TWINS = {  # x.BMP comes first of the three with one output; x.c.bmp's title is x.c
    "x.bmp": (8, 8),
    "x.png": ("png", (5, 5), "RGB"),
    "x.BMP": (3, 9),
    "x.c.bmp": (4, 4),
    "y.png": ("png", (6, 6), "RGB"),
}
EXISTING = {"a.bmp": (10, 12), "sub/b.bmp": (7, 3), "sub/c.png": ("png", (4, 4), "RGB")}
OLD_OUTPUT = {"sub/b_Compressed.iif": b"an output from before"}


@needs_iif
@pytest.mark.parametrize("entries, existing, options, status, said", [
    pytest.param(MIXED, {}, [], 1,
                 ["6 converted, 0 skipped, 3 failed", "broken.bmp: ", "alpha.png: ", "use --drop-alpha",
                  "deep.png: ", "use --eight-bit"],
                 id="mixed-tree"),
    pytest.param(MIXED, {}, ["--drop-alpha", "--eight-bit"], 1, ["8 converted, 0 skipped, 1 failed", "broken.bmp: "],
                 id="drop-alpha-eight-bit"),
    pytest.param(TWINS, {}, [], 1, ["3 converted, 0 skipped, 2 failed", "x.png: its output ", "x.bmp: its output ",
                                    "x_Compressed.iif is also the output of "], id="twins"),
    pytest.param(EXISTING, OLD_OUTPUT, [], 1,
                 ["2 converted, 0 skipped, 1 failed", "b_Compressed.iif: exists; use --force"], id="existing"),
    pytest.param(EXISTING, OLD_OUTPUT, ["--force", "--verify"], 0, ["3 converted, 0 skipped, 0 failed"],
                 id="force-verify"),
    pytest.param(EXISTING, OLD_OUTPUT, ["--skip-existing"], 0, ["2 converted, 1 skipped, 0 failed"],
                 id="skip-existing"),
])
def test_trees_convert_as_the_iif_tool_converts_them(tmp_path, entries, existing, options, status, said):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_tree(source, entries)
    make_tree(target, existing)
    # The iif tool writes beside its inputs: the old outputs go there for it.
    make_tree(source, existing)
    iif_status, expected = iif_outputs(source, "_Compressed.iif", *(o for o in options if o != "--skip-existing"))
    for name in existing:
        os.unlink(source / name)
    if "--skip-existing" in options:
        expected.update({name: data for name, data in files_under(target).items()})
    failures = tmp_path / "failures.txt"

    done = batch(source, target, "--workers", 2, "--failures", failures, *options)
    assert done.returncode == status, done.stdout + done.stderr
    if "--skip-existing" not in options:
        assert iif_status == status
    # The same files with the same bytes, and nothing else: no temporary file.
    assert files_under(target) == expected
    for text in said:
        assert text in done.stdout, done.stdout
    # Every failure in the file, one a line, as in the summary.
    listed = failures.read_text().splitlines()
    assert len(listed) == int(said[0].rsplit(", ", 1)[1].split()[0])
    assert all(f"  {line}" in done.stdout for line in listed)
    assert "[K" not in done.stderr  # not a terminal: no progress line


@needs_iif
def test_decompression_round_trip(tmp_path):
    source, compressed = tmp_path / "src", tmp_path / "iif"
    pictures = {"one.bmp": (33, 20), "deep/er/two.png": ("png", (16, 17), "RGB"), "three.bmp": (1, 300)}
    make_tree(source, pictures)
    assert batch(source, compressed, "--workers", 2).returncode == 0

    bitmaps = tmp_path / "bmp"
    done = batch("-d", compressed, bitmaps, "--workers", 2)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "3 converted, 0 skipped, 0 failed" in done.stdout
    status, expected = iif_outputs(compressed, "_Decompressed.bmp")
    assert status == 0 and files_under(bitmaps) == expected

    pngs = tmp_path / "png"
    assert batch("-d", "--png", compressed, pngs, "--workers", 2).returncode == 0
    assert sorted(files_under(pngs)) == sorted(os.path.splitext(name)[0] + "_Compressed_Decompressed.png"
                                               for name in pictures)
    for name in pictures:
        back = numpy.asarray(Image.open(pngs / (os.path.splitext(name)[0] + "_Compressed_Decompressed.png")))
        original = numpy.asarray(Image.open(source / name).convert("RGB"))
        assert numpy.array_equal(back, original), name


def test_a_batch_run_again_counts_the_outputs_it_made(tmp_path):
    """What a worker does when Dask runs a batch again after the worker that
    had it died: the outputs already made are counted, never made twice nor
    taken for outputs in the way."""
    source, target = tmp_path / "src", tmp_path / "dst"
    make_tree(source, {"a.bmp": (5, 5), "b.bmp": (6, 6), "c.png": ("png", (7, 7), "RGB")})
    settings = batch_module.Settings(compress=True)

    def jobs(force):
        counts = batch_module.Counts()
        planned = list(batch_module.plan(str(source), str(target), settings, force, False, counts))
        assert counts.failed == 0
        return planned

    def inodes():
        return {name: os.stat(target / name).st_ino for name in files_under(target)}

    before = {}
    for force in (False, True):
        planned = jobs(force)
        first = batch_module.convert_batch(str(source), str(target), settings, planned)
        assert (first.converted, first.found, first.failures) == (3, 0, [])
        made = inodes()
        if force:
            assert made.keys() == before.keys() and all(made[name] != before[name] for name in made)
        again = batch_module.convert_batch(str(source), str(target), settings, planned)
        assert (again.converted, again.found, again.failures) == (3, 3, [])
        assert (again.bytes_in, again.bytes_out) == (first.bytes_in, first.bytes_out)
        assert inodes() == made
        before = made

    # An output put there by something else since the listing is refused.
    planned = jobs(True)
    os.unlink(target / "b_Compressed.iif")
    (target / "b_Compressed.iif").write_bytes(b"not ours")
    result = batch_module.convert_batch(str(source), str(target), settings, planned)
    assert result.converted == 2 and len(result.failures) == 1
    assert "b_Compressed.iif: appeared during the run; use --force" in result.failures[0]


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def listening_addresses(process):
    """The addresses that process and its children listen on."""
    found = set()
    for member in [process] + process.children(recursive=True):
        with contextlib.suppress(psutil.Error):
            for connection in member.connections(kind="inet"):
                if connection.status == psutil.CONN_LISTEN:
                    found.add((member.pid == process.pid, connection.laddr.ip))
    return found


def test_its_own_cluster_listens_on_loopback_alone(tmp_path):
    source = tmp_path / "src"
    make_tree(source, {f"{n:03d}.bmp": (64, 64) for n in range(200)})
    run = subprocess.Popen([sys.executable, "-m", "vorlane.batch", str(source), str(tmp_path / "dst"),
                            "--workers", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = set()
    try:
        tool = psutil.Process(run.pid)
        while run.poll() is None:
            seen |= listening_addresses(tool)
            time.sleep(0.01)
    finally:
        run.kill()
        out, err = run.communicate()
    assert run.returncode == 0, out + err
    # The scheduler in the tool's process, the workers in its children.
    assert {main for main, _ in seen} == {True, False}, seen
    assert {ip for _, ip in seen} <= {"127.0.0.1", "::1"}, seen


@contextlib.contextmanager
def processes():
    """Starts processes and ends every one of them on the way out, whatever
    happened meanwhile."""
    started = []

    def start(*arguments, **options):
        process = subprocess.Popen([sys.executable, *map(str, arguments)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **options)
        started.append(process)
        return process

    try:
        yield start
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
        for process in started:
            process.wait(timeout=60)


# Where this vorlane package is, for workers that run in another folder
# (PYTHONPATH may name it relative to this one).
PACKAGE_PATH = os.pathsep.join([os.path.dirname(os.path.dirname(os.path.abspath(batch_module.__file__))),
                                *filter(None, [os.environ.get("PYTHONPATH")])])


def start_cluster(start, folder, workers, environment=None):
    """A `dask scheduler` and `dask worker` processes on 127.0.0.1: the
    scheduler's address and {name: worker process}. The workers import this
    vorlane package unless environment says otherwise."""
    environment = environment or {**os.environ, "PYTHONPATH": PACKAGE_PATH}
    address_file = folder / "scheduler.json"
    loopback = ["--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"]
    # Run from folder: `python3 -m` looks for modules in the working folder first.
    start("-m", "dask", "scheduler", "--port", "0", "--scheduler-file", address_file, *loopback, cwd=folder)
    deadline = time.monotonic() + 60
    while not address_file.exists():
        assert time.monotonic() < deadline, "the scheduler did not start"
        time.sleep(0.05)
    time.sleep(0.1)  # written whole
    address = json.loads(address_file.read_text())["address"]
    started = {}
    for number in range(workers):
        name = f"worker-{number}"
        started[name] = start("-m", "dask", "worker", address, "--name", name, "--nthreads", "1", "--no-nanny",
                              "--local-directory", folder / "space", *loopback, cwd=folder, env=environment)
    with distributed.Client(address, timeout=30) as client:
        client.wait_for_workers(workers, timeout=60)
    return address, started


@needs_iif
def test_a_worker_killed_mid_run_loses_no_file(tmp_path):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_tree(source, {f"{n // 50}/{n:03d}.bmp": (160, 120) for n in range(600)})
    _, expected = iif_outputs(source, "_Compressed.iif")
    with processes() as start:
        address, workers = start_cluster(start, tmp_path, 3)
        run = subprocess.Popen([sys.executable, "-m", "vorlane.batch", source, target, "--scheduler", address],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            with distributed.Client(address, timeout=30) as client:
                # Once the run is under way, a worker in the middle of a batch.
                victim = None
                while victim is None and run.poll() is None:
                    if count_files(target) >= 60:
                        busy = [w for w, tasks in client.processing().items() if tasks]
                        names = {w: info["name"] for w, info in client.scheduler_info()["workers"].items()}
                        victim = next((names[w] for w in busy if w in names), None)
                    time.sleep(0.005)
                assert victim is not None, "the run ended before a worker could be killed: make the tree larger"
                workers[victim].send_signal(signal.SIGKILL)
            out, err = run.communicate(timeout=180)
        finally:
            if run.poll() is None:
                run.kill()
                run.communicate()
        assert workers[victim].wait(timeout=10) == -signal.SIGKILL
    assert run.returncode == 0, out + err
    assert "600 files: 600 converted" in out and "0 skipped, 0 failed;" in out, out
    # Each file once, with the iif tool's bytes; no partial or temporary file.
    assert files_under(target) == expected
    assert sorted(files_under(source)) == sorted(f"{n // 50}/{n:03d}.bmp" for n in range(600))


def test_a_scheduler_that_cannot_be_reached_fails_at_once(tmp_path):
    source = tmp_path / "src"
    make_tree(source, {"a.bmp": (4, 4)})
    with socket.socket() as probe:  # a port that nothing listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    began = time.monotonic()
    done = batch(source, tmp_path / "dst", "--scheduler", f"tcp://127.0.0.1:{port}", timeout=60)
    assert done.returncode == 1
    assert f"cannot reach the scheduler tcp://127.0.0.1:{port}" in done.stderr
    assert time.monotonic() - began < 15
    assert not (tmp_path / "dst").exists()


def test_a_worker_without_vorlane_stops_the_run_with_a_message(tmp_path):
    source = tmp_path / "src"
    make_tree(source, {f"{n}.bmp": (4, 4) for n in range(5)})
    # A worker whose vorlane cannot be imported.
    (tmp_path / "shadow" / "vorlane").mkdir(parents=True)
    (tmp_path / "shadow" / "vorlane" / "__init__.py").write_text('raise ImportError("no vorlane here")\n')
    environment = {**os.environ, "PYTHONPATH": str(tmp_path / "shadow")}
    with processes() as start:
        address, _ = start_cluster(start, tmp_path, 1, environment)
        done = batch(source, tmp_path / "dst", "--scheduler", address, timeout=120)
    assert done.returncode == 1
    assert "a worker cannot import vorlane (no vorlane here); install the package on every worker" in done.stderr


@pytest.mark.parametrize("arguments", [
    [],
    ["{src}"],
    ["{tmp}/missing", "{tmp}/dst"],
    ["{src}", "{tmp}/dst", "--threads", "300"],
    ["{src}", "{tmp}/dst", "--workers", "0"],
    ["{src}", "{tmp}/dst", "--force", "--skip-existing"],
    ["{src}", "{tmp}/dst", "--png"],
    ["-d", "{src}", "{tmp}/dst", "--drop-alpha"],
    ["{src}", "{tmp}/dst", "--scheduler", "tcp://127.0.0.1:1", "--workers", "2"],
    ["{src}", "{tmp}/dst", "--scheduler", "127.0.0.1:port"],
    ["{src}", "{tmp}/dst", "--no-such-option"],
    ["{src}", "{src}/a.bmp"],  # a file, not a folder
])
def test_usage_errors_exit_2(tmp_path, arguments):
    source = tmp_path / "src"
    source.mkdir()
    write_bmp(source / "a.bmp", picture(2, 2))
    result = batch(*(a.format(src=source, tmp=tmp_path) for a in arguments))
    assert result.returncode == 2
    assert "usage:" in result.stderr
    assert not (tmp_path / "dst").exists()
