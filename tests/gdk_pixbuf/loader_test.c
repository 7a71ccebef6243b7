/* The gdk-pixbuf loader as GTK programs meet it, through gdk-pixbuf's own
 * entry points. The environment names a loader cache that lists the IIF
 * loader (GDK_PIXBUF_MODULE_FILE) and a MIME database that knows
 * image/x-iif (XDG_DATA_DIRS); the files are made and checked with the
 * codec's C interface.
 *   loader_test SCRATCH_FOLDER [GTest options] */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include "vorlane/iif.h"

static const char* scratch;

typedef struct {
  int width, height;
  uint8_t* rgb; /* width x height x 3, rows from the top */
} Picture;

/* A picture that takes every kind of block: a gradient on the left, noise on
 * the right, flat colours in the bottom quarter. */
static Picture MakePicture(int width, int height, uint32_t state) {
  Picture p = {width, height, g_malloc((size_t)width * height * 3 + 1)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.rgb + ((size_t)y * width + x) * 3;
      state = state * 1103515245u + 12345u;
      if (4 * y >= 3 * height) {
        px[0] = (uint8_t)(x / 16 * 40), px[1] = 200, px[2] = (uint8_t)(y / 16 * 60);
      } else if (2 * x < width) {
        px[0] = (uint8_t)(x * 3), px[1] = (uint8_t)(y * 5), px[2] = (uint8_t)(x + y);
      } else {
        px[0] = (uint8_t)(state >> 24), px[1] = (uint8_t)(state >> 16), px[2] = (uint8_t)(state >> 8);
      }
    }
  return p;
}

static GBytes* Encode(const Picture* p) {
  uint8_t* out;
  size_t size;
  g_assert_cmpint(iif_encode(p->rgb, (uint32_t)p->width, (uint32_t)p->height, (size_t)p->width * 3, IIF_RGB, 1,
                             &out, &size),
                  ==, IIF_OK);
  GBytes* bytes = g_bytes_new(out, size);
  iif_free(out);
  return bytes;
}

static char* WriteScratch(const char* name, GBytes* bytes) {
  char* path = g_build_filename(scratch, name, NULL);
  gsize size;
  const void* data = g_bytes_get_data(bytes, &size);
  GError* error = NULL;
  g_assert_true(g_file_set_contents(path, data, (gssize)size, &error));
  return path;
}

/* The pixbuf's pixels are the picture's, exactly. */
static void AssertPixels(GdkPixbuf* pixbuf, const Picture* p) {
  g_assert_nonnull(pixbuf);
  g_assert_cmpint(gdk_pixbuf_get_width(pixbuf), ==, p->width);
  g_assert_cmpint(gdk_pixbuf_get_height(pixbuf), ==, p->height);
  g_assert_cmpint(gdk_pixbuf_get_n_channels(pixbuf), ==, 3);
  g_assert_false(gdk_pixbuf_get_has_alpha(pixbuf));
  g_assert_cmpint(gdk_pixbuf_get_bits_per_sample(pixbuf), ==, 8);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < p->height; ++y)
    g_assert_cmpmem(pixels + (size_t)y * stride, (size_t)p->width * 3, p->rgb + (size_t)y * p->width * 3,
                    (size_t)p->width * 3);
}

/* The format is there and has the name; gdk-pixbuf gives the name in a new string. */
static void AssertFormat(GdkPixbufFormat* format, const char* name) {
  g_assert_nonnull(format);
  g_autofree char* got = gdk_pixbuf_format_get_name(format);
  g_assert_cmpstr(got, ==, name);
}

static GdkPixbuf* PixbufOf(const Picture* p) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, p->width, p->height);
  for (int y = 0; y < p->height; ++y)
    memcpy(gdk_pixbuf_get_pixels(pixbuf) + (size_t)y * gdk_pixbuf_get_rowstride(pixbuf),
           p->rgb + (size_t)y * p->width * 3, (size_t)p->width * 3);
  return pixbuf;
}

/* ---- reading ------------------------------------------------------------ */

typedef struct {
  int width, height;
} Size;

/* Sizes cut blocks at the edges; a header 10, 37, 40 or 149 pixels wide
 * begins like a PCX file, a Matlab script, a DIB header or a PGP key, and
 * 256 x 256 like a TrueType font, which gdk-pixbuf must not be misled by. */
static const Size kSizes[] = {{1, 1}, {10, 3}, {37, 21}, {40, 9}, {149, 5}, {256, 256}, {300, 17}};

static void TestReadsExactPixels(gconstpointer data) {
  const Size* size = data;
  Picture p = MakePicture(size->width, size->height, (uint32_t)(size->width * 31 + size->height));
  GBytes* file = Encode(&p);
  char* name = g_strdup_printf("picture-%dx%d.iif", size->width, size->height);
  char* path = WriteScratch(name, file);

  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  g_assert_no_error(error);
  AssertPixels(pixbuf, &p);
  g_object_unref(pixbuf);

  /* The size and format from the header, without decoding. */
  int width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, &width, &height);
  AssertFormat(format, "iif");
  g_assert_cmpint(width, ==, p.width);
  g_assert_cmpint(height, ==, p.height);

  /* From memory in pieces, by the data alone and by the type's name. */
  for (int named = 0; named < 2; ++named) {
    GdkPixbufLoader* loader = named ? gdk_pixbuf_loader_new_with_type("iif", &error) : gdk_pixbuf_loader_new();
    g_assert_no_error(error);
    gsize length;
    const guchar* bytes = g_bytes_get_data(file, &length);
    for (gsize at = 0; at < length; at += 1000)
      g_assert_true(gdk_pixbuf_loader_write(loader, bytes + at, MIN(1000, length - at), &error));
    g_assert_true(gdk_pixbuf_loader_close(loader, &error));
    g_assert_no_error(error);
    AssertPixels(gdk_pixbuf_loader_get_pixbuf(loader), &p);
    g_object_unref(loader);
  }
  g_free(path);
  g_free(name);
  g_bytes_unref(file);
  g_free(p.rgb);
}

static void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

static int32_t Get32(GBytes* bytes, size_t at) {
  const uint8_t* p = (const uint8_t*)g_bytes_get_data(bytes, NULL) + at;
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

/* The bytes of a file for a width x height picture of one colour: all its
 * blocks are alike, so a large image needs no large picture. */
static GBytes* UniformFile(int width, int height) {
  Picture one = {16, 16, g_malloc(16 * 16 * 3)};
  memset(one.rgb, 0x7f, 16 * 16 * 3);
  GBytes* small = Encode(&one);
  gsize size;
  const uint8_t* bytes = g_bytes_get_data(small, &size);
  const gsize block = size - 16, blocks = (gsize)((width + 15) / 16) * (gsize)((height + 15) / 16);
  uint8_t* file = g_malloc(16 + blocks * block);
  memcpy(file, bytes, 16);
  Put32(file, (uint32_t)width);
  Put32(file + 4, (uint32_t)height);
  Put32(file + 12, (uint32_t)(blocks * block));
  for (gsize i = 0; i < blocks; ++i) memcpy(file + 16 + i * block, bytes + 16, block);
  g_bytes_unref(small);
  g_free(one.rgb);
  return g_bytes_new_take(file, 16 + blocks * block);
}

static GBytes* Header(int32_t width, int32_t height, int32_t bits, int32_t payload) {
  uint8_t* file = g_malloc0(16);
  Put32(file, (uint32_t)width);
  Put32(file + 4, (uint32_t)height);
  Put32(file + 8, (uint32_t)bits);
  Put32(file + 12, (uint32_t)payload);
  return g_bytes_new_take(file, 16);
}

/* A one-colour file whose first block is made a range block, whose widths
 * are then the colour's bytes, wider than the format allows. */
static GBytes* FirstBlockDamaged(void) {
  GBytes* whole = UniformFile(40, 20);
  gsize size;
  uint8_t* bytes = g_bytes_unref_to_data(whole, &size);
  bytes[16] = 3;
  return g_bytes_new_take(bytes, size);
}

static GBytes* CutShort(void) {
  Picture p = MakePicture(33, 18, 5);
  GBytes* whole = Encode(&p);
  g_free(p.rgb);
  GBytes* cut = g_bytes_new_from_bytes(whole, 0, g_bytes_get_size(whole) - 1);
  g_bytes_unref(whole);
  return cut;
}

typedef struct {
  const char* name;
  GBytes* (*make)(void);
  GdkPixbufError code;
  gboolean sizeKnown; /* the header's words pass, so gdk_pixbuf_get_file_info tells the size */
} BadFile;

static GBytes* NegativeWidth(void) { return Header(-3, 4, 24, 0); }
static GBytes* SixteenBits(void) { return Header(4, 4, 16, 0); }
static GBytes* EmptyImage(void) { return Header(0, 5, 24, 0); }
static GBytes* NoRoomForBlocks(void) { return Header(64, 64, 24, 2); }
/* 16 x 11,184,816 pixels pass the loader's limit of 512 MiB of pixbuf; the file takes 3.5 MB. */
static GBytes* OverTheLimit(void) { return UniformFile(16, 11184816); }

static const BadFile kBadFiles[] = {
    {"first-block-damaged", FirstBlockDamaged, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, TRUE},
    {"payload-cut-short", CutShort, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, TRUE},
    {"negative-width", NegativeWidth, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, FALSE},
    {"16-bits-per-pixel", SixteenBits, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, FALSE},
    {"empty-image", EmptyImage, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, FALSE},
    {"more-blocks-than-payload", NoRoomForBlocks, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, TRUE},
    {"over-the-limit", OverTheLimit, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, TRUE},
};

/* A file named .iif that cannot be read gives an error that says why, and
 * no pixbuf. */
static void TestRefusesBadFiles(gconstpointer data) {
  const BadFile* bad = data;
  GBytes* bytes = bad->make();
  char* name = g_strdup_printf("%s.iif", bad->name);
  char* path = WriteScratch(name, bytes);
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  g_assert_null(pixbuf);
  g_assert_error(error, GDK_PIXBUF_ERROR, (gint)bad->code);
  g_assert_nonnull(strstr(error->message, "IIF"));
  g_clear_error(&error);

  int width = -1, height = -1;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, &width, &height);
  if (bad->sizeKnown) {
    AssertFormat(format, "iif");
    g_assert_cmpint(width, ==, Get32(bytes, 0));
    g_assert_cmpint(height, ==, Get32(bytes, 4));
  } else {
    g_assert_true(format == NULL || width <= 0 || height <= 0);
  }
  g_free(path);
  g_free(name);
  g_bytes_unref(bytes);
}

/* ---- writing ------------------------------------------------------------ */

/* The picture the codec decodes from a file, checked as 24 bits per pixel. */
static Picture DecodeFile(const char* path) {
  gchar* data;
  gsize size;
  g_assert_true(g_file_get_contents(path, &data, &size, NULL));
  iif_header header;
  g_assert_cmpint(iif_read_header(data, size, &header), ==, IIF_OK);
  g_assert_cmpuint(header.bits_per_pixel, ==, 24);
  Picture p = {(int)header.width, (int)header.height, NULL};
  g_assert_cmpint(iif_decode(data, size, IIF_RGB, 1, NULL, &p.rgb, &header), ==, IIF_OK);
  g_free(data);
  return p;
}

static void AssertSamePicture(const Picture* a, const Picture* b) {
  g_assert_cmpint(a->width, ==, b->width);
  g_assert_cmpint(a->height, ==, b->height);
  g_assert_cmpmem(a->rgb, (size_t)a->width * a->height * 3, b->rgb, (size_t)b->width * b->height * 3);
}

/* RGB and fully opaque RGBA pixbufs are saved as 24-bit IIF files that
 * decode to their pixels, to a file and to a buffer alike. */
static void TestSavesWhatTheCodecReadsBack(void) {
  Picture p = MakePicture(45, 30, 9);
  GdkPixbuf* rgb = PixbufOf(&p);
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(rgb, FALSE, 0, 0, 0);
  GdkPixbuf* sources[] = {rgb, rgba};
  for (int i = 0; i < 2; ++i) {
    char* path = g_build_filename(scratch, i ? "saved-rgba.iif" : "saved-rgb.iif", NULL);
    GError* error = NULL;
    g_assert_true(gdk_pixbuf_save(sources[i], path, "iif", &error, NULL));
    g_assert_no_error(error);
    Picture back = DecodeFile(path);
    AssertSamePicture(&back, &p);

    gchar* buffer;
    gsize size;
    g_assert_true(gdk_pixbuf_save_to_buffer(sources[i], &buffer, &size, "iif", &error, NULL));
    gchar* file;
    gsize fileSize;
    g_assert_true(g_file_get_contents(path, &file, &fileSize, NULL));
    g_assert_cmpmem(buffer, size, file, fileSize);
    g_free(file);
    g_free(buffer);
    iif_free(back.rgb);
    g_free(path);
  }
  g_object_unref(rgba);
  g_object_unref(rgb);
  g_free(p.rgb);
}

/* A pixbuf with one pixel not fully opaque, or a save option, is refused
 * with an error, and no file is left. */
static void TestSaveRefusals(void) {
  Picture p = MakePicture(20, 10, 3);
  GdkPixbuf* rgb = PixbufOf(&p);
  GdkPixbuf* translucent = gdk_pixbuf_add_alpha(rgb, FALSE, 0, 0, 0);
  gdk_pixbuf_get_pixels(translucent)[gdk_pixbuf_get_rowstride(translucent) * 4 + 4 * 7 + 3] = 254;
  char* path = g_build_filename(scratch, "refused.iif", NULL);
  GError* error = NULL;
  g_assert_false(gdk_pixbuf_save(translucent, path, "iif", &error, NULL));
  g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION);
  g_assert_nonnull(strstr(error->message, "transparency"));
  g_clear_error(&error);
  g_assert_false(g_file_test(path, G_FILE_TEST_EXISTS));

  g_assert_false(gdk_pixbuf_save(rgb, path, "iif", &error, "quality", "90", NULL));
  g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION);
  g_clear_error(&error);
  g_assert_false(g_file_test(path, G_FILE_TEST_EXISTS));
  g_free(path);
  g_object_unref(translucent);
  g_object_unref(rgb);
  g_free(p.rgb);
}

/* ---- other formats ------------------------------------------------------ */

typedef struct {
  const char* format; /* gdk-pixbuf's name of it */
  const char* name;   /* the file's name */
} Other;

/* Saved by gdk-pixbuf's own savers; the one named .iif is known by its data. */
static const Other kOthers[] = {{"png", "other.png"}, {"bmp", "other.bmp"}, {"png", "png-named.iif"}};

static void TestOtherFormatsKeepTheirLoaders(gconstpointer data) {
  const Other* other = data;
  Picture p = MakePicture(24, 16, 2);
  GdkPixbuf* source = PixbufOf(&p);
  char* path = g_build_filename(scratch, other->name, NULL);
  GError* error = NULL;
  g_assert_true(gdk_pixbuf_save(source, path, other->format, &error, NULL));
  g_assert_no_error(error);
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, NULL, NULL);
  AssertFormat(format, other->format);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  g_assert_no_error(error);
  AssertPixels(pixbuf, &p);
  g_object_unref(pixbuf);
  g_object_unref(source);
  g_free(path);
  g_free(p.rgb);
}

int main(int argc, char** argv) {
  g_test_init(&argc, &argv, NULL);
  if (argc < 2) {
    fprintf(stderr, "usage: loader_test SCRATCH_FOLDER\n");
    return 2;
  }
  scratch = argv[1];
  for (size_t i = 0; i < G_N_ELEMENTS(kSizes); ++i) {
    char* name = g_strdup_printf("/loader/reads-exact-pixels/%dx%d", kSizes[i].width, kSizes[i].height);
    g_test_add_data_func(name, &kSizes[i], TestReadsExactPixels);
    g_free(name);
  }
  for (size_t i = 0; i < G_N_ELEMENTS(kBadFiles); ++i) {
    char* name = g_strdup_printf("/loader/refuses/%s", kBadFiles[i].name);
    g_test_add_data_func(name, &kBadFiles[i], TestRefusesBadFiles);
    g_free(name);
  }
  g_test_add_func("/saver/round-trip", TestSavesWhatTheCodecReadsBack);
  g_test_add_func("/saver/refusals", TestSaveRefusals);
  for (size_t i = 0; i < G_N_ELEMENTS(kOthers); ++i) {
    char* name = g_strdup_printf("/others/%s", kOthers[i].name);
    g_test_add_data_func(name, &kOthers[i], TestOtherFormatsKeepTheirLoaders);
    g_free(name);
  }
  return g_test_run();
}
