/* A program of a library user: it knows only vorlane/iif.h and libvorlane.
 * It encodes a 37 x 23 picture, reads the header back, decodes the file and
 * checks every byte; exit status 0 when all is well. */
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
  printf("libvorlane %s: %d x %d pixels in %zu bytes and back\n", iif_version(), kWidth, kHeight, size);
  iif_free(file);
  iif_free(back);
  return 0;
}
