/* The IIF codec for C: interleaved 8-bit pixels to IIF bytes in memory, and back.
 *
 * An IIF file is a 16-byte header (width, height, bits per pixel, payload
 * size: four signed 32-bit little-endian words) and the image's 16 x 16
 * blocks, each stored raw, as a palette, as three bit-slice palettes or as
 * per-channel ranges, whichever is smallest. The conversion is lossless.
 *
 *   uint8_t* file; size_t size;
 *   iif_error e = iif_encode(rgb, width, height, 3 * width, IIF_RGB, 0, &file, &size);
 *   if (e != IIF_OK) fprintf(stderr, "%s\n", iif_strerror(e));
 *   ...
 *   iif_free(file);
 *
 * Every function works on its arguments alone: there is no global state, and
 * any number of threads may call them at once. Memory the library returns is
 * freed with iif_free. Link with -lvorlane (pkg-config vorlane, or the CMake
 * package Vorlane and its target Vorlane::vorlane). */
#ifndef VORLANE_IIF_H
#define VORLANE_IIF_H

#include <stddef.h>
#include <stdint.h>

#include "iif_errors.h"

/* On Windows the functions come from vorlane.dll (declared dllimport);
 * define VORLANE_STATIC to link the static library instead. */
#if defined(_WIN32)
#if defined(VORLANE_BUILD_DLL)
#define VORLANE_API __declspec(dllexport)
#elif defined(VORLANE_STATIC)
#define VORLANE_API
#else
#define VORLANE_API __declspec(dllimport)
#endif
#else
#define VORLANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Why a call failed, from the table in vorlane/iif_errors.h: IIF_OK (0),
 * then IIF_ERROR_INVALID_ARGUMENT (1: a null pointer, a bad size or stride,
 * an unknown format), IIF_ERROR_IMAGE_TOO_LARGE (2: the IIF file would
 * exceed 2 GiB), IIF_ERROR_TRUNCATED_HEADER (3) to IIF_ERROR_INVALID_BLOCK
 * (9: the header or a block refused), IIF_ERROR_LIMIT_EXCEEDED (10: decoding
 * would pass the pixel or allocation limit), IIF_ERROR_BUFFER_TOO_SMALL (11:
 * the caller's buffer cannot hold the image) and IIF_ERROR_OUT_OF_MEMORY
 * (12: an allocation failed, or a thread could not be started). */
typedef enum iif_error {
  IIF_OK = 0,
#define IIF_ERROR_ENUMERATOR(number, name, cxx_name, text) IIF_ERROR_##name = number,
  IIF_ERROR_TABLE(IIF_ERROR_ENUMERATOR)
#undef IIF_ERROR_ENUMERATOR
  IIF_ERROR_MAX_ENUM = 0x7FFFFFFF /* not an error: makes any int a value of the type */
} iif_error;

/* The layout of one pixel: three bytes, red first or blue first; or four, the
 * fourth (alpha) ignored when encoding, which makes the file say 32 bits per
 * pixel, and written as 255 when decoding, as a canvas's ImageData wants
 * (since 1.1). */
typedef enum iif_format {
  IIF_RGB = 0,
  IIF_BGR = 1,
  IIF_RGBA = 2,
  IIF_BGRA = 3,
  IIF_FORMAT_MAX_ENUM = 0x7FFFFFFF /* not a format: makes any int a value of the type */
} iif_format;

typedef struct iif_header {
  uint32_t width;
  uint32_t height;
  uint32_t bits_per_pixel; /* 24, or 32 for an image that had a fourth channel (not stored) */
} iif_header;

/* What a decode may take. A limit of 0 is no limit. */
typedef struct iif_limits {
  uint64_t max_pixels; /* width x height */
  uint64_t max_bytes;  /* the pixel buffer the decode allocates */
} iif_limits;

/* The limits a null iif_limits pointer stands for: far more than any photograph
 * needs, far less than a small hostile file could ask for. */
#define IIF_DEFAULT_MAX_PIXELS ((uint64_t)1 << 28)
#define IIF_DEFAULT_MAX_BYTES ((uint64_t)512 << 20)

/* The text of each error, e.g. "truncated IIF file: it ends inside its header";
 * "unknown error" for a number the table lacks. */
VORLANE_API const char* iif_strerror(iif_error error);

/* The library's version, e.g. "1.0.0". */
VORLANE_API const char* iif_version(void);

/* Bytes of an IIF file's header, ahead of its payload. */
#define IIF_HEADER_SIZE 16

/* Reads the header of `size` bytes at `data` and checks it against the bytes
 * present, without decoding a block. Where the header is sound but the
 * payload is not all there (IIF_ERROR_TRUNCATED_PAYLOAD, as when only the
 * start of a file is at hand) *header holds the header's words. */
VORLANE_API iif_error iif_read_header(const void* data, size_t size, iif_header* header);

/* Encodes `height` rows of `width` pixels, the top row at `pixels`, each next
 * row `stride` bytes further (at least 3 x width, 4 x width for the 4-byte
 * formats), into a new IIF file: *out
 * (freed with iif_free) of *out_size bytes. `threads`: 1 the calling thread
 * only, 0 one per core. */
VORLANE_API iif_error iif_encode(const void* pixels, uint32_t width, uint32_t height, size_t stride,
                                 iif_format format, int threads, uint8_t** out, size_t* out_size);

/* Decodes an IIF file into new pixels: *pixels (freed with iif_free), rows from
 * the top, 3 x width bytes each (4 x width for the 4-byte formats), no gaps. `limits` may be null for the
 * defaults; the limits are checked before anything is allocated. */
VORLANE_API iif_error iif_decode(const void* data, size_t size, iif_format format, int threads,
                                 const iif_limits* limits, uint8_t** pixels, iif_header* header);

/* Decodes an IIF file into the caller's buffer of `buffer_size` bytes: rows
 * from the top, `stride` bytes apart (at least 3 or 4 x width); only the
 * pixels' bytes are written. */
VORLANE_API iif_error iif_decode_into(const void* data, size_t size, iif_format format, int threads,
                                      void* pixels, size_t stride, size_t buffer_size);

/* How a block is stored, as the block-mode map of `iif info --map` tints it. */
typedef enum iif_block_kind {
  IIF_BLOCK_RAW = 0,
  IIF_BLOCK_PALETTE = 1,
  IIF_BLOCK_SLICES = 2,   /* three bit-slice palettes */
  IIF_BLOCK_RANGE = 3,    /* per-channel ranges */
  IIF_BLOCK_UNDEFINED = 4, /* a mode byte of no layout: one byte, black pixels */
  IIF_BLOCK_KIND_MAX_ENUM = 0x7FFFFFFF /* not a kind: makes any int a value of the type */
} iif_block_kind;

/* Checks an IIF file as a decode does, its header and every block's layout,
 * without decoding a pixel, and stores each block's iif_block_kind, one byte
 * each, in file order (rows of blocks from the top, each left to right) at
 * `kinds`. *count is set to the number of blocks the header implies; when
 * `capacity` is below it, nothing is stored and the result is
 * IIF_ERROR_BUFFER_TOO_SMALL (kinds may be null with capacity 0 to ask).
 * Since 1.1. */
VORLANE_API iif_error iif_block_kinds(const void* data, size_t size, uint8_t* kinds, size_t capacity,
                                      size_t* count);

/* Frees memory that iif_encode or iif_decode returned; null is allowed. */
VORLANE_API void iif_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* VORLANE_IIF_H */
