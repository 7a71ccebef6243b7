/* A program of a library user: it knows only vorlane/iif.h and libvorlane.
 * It encodes a 37 x 23 picture, reads the header back, decodes the file and
 * checks every byte, then uses what 1.1 added: decodes to four bytes a pixel
 * and lists the blocks' kinds. Exit status 0 when all is well. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorlane/iif.h>

int main(void) {
  enum { kWidth = 37, kHeight = 23 };
  static uint8_t rgb[kHeight][kWidth][3];
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      rgb[y][x][0] = (uint8_t)(x * 7);
      rgb[y][x][1] = (uint8_t)(y * 11);
      rgb[y][x][2] = (uint8_t)(x < 16 ? 40 : x * y);
    }
  uint8_t* file = NULL;
  size_t size = 0;
  iif_error e = iif_encode(rgb, kWidth, kHeight, 3 * kWidth, IIF_RGB, 0, &file, &size);
  if (e != IIF_OK) {
    fprintf(stderr, "encode: %s\n", iif_strerror(e));
    return 1;
  }
  iif_header header;
  e = iif_read_header(file, size, &header);
  if (e != IIF_OK || header.width != kWidth || header.height != kHeight) {
    fprintf(stderr, "header: %s\n", iif_strerror(e));
    return 1;
  }
  uint8_t* back = NULL;
  e = iif_decode(file, size, IIF_RGB, 0, NULL, &back, &header);
  if (e != IIF_OK || memcmp(back, rgb, sizeof rgb) != 0) {
    fprintf(stderr, "decode: %s\n", e != IIF_OK ? iif_strerror(e) : "other pixels came back");
    return 1;
  }
  uint8_t* rgba = NULL;
  e = iif_decode(file, size, IIF_RGBA, 0, NULL, &rgba, &header);
  if (e != IIF_OK) {
    fprintf(stderr, "decode to RGBA: %s\n", iif_strerror(e));
    return 1;
  }
  for (int i = 0; i < kWidth * kHeight; ++i)
    if (memcmp(rgba + 4 * i, back + 3 * i, 3) != 0 || rgba[4 * i + 3] != 255) {
      fprintf(stderr, "decode to RGBA: pixel %d differs\n", i);
      return 1;
    }
  uint8_t kinds[6];  /* 3 x 2 blocks of 16 x 16 */
  size_t count = 0;
  e = iif_block_kinds(file, size, kinds, sizeof kinds, &count);
  if (e != IIF_OK || count != 6) {
    fprintf(stderr, "block kinds: %s, %zu blocks\n", iif_strerror(e), count);
    return 1;
  }
  printf("libvorlane %s: %d x %d pixels in %zu bytes and back, as RGB and RGBA; %zu blocks\n", iif_version(),
         kWidth, kHeight, size, count);
  iif_free(file);
  iif_free(back);
  iif_free(rgba);
  return 0;
}
