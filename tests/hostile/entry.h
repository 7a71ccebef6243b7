/* What the hostile table's small programs share: the line they print for a
 * picture they were given, "W x H, crc32 XXXXXXXX", the CRC-32 (zlib's) of
 * its red, green and blue bytes, rows from the top; the table's runner
 * computes the same for the picture it made. C and C++. */
#ifndef HOSTILE_ENTRY_H
#define HOSTILE_ENTRY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Adds `count` pixels of `bytes_per_pixel` bytes (R, G, B first) to `crc`. */
static inline uint32_t hostile_crc_pixels(uint32_t crc, const uint8_t* pixels, size_t count, int bytes_per_pixel) {
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      table[n] = c;
    }
  crc = ~crc;
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) crc = (crc >> 8) ^ table[(crc ^ pixels[i * (size_t)bytes_per_pixel + (size_t)c]) & 0xFFu];
  return ~crc;
}

static inline int hostile_print_picture(uint64_t width, uint64_t height, uint32_t crc) {
  printf("%llu x %llu, crc32 %08x\n", (unsigned long long)width, (unsigned long long)height, (unsigned)crc);
  return 0;
}

#endif
