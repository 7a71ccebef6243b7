/* The C interface as a program of its users calls it, for the hostile table:
 *   c_entry read_header|decode|decode_into|block_kinds FILE [unlimited]
 * reads FILE (a regular file) whole and gives it to that function, on as many
 * threads as there are cores: decode with IIF_RGBA and the default limits
 * (none with "unlimited"), decode_into with IIF_RGB into a buffer of the
 * header's size. Prints the header, the picture ("W x H, crc32 X") or the
 * blocks, and exits 0; prints the library's refusal and exits 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "entry.h"
#include "vorlane/iif.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: c_entry read_header|decode|decode_into|block_kinds FILE [unlimited]\n");
    return 2;
  }
  const char* function = argv[1];
  FILE* file = fopen(argv[2], "rb");
  long size = -1;
  if (!file || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
    perror(argv[2]);
    return 2;
  }
  uint8_t* data = malloc((size_t)size + 1);
  if (!data || fread(data, 1, (size_t)size, file) != (size_t)size) {
    perror(argv[2]);
    return 2;
  }
  fclose(file);

  iif_header header = {0, 0, 0};
  iif_error error = iif_read_header(data, (size_t)size, &header);
  int status = 0;
  if (strcmp(function, "read_header") == 0) {
    if (error == IIF_OK)
      printf("%u x %u, %u bits per pixel\n", header.width, header.height, header.bits_per_pixel);
  } else if (strcmp(function, "decode") == 0) {
    const iif_limits none = {0, 0};
    uint8_t* pixels = NULL;
    error = iif_decode(data, (size_t)size, IIF_RGBA, 0, argc > 3 ? &none : NULL, &pixels, &header);
    if (error == IIF_OK)
      hostile_print_picture(header.width, header.height,
                            hostile_crc_pixels(0, pixels, (size_t)header.width * header.height, 4));
    iif_free(pixels);
  } else if (strcmp(function, "decode_into") == 0) {
    const size_t stride = (size_t)header.width * 3, bytes = stride * header.height;
    uint8_t* pixels = error == IIF_OK ? malloc(bytes + 1) : NULL;
    if (error == IIF_OK && !pixels) {
      fprintf(stderr, "c_entry: no memory for the buffer of %zu bytes\n", bytes);
      status = 2;
    } else if (error == IIF_OK) {
      error = iif_decode_into(data, (size_t)size, IIF_RGB, 0, pixels, stride, bytes);
      if (error == IIF_OK)
        hostile_print_picture(header.width, header.height,
                              hostile_crc_pixels(0, pixels, (size_t)header.width * header.height, 3));
    }
    free(pixels);
  } else if (strcmp(function, "block_kinds") == 0) {
    size_t count = 0;
    error = iif_block_kinds(data, (size_t)size, NULL, 0, &count);
    uint8_t* kinds = error == IIF_OK || error == IIF_ERROR_BUFFER_TOO_SMALL ? malloc(count + 1) : NULL;
    if (kinds) error = iif_block_kinds(data, (size_t)size, kinds, count, &count);
    if (kinds && error == IIF_OK) {
      size_t each[5] = {0};
      for (size_t i = 0; i < count; ++i) ++each[kinds[i] < 5 ? kinds[i] : 4];
      printf("%zu blocks: raw %zu, palette %zu, slices %zu, range %zu, undefined %zu\n", count, each[0], each[1],
             each[2], each[3], each[4]);
    }
    free(kinds);
  } else {
    fprintf(stderr, "c_entry: no function %s\n", function);
    status = 2;
  }
  if (status == 0 && error != IIF_OK) {
    printf("%s: %s\n", function, iif_strerror(error));
    status = 1;
  }
  free(data);
  return status;
}
