"""Vorlane's IIF codec for Python: numpy arrays to IIF bytes and back, file
conversions between bitmaps and IIF files, and IIF files in Pillow.

    import vorlane
    data = vorlane.encode(pixels)   # uint8 array, height x width x 3, RGB
    back = vorlane.decode(data)     # the same pixels
    vorlane.compress_file("photo.bmp", "photo.iif")

Importing the package also teaches Pillow (when installed) to open and save
.iif files. Every refusal raises vorlane.Error.
"""

from ._types import Error, ErrorCode, Header, Sizes
from ._codec import (
    DEFAULT_MAX_PIXELS,
    MOST_THREADS,
    __version__,
    compress_file,
    decode,
    decompress_file,
    encode,
    read_header,
)

__all__ = [
    "DEFAULT_MAX_PIXELS",
    "MOST_THREADS",
    "Error",
    "ErrorCode",
    "Header",
    "Sizes",
    "compress_file",
    "decode",
    "decompress_file",
    "encode",
    "read_header",
]

try:
    from PIL import Image as _Image  # noqa: F401
except ImportError:  # no Pillow: the codec alone
    pass
else:
    from . import _pillow

    _pillow.register()
