"""IIF files in Pillow: Image.open reads them, Image.save writes them.

An IIF file has no signature, so a file is taken for one only when its
16-byte header is plausible (sizes not negative, 24 or 32 bits per pixel) and,
once open, when its payload is all there. Opening reads the file and checks
its header; the blocks are decoded by load(), as Pillow does for its own
formats. Pillow's limit on image size (Image.MAX_IMAGE_PIXELS) is checked when
the file is opened, so the decoder sets none of its own.

Saving takes RGB images, and the modes that become RGB without losing
anything: 1, L and P, and RGBA, LA, PA and P with a transparent colour when
every pixel is fully opaque. The parameter threads (im.save("x.iif",
threads=4)) sets the encoder's threads, default one per core.
"""

import numpy
from PIL import Image, ImageFile

from . import _codec
from ._types import Error, ErrorCode

FORMAT = "IIF"
EXTENSION = ".iif"
MIME_TYPE = "image/x-iif"


def _accept(prefix):
    try:
        _codec.read_header(prefix[: _codec.HEADER_SIZE])
    except Error as error:
        # Pillow passes only the first 16 bytes: the payload is checked on open.
        return error.code == ErrorCode.TRUNCATED_PAYLOAD
    return True


def _set_mode(image, mode):
    # Pillow 10.1 made Image.mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class IifImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Vorlane IIF block image"

    def _open(self):
        try:
            header = _codec.read_header(self.fp.read())
        except Error as error:
            raise SyntaxError(f"not an IIF file: {error}") from error
        _set_mode(self, "RGB")
        self._size = (header.width, header.height)
        self.info["bits_per_pixel"] = header.bits_per_pixel
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class IifDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        try:
            pixels = _codec.decode(self.fd.read(), max_pixels=None)
        except Error as error:
            raise OSError(f"cannot decode IIF file: {error}") from error
        self.set_as_raw(pixels.tobytes(), "RGB")
        return -1, 0


def _rgb_of(image):
    if image.mode == "RGB":
        return image
    if image.mode in ("1", "L") or (image.mode == "P" and "transparency" not in image.info):
        return image.convert("RGB")
    if image.mode in ("RGBA", "LA", "PA", "P"):
        rgba = image.convert("RGBA")
        low, _ = rgba.getchannel("A").getextrema()
        if low != 255:
            raise OSError(f"cannot write mode {image.mode} as IIF: the image has transparency, "
                          "which IIF cannot keep; convert it to RGB first")
        return rgba.convert("RGB")
    raise OSError(f"cannot write mode {image.mode} as IIF; convert it to RGB first")


def _save(image, fp, filename):
    rgb = _rgb_of(image)
    threads = image.encoderinfo.get("threads", 0)
    try:
        data = _codec.encode(numpy.asarray(rgb), threads=threads)
    except Error as error:
        raise OSError(f"cannot write IIF file: {error}") from error
    fp.write(data)


def register():
    Image.register_open(FORMAT, IifImageFile, _accept)
    Image.register_decoder(FORMAT, IifDecoder)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, EXTENSION)
    Image.register_mime(FORMAT, MIME_TYPE)
