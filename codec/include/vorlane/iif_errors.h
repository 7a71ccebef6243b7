/* Every error of Vorlane, in one table: the C library's iif_error, the C++
 * codec's vorlane::Error, the iif tool's and the file conversions' failures,
 * and the codes of Python's vorlane.Error and JavaScript's VorlaneError all
 * take their numbers, names and texts from here. Included by vorlane/iif.h.
 *
 * Each row: the number, the C name (after IIF_ERROR_; Python's ErrorCode and
 * JavaScript's codeName use it as it stands), the C++ name (after k), and
 * the text iif_strerror and vorlane::ErrorText give. 0 is IIF_OK
 * (vorlane::Error::kNone). Numbers are never reused or changed.
 *
 * Rows 1 to 12 are what the functions of vorlane/iif.h return. Rows from 13
 * on are failures of whole file conversions (the iif tool, the dialog,
 * Python's compress_file and decompress_file, the bitmap conversions of the
 * JavaScript package); the C functions never return them. */
#ifndef VORLANE_IIF_ERRORS_H
#define VORLANE_IIF_ERRORS_H

#define IIF_ERROR_TABLE(X)                                                                                        \
  X(1, INVALID_ARGUMENT, InvalidArgument,                                                                      \
    "invalid argument: a null pointer, a bad size or stride, or an unknown format")                           \
  X(2, IMAGE_TOO_LARGE, ImageTooLarge, "image too large")                                                      \
  X(3, TRUNCATED_HEADER, TruncatedHeader, "truncated IIF file: it ends inside its header")                     \
  X(4, NEGATIVE_SIZE, NegativeSize, "invalid IIF file: negative image size")                                   \
  X(5, UNSUPPORTED_BITS, UnsupportedBits, "unsupported IIF file: bits per pixel not 24 or 32")                 \
  X(6, NEGATIVE_PAYLOAD_SIZE, NegativePayloadSize, "invalid IIF file: negative payload size")                  \
  X(7, TRUNCATED_PAYLOAD, TruncatedPayload, "truncated IIF file: the payload is shorter than its header says") \
  X(8, TOO_MANY_BLOCKS, TooManyBlocks, "invalid IIF file: more blocks than its payload can hold")               \
  X(9, INVALID_BLOCK, InvalidBlock, "invalid IIF file: a block cannot be read")                                \
  X(10, LIMIT_EXCEEDED, LimitExceeded, "image too large: it exceeds the decoding limits")                      \
  X(11, BUFFER_TOO_SMALL, BufferTooSmall, "the buffer does not fit the image")                                 \
  X(12, OUT_OF_MEMORY, OutOfMemory, "out of memory or other resources")                                        \
  X(13, NO_FILE, NoFile, "no file given")                                                                      \
  X(14, CANNOT_READ, CannotRead, "cannot read the input file")                                                 \
  X(15, NOT_BITMAP, NotBitmap, "not a BMP or PNG file")                                                        \
  X(16, UNSUPPORTED_BITMAP, UnsupportedBitmap, "unsupported picture: a kind of bitmap or PNG file IIF does not take") \
  X(17, INVALID_BITMAP, InvalidBitmap, "invalid picture: header values or pixel data no bitmap or PNG file has") \
  X(18, TRUNCATED_BITMAP, TruncatedBitmap, "truncated picture: the file ends inside its headers or pixels")     \
  X(19, TRANSPARENCY, Transparency, "the picture has transparency, which IIF cannot keep")                     \
  X(20, OUTPUT_EXISTS, OutputExists, "the output file exists")                                                 \
  X(21, SAME_FILE, SameFile, "the output is the input file")                                                   \
  X(22, TERMINAL, Terminal, "binary data would go to or come from a terminal")                                 \
  X(23, CANNOT_WRITE, CannotWrite, "cannot write the output file")                                             \
  X(24, VERIFY_FAILED, VerifyFailed, "verification failed: the output does not give the input's pixels back")

#endif /* VORLANE_IIF_ERRORS_H */
