/* The native side of web/bench: times the C library's iif_encode (R, G, B
 * pixels) and iif_decode (to R, G, B, A, as the npm package decodes) on one
 * thread, as the WebAssembly module runs them.
 *
 *   native_bench PIXELS.rgb WIDTH HEIGHT REPETITIONS
 *
 * Prints "encode MS decode MS size BYTES": medians in milliseconds. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "vorlane/iif.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: native_bench PIXELS.rgb WIDTH HEIGHT REPETITIONS\n");
    return 2;
  }
  const unsigned width = (unsigned)atoi(argv[2]), height = (unsigned)atoi(argv[3]);
  const int reps = atoi(argv[4]);
  const size_t bytes = (size_t)3 * width * height;
  unsigned char* rgb = malloc(bytes ? bytes : 1);
  FILE* in = fopen(argv[1], "rb");
  if (!in || !rgb || fread(rgb, 1, bytes, in) != bytes || reps < 1) {
    fprintf(stderr, "native_bench: %s: cannot read %zu bytes of pixels\n", argv[1], bytes);
    return 1;
  }
  fclose(in);
  double* enc = malloc(sizeof(double) * (size_t)reps);
  double* dec = malloc(sizeof(double) * (size_t)reps);
  size_t size = 0;
  for (int r = -1; r < reps; ++r) { /* one warm-up round */
    uint8_t* file = NULL;
    uint8_t* pixels = NULL;
    iif_header header;
    double t = now_ms();
    iif_error e = iif_encode(rgb, width, height, 3 * (size_t)width, IIF_RGB, 1, &file, &size);
    const double encoded = now_ms() - t;
    if (e != IIF_OK) return fprintf(stderr, "native_bench: %s\n", iif_strerror(e)), 1;
    t = now_ms();
    e = iif_decode(file, size, IIF_RGBA, 1, NULL, &pixels, &header);
    const double decoded = now_ms() - t;
    if (e != IIF_OK) return fprintf(stderr, "native_bench: %s\n", iif_strerror(e)), 1;
    iif_free(file);
    iif_free(pixels);
    if (r >= 0) {
      enc[r] = encoded;
      dec[r] = decoded;
    }
  }
  qsort(enc, (size_t)reps, sizeof(double), by_value);
  qsort(dec, (size_t)reps, sizeof(double), by_value);
  printf("encode %.3f decode %.3f size %zu\n", enc[reps / 2], dec[reps / 2], size);
  free(enc);
  free(dec);
  free(rgb);
  return 0;
}
