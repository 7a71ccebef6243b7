"""python3 -m vorlane.batch on a small tree, on real dask.distributed clusters
of two worker processes on 127.0.0.1."""

import os
import subprocess
import sys

import numpy
import pytest

import vorlane
from conftest import picture, write_bmp

distributed = pytest.importorskip("distributed")

BITMAPS = {
    "top.bmp": (20, 33),
    "sub/shout.BMP": (17, 16),
    "sub/deeper/small.bmp": (1, 1),
    "sub/deeper/wide.Bmp": (9, 130),
}
BROKEN = "sub/broken.bmp"
# Written to the same file as sub/shout.BMP, which comes first.
TWIN = "sub/shout.bmp"


def batch(*arguments):
    return subprocess.run([sys.executable, "-m", "vorlane.batch", *map(str, arguments)],
                          capture_output=True, text=True, timeout=300)


def iif_name(name):
    return os.path.splitext(name)[0] + ".iif"


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


@pytest.fixture
def tree(tmp_path):
    source = tmp_path / "src"
    pixels = {}
    for number, (name, shape) in enumerate(BITMAPS.items()):
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        pixels[name] = picture(*shape, state=number)
        write_bmp(source / name, pixels[name])
    (source / BROKEN).write_bytes(b"BM but nothing a bitmap needs after it")
    write_bmp(source / TWIN, picture(3, 3))
    (source / "notes.txt").write_text("not a bitmap, and not named like one")
    return source, tmp_path / "dst", pixels


def test_batch_converts_the_tree_and_reports_failures(tree):
    source, target, pixels = tree
    first = batch(source, target)
    assert first.returncode == 1, first.stderr
    # Every bitmap at its place, the broken one nowhere, nothing else written.
    assert files_under(target) == sorted(iif_name(name) for name in BITMAPS)
    for name, expected in pixels.items():
        assert numpy.array_equal(vorlane.decode((target / iif_name(name)).read_bytes()), expected), name
    bytes_in = sum((source / name).stat().st_size for name in BITMAPS)
    bytes_out = sum((target / iif_name(name)).stat().st_size for name in BITMAPS)
    assert f"converted {len(BITMAPS)} of {len(BITMAPS) + 2} bitmaps: {bytes_in} -> {bytes_out} bytes" in first.stdout
    assert "failed: 2" in first.stdout
    assert f"{BROKEN}: {source / BROKEN}: " in first.stdout
    assert "bitmap" in first.stdout.split(f"{BROKEN}: ", 1)[1]
    assert f"{TWIN}: {target / 'sub/shout.iif'} is also the output of sub/shout.BMP" in first.stdout
    # Not a terminal: no progress bar.
    assert "[#" not in first.stderr

    # Again, through a scheduler of the test's own: the outputs exist.
    written = {name: (target / iif_name(name)).stat().st_mtime_ns for name in BITMAPS}
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        again = batch(source, target, "--scheduler", cluster.scheduler_address, "--threads", 2)
        assert again.returncode == 1, again.stderr
        assert f"converted 0 of {len(BITMAPS) + 2} bitmaps" in again.stdout
        for name in BITMAPS:
            assert f"{target / iif_name(name)}: already exists; use --force to replace it" in again.stdout
        assert {name: (target / iif_name(name)).stat().st_mtime_ns for name in BITMAPS} == written

        forced = batch(source, target, "--scheduler", cluster.scheduler_address, "--force")
        assert forced.returncode == 1, forced.stderr
        assert f"converted {len(BITMAPS)} of {len(BITMAPS) + 2} bitmaps" in forced.stdout
        assert files_under(target) == sorted(iif_name(name) for name in BITMAPS)


def test_batch_of_good_bitmaps_exits_0(tmp_path):
    source = tmp_path / "src"
    source.mkdir()
    pixels = picture(30, 40)
    write_bmp(source / "only.bmp", pixels)
    done = batch(source, tmp_path / "dst")
    assert done.returncode == 0, done.stderr
    assert "converted 1 of 1 bitmaps" in done.stdout and "failed" not in done.stdout
    assert numpy.array_equal(vorlane.decode((tmp_path / "dst" / "only.iif").read_bytes()), pixels)


@pytest.mark.parametrize("arguments", [
    [],
    ["{src}"],
    ["{tmp}/missing", "{tmp}/dst"],
    ["{src}", "{tmp}/dst", "--threads", "300"],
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
