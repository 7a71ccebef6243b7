/* An IIF file opened as a GTK program opens a picture, for the hostile table:
 *   pixbuf_entry FILE
 * through gdk_pixbuf_new_from_file, with the loader cache the environment
 * names (GDK_PIXBUF_MODULE_FILE). Prints "W x H, crc32 X" and exits 0, or
 * gdk-pixbuf's error and exits 1. */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "entry.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: pixbuf_entry FILE\n");
    return 2;
  }
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!pixbuf) {
    printf("gdk_pixbuf_new_from_file: %s\n", error ? error->message : "no error set");
    return 1;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  uint32_t crc = 0;
  for (int y = 0; y < height; ++y) crc = hostile_crc_pixels(crc, pixels + (size_t)y * stride, (size_t)width, channels);
  hostile_print_picture((uint64_t)width, (uint64_t)height, crc);
  g_object_unref(pixbuf);
  return 0;
}
