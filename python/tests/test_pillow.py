"""IIF files in Pillow, once vorlane is imported."""

import io

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import vorlane
from conftest import blocks, header, picture


def test_open_reads_the_header_and_load_the_pixels(iif_file, image):
    with Image.open(iif_file) as im:
        assert (im.format, im.mode, im.size) == ("IIF", "RGB", (image.shape[1], image.shape[0]))
        assert im.get_format_mimetype() == "image/x-iif"
        im.load()
        assert numpy.array_equal(numpy.asarray(im), image)


def test_open_leaves_the_blocks_to_load(tmp_path, image):
    # A sound header and a first block that runs past the payload (a raw
    # block, mode byte 0, needs 770 bytes): opened, refused only when loaded.
    height, width = image.shape[:2]
    payload = b"\0" + b"\4" * blocks(width, height)
    path = tmp_path / "broken.iif"
    path.write_bytes(header(width, height, 24, len(payload)) + payload)
    with Image.open(path) as im:
        assert (im.format, im.mode, im.size) == ("IIF", "RGB", (width, height))
        with pytest.raises(OSError, match="cannot decode IIF file: invalid IIF file: block 0"):
            im.load()


def test_open_takes_a_file_object(iif_file, image):
    with Image.open(io.BytesIO(iif_file.read_bytes())) as im:
        assert im.format == "IIF"
        assert numpy.array_equal(numpy.asarray(im), image)


SAVED_MODES = {
    "RGB": lambda rgb: rgb,
    "L": lambda rgb: rgb.convert("L"),
    "1": lambda rgb: rgb.convert("1"),
    "P": lambda rgb: rgb.convert("P", palette=Image.Palette.ADAPTIVE, colors=40),
    "RGBA, opaque": lambda rgb: rgb.convert("RGBA"),
    "LA, opaque": lambda rgb: rgb.convert("LA"),
    "PA, opaque": lambda rgb: rgb.convert("P").convert("PA"),
    "P, its transparent index unused": lambda rgb: _with_transparency(rgb.convert("P", palette=Image.Palette.ADAPTIVE, colors=8), 200),
}


@pytest.mark.parametrize("make", SAVED_MODES.values(), ids=SAVED_MODES.keys())
def test_save_and_open_again(tmp_path, image, make):
    original = make(Image.fromarray(image, "RGB"))
    path = tmp_path / "saved.iif"
    original.save(path)
    expected = numpy.asarray(original.convert("RGB"))
    assert numpy.array_equal(vorlane.decode(path.read_bytes()), expected)
    with Image.open(path) as im:
        assert (im.format, im.mode) == ("IIF", "RGB")
        assert numpy.array_equal(numpy.asarray(im), expected)


def _with_transparency(im, index):
    im.info["transparency"] = index
    return im


REFUSED_MODES = {
    "RGBA with transparency": (lambda: Image.new("RGBA", (5, 4), (10, 20, 30, 128)), "transparency"),
    "P with a transparent colour": (lambda: _with_transparency(Image.new("P", (5, 4), 3), 3), "transparency"),
    "CMYK": (lambda: Image.new("CMYK", (5, 4)), "mode CMYK"),
    "I;16": (lambda: Image.new("I;16", (5, 4)), "mode I;16"),
    "F": (lambda: Image.new("F", (5, 4)), "mode F"),
}


@pytest.mark.parametrize("make, reason", REFUSED_MODES.values(), ids=REFUSED_MODES.keys())
def test_save_refuses_what_rgb_cannot_hold(tmp_path, make, reason):
    path = tmp_path / "refused.iif"
    with pytest.raises(OSError, match=reason):
        make().save(path)
    assert not path.exists()


def test_pillow_knows_the_extension():
    assert Image.registered_extensions()[".iif"] == "IIF"
    assert Image.MIME["IIF"] == "image/x-iif"


OTHER_FORMATS = ["PNG", "BMP", "GIF", "PPM", "TIFF"]


@pytest.mark.parametrize("format", OTHER_FORMATS)
def test_other_formats_still_open_as_themselves(tmp_path, format):
    # Sizes whose bytes give a header that could pass for IIF's where the
    # formats put them.
    for size in [(1, 1), (24, 32), (300, 200)]:
        path = tmp_path / f"picture.{format.lower()}"
        Image.fromarray(picture(size[1], size[0]), "RGB").save(path, format=format)
        with Image.open(path) as im:
            assert (im.format, im.size) == (format, size)


@pytest.mark.parametrize("content", [
    b"",
    b"\x18\0\0\0\x10\0\0\0\x18\0\0\0",  # a header cut short
    b"\x10\0\0\0\x10\0\0\0\x18\0\0\0\x10\0\0\0" + b"\4" * 3,  # its payload cut short
])
def test_files_that_are_not_quite_iif_are_not_identified(tmp_path, content):
    path = tmp_path / "not.iif"
    path.write_bytes(content)
    with pytest.raises(UnidentifiedImageError):
        Image.open(path)
