"""What the tests of the vorlane package share: pictures and bitmaps."""

import struct

import numpy
import pytest
from PIL import Image

import vorlane


def picture(height, width, state=0):
    """An RGB picture whose 16 x 16 blocks take every mode: a flat area, a
    few colours, a smooth gradient and noise, side by side."""
    rng = numpy.random.default_rng(state)
    y, x = numpy.mgrid[0:height, 0:width]
    image = numpy.empty((height, width, 3), numpy.uint8)
    image[..., 0] = (x * 3 + y) % 256
    image[..., 1] = (y * 2) % 256
    image[..., 2] = 90 + (x + y) % 40
    quarter = max(width // 4, 1)
    image[:, :quarter] = (12, 200, 77)
    palette = numpy.array([[255, 0, 0], [0, 0, 255], [250, 250, 250], [1, 2, 3], [9, 99, 199]], numpy.uint8)
    image[:, quarter:2 * quarter] = palette[(x[:, quarter:2 * quarter] // 3 + y[:, quarter:2 * quarter]) % 5]
    image[:, 3 * quarter:] = rng.integers(0, 256, image[:, 3 * quarter:].shape, dtype=numpy.uint8)
    return image


def header(width, height, bits=24, payload=0):
    """An IIF header: four little-endian signed 32-bit words."""
    return struct.pack("<4i", width, height, bits, payload)


def blocks(width, height):
    """The number of 16 x 16 blocks of an image."""
    return -(-width // 16) * -(-height // 16)


def write_bmp(path, pixels):
    """A 24-bit bitmap of the pixels, written by Pillow."""
    Image.fromarray(pixels, "RGB").save(path, format="BMP")
    return path


@pytest.fixture
def image():
    return picture(41, 67, state=7)


@pytest.fixture
def iif_file(tmp_path, image):
    path = tmp_path / "picture.iif"
    path.write_bytes(vorlane.encode(image))
    return path
