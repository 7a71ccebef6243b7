"""The classes that vorlane's functions hand out and raise."""

import enum
from typing import NamedTuple, Optional


class ErrorCode(enum.IntEnum):
    """Why the codec refused an image or a file (vorlane::Error)."""

    INVALID_IMAGE = 1  # encoding: the array is not a usable image
    IMAGE_TOO_LARGE = 2  # beyond the format's limits, or beyond max_pixels
    TRUNCATED_HEADER = 3
    NEGATIVE_SIZE = 4
    UNSUPPORTED_BITS_PER_PIXEL = 5
    NEGATIVE_PAYLOAD_SIZE = 6
    TRUNCATED_PAYLOAD = 7
    TOO_MANY_BLOCKS = 8
    INVALID_BLOCK = 9
    OUTPUT_MISMATCH = 10


class Failure(enum.IntEnum):
    """Why a file conversion failed (CBlockCodec::Failure)."""

    NO_FILE = 1
    CANNOT_READ = 2
    NOT_BITMAP = 3
    UNSUPPORTED_BITMAP = 4
    INVALID_BITMAP = 5
    TRUNCATED_BITMAP = 6
    TRANSPARENCY = 7
    INVALID_IIF = 8
    IMAGE_TOO_LARGE = 9
    OUTPUT_EXISTS = 10
    SAME_FILE = 11
    TERMINAL = 12
    CANNOT_WRITE = 13
    VERIFY_FAILED = 14  # a conversion asked to verify its output found it wrong


# What gets past a refusal, for a caller of compress_file and decompress_file.
_REMEDIES = {
    Failure.OUTPUT_EXISTS: "use force=True to replace it",
    Failure.TRANSPARENCY: "use drop_alpha=True to convert without it",
}


class Error(Exception):
    """A refusal of the codec or a failed file conversion.

    message is the codec's message with its particulars (for a file, its
    name first); str(error) adds what gets past the refusal where something
    does. code is the codec's ErrorCode, or None when the codec was not the
    one to refuse (a file that cannot be read, say); failure is the kind of a
    file conversion's failure, None for the in-memory functions.
    """

    def __init__(self, message: str, code: Optional[int] = None, failure: Optional[int] = None):
        self.message = message
        self.code = None if code is None else ErrorCode(code)
        self.failure = None if failure is None else Failure(failure)
        remedy = _REMEDIES.get(self.failure)
        super().__init__(f"{message}; {remedy}" if remedy else message)

    def __reduce__(self):
        # Pickled whole, so that it crosses process boundaries with its codes.
        return (type(self), (self.message, self.code, self.failure))


class Header(NamedTuple):
    """What an IIF file's header says."""

    width: int
    height: int
    bits_per_pixel: int  # 24, or 32 for an image that had a fourth channel


class Sizes(NamedTuple):
    """The sizes of the files of a conversion, in bytes."""

    input: int
    output: int
