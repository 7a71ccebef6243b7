"""The classes that vorlane's functions hand out and raise."""

import enum
from typing import NamedTuple

from . import _codec


# Why the codec refused an image or a file, or a file conversion failed: the
# rows of the library's one error table (vorlane/iif_errors.h), under the C
# interface's names without IIF_ERROR_ and its numbers.
ErrorCode = enum.IntEnum("ErrorCode", [(name, number) for number, name, _ in _codec.ERRORS], module=__name__)
ErrorCode.__doc__ = "Why the codec refused an image or a file, or a file conversion failed."

# What gets past a refusal, for a caller of compress_file and decompress_file.
_REMEDIES = {
    ErrorCode.OUTPUT_EXISTS: "use force=True to replace it",
    ErrorCode.TRANSPARENCY: "use drop_alpha=True to convert without it",
    ErrorCode.LIMIT_EXCEEDED: "use max_pixels= to allow more",
}


class Error(Exception):
    """A refusal of the codec or a failed file conversion.

    message is the codec's message with its particulars (for a file, its
    name first); str(error) adds what gets past the refusal where something
    does. code is its ErrorCode: why the codec refused (TRUNCATED_HEADER,
    INVALID_BLOCK ...) or why a file conversion failed (NOT_BITMAP,
    OUTPUT_EXISTS ...).
    """

    def __init__(self, message: str, code: int):
        self.message = message
        self.code = ErrorCode(code)
        remedy = _REMEDIES.get(self.code)
        super().__init__(f"{message}; {remedy}" if remedy else message)

    def __reduce__(self):
        # Pickled whole, so that it crosses process boundaries with its code.
        return (type(self), (self.message, int(self.code)))


class Header(NamedTuple):
    """What an IIF file's header says."""

    width: int
    height: int
    bits_per_pixel: int  # 24, or 32 for an image that had a fourth channel


class Sizes(NamedTuple):
    """The sizes of the files of a conversion, in bytes."""

    input: int
    output: int
