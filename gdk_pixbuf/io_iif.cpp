// The gdk-pixbuf loader for IIF files (libpixbufloader-iif.so): it loads a
// whole file into an RGB pixbuf with the file's pixels exactly, and saves an
// RGB pixbuf, or an RGBA one whose every pixel is fully opaque, as a 24-bit
// IIF file.
//
// IIF has no magic number. gdk-pixbuf as Debian builds it chooses a loader by
// the content type GIO guesses, so the loader is found through the type
// image/x-iif that desktop/vorlane-iif.xml defines (by the name *.iif, and by
// a rule on the header's words). The signature below serves gdk-pixbuf built
// without GIO's guessing, which goes by signatures alone: the bits per pixel
// 24 or 32 at offset 8 and the top bytes of width and height 0, with a
// relevance below every signature of a format that has a magic number.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "vorlane/iif.hpp"

namespace {

// A decoded pixbuf may take at most this many pixels and bytes, the C
// interface's defaults; the header is judged before anything is allocated.
constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 28;
constexpr std::uint64_t kMostBytes = std::uint64_t{512} << 20;
// gdk-pixbuf hands over what it reads until the input ends, a stream as much
// as a file. The loader keeps the file the header describes and drops the
// rest; past this many bytes in all, as the iif tool reads from a stream, the
// load is refused.
constexpr std::uint64_t kMostRead = std::uint64_t{4} << 30;

struct LoadContext {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  std::vector<std::uint8_t> data;
  std::uint64_t length = 0;  // the file's, from its header, once in
  std::uint64_t read = 0;    // all the bytes handed over
  bool sizeAnnounced = false;
  bool sizeOnly = false;  // the caller wanted the size only; the rest is not kept
};

void Fail(GError** error, GdkPixbufError code, const std::string& message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// Tells the caller the header's size as soon as a plausible header is in, so
// that gdk_pixbuf_get_file_info() need not wait for the whole file. A caller that
// answers with 0 x 0 wants nothing more.
void AnnounceSize(LoadContext& context, std::int32_t width, std::int32_t height) {
  context.sizeAnnounced = true;
  if (!context.sizeFunc || width <= 0 || height <= 0) return;
  gint w = width, h = height;
  context.sizeFunc(&w, &h, context.userData);
  if (w == 0 || h == 0) {
    context.sizeOnly = true;
    std::vector<std::uint8_t>().swap(context.data);
  }
}

// Says why a load or a save failed on what was thrown (a failed allocation,
// say), which must not unwind into gdk-pixbuf's C; without allocating.
void FailOnThrown(GError** error, const char* doing) {
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "cannot %s the IIF file: %s", doing,
              vorlane::ErrorText(vorlane::Error::kOutOfMemory));
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  try {
    return new LoadContext{sizeFunc, preparedFunc, updatedFunc, userData, {}};
  } catch (...) {
    FailOnThrown(error, "load");
    return nullptr;
  }
}

gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
  auto& context = *static_cast<LoadContext*>(data);
  if (context.sizeOnly) return TRUE;
  context.read += size;
  if (context.read > kMostRead) {
    Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
         "the input goes on past the " + std::to_string(context.length) + " bytes of the IIF file its header "
         "describes, and past " + std::to_string(kMostRead) + " bytes in all");
    return FALSE;
  }
  const std::size_t keep = context.length == 0 ? size : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                            size, context.length - context.data.size()));
  try {
    context.data.insert(context.data.end(), buffer, buffer + keep);
  } catch (...) {
    FailOnThrown(error, "load");
    return FALSE;
  }
  if (context.length == 0 && context.data.size() >= vorlane::kHeaderSize) {
    // The header's words alone: the payload is not all in yet. Words that
    // no IIF file has are refused at once, whatever follows them.
    vorlane::Codec codec;
    vorlane::ImageInfo info;
    const vorlane::Error header = codec.ReadInfo(std::span(context.data).first(vorlane::kHeaderSize), info);
    if (header != vorlane::Error::kNone && header != vorlane::Error::kTruncatedPayload) {
      Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, codec.LastMessage());
      return FALSE;
    }
    context.length = vorlane::kHeaderSize + static_cast<std::uint64_t>(info.payloadSize);
    if (context.data.size() > context.length) context.data.resize(static_cast<std::size_t>(context.length));
    AnnounceSize(context, info.width, info.height);
  }
  return TRUE;
}

gboolean Decode(LoadContext& context, GError** error) {
  vorlane::Codec codec;
  vorlane::ImageInfo info;
  if (codec.ReadInfo(context.data, info) != vorlane::Error::kNone) {
    Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, codec.LastMessage());
    return FALSE;
  }
  if (info.width == 0 || info.height == 0) {
    Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
         "empty IIF image (" + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels)");
    return FALSE;
  }
  const std::uint64_t rowstride = (std::uint64_t{3} * static_cast<std::uint32_t>(info.width) + 3) / 4 * 4;
  if (std::uint64_t(info.width) * std::uint64_t(info.height) > kMostPixels ||
      rowstride * std::uint64_t(info.height) > kMostBytes) {
    Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
         "IIF image too large: " + std::to_string(info.width) + " x " + std::to_string(info.height) +
             " pixels, more than " + std::to_string(kMostBytes >> 20) + " MiB");
    return FALSE;
  }
  if (!context.sizeAnnounced) AnnounceSize(context, info.width, info.height);
  const std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height), g_object_unref);
  if (!pixbuf) {
    Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for the IIF image");
    return FALSE;
  }
  if (context.preparedFunc) context.preparedFunc(pixbuf.get(), nullptr, context.userData);
  const vorlane::MutablePixelView view{gdk_pixbuf_get_pixels(pixbuf.get()), info.width, info.height,
                                       gdk_pixbuf_get_rowstride(pixbuf.get()), vorlane::ChannelOrder::kRgb};
  const bool decoded = codec.Decode(context.data, view) == vorlane::Error::kNone;
  if (decoded && context.updatedFunc)
    context.updatedFunc(pixbuf.get(), 0, 0, info.width, info.height, context.userData);
  if (!decoded) Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, codec.LastMessage());
  return decoded;
}

gboolean StopLoad(gpointer data, GError** error) {
  const std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
  try {
    return context->sizeOnly ? TRUE : Decode(*context, error);
  } catch (...) {
    FailOnThrown(error, "load");
    return FALSE;
  }
}

// The pixbuf's pixels as rows of R, G, B without gaps; refuses what IIF
// cannot hold.
bool RgbRows(GdkPixbuf* pixbuf, std::vector<std::uint8_t>& rgb, GError** error) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      channels != (alpha ? 4 : 3)) {
    Fail(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION, "IIF files hold 8-bit RGB pixels only");
    return false;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  rgb.resize(std::size_t(width) * std::size_t(height) * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + std::size_t(y) * std::size_t(stride);
    for (int x = 0; x < width; ++x, row += channels) {
      if (alpha && row[3] != 255) {
        Fail(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
             "the image has transparency, which IIF cannot keep");
        return false;
      }
      *out++ = row[0];
      *out++ = row[1];
      *out++ = row[2];
    }
  }
  return true;
}

gboolean SaveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf, gchar** keys,
                        gchar** /*values*/, GError** error) {
  try {
    if (keys && *keys) {
      Fail(error, GDK_PIXBUF_ERROR_BAD_OPTION, std::string("the IIF saver takes no option, not \"") + *keys + "\"");
      return FALSE;
    }
    std::vector<std::uint8_t> rgb;
    if (!RgbRows(pixbuf, rgb, error)) return FALSE;
    const int width = gdk_pixbuf_get_width(pixbuf);
    vorlane::Codec codec;
    std::vector<std::uint8_t> file;
    const vorlane::PixelView view{rgb.data(), width, gdk_pixbuf_get_height(pixbuf), std::ptrdiff_t{3} * width,
                                  vorlane::ChannelOrder::kRgb};
    if (codec.Encode(view, file) != vorlane::Error::kNone) {
      Fail(error, GDK_PIXBUF_ERROR_FAILED, codec.LastMessage());
      return FALSE;
    }
    return saveFunc(reinterpret_cast<const gchar*>(file.data()), file.size(), error, userData);
  } catch (...) {
    FailOnThrown(error, "save");
    return FALSE;
  }
}

gboolean WriteToFile(const gchar* buffer, gsize count, GError** error, gpointer data) {
  if (std::fwrite(buffer, 1, count, static_cast<FILE*>(data)) == count) return TRUE;
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "could not write the IIF file: %s",
              g_strerror(errno));
  return FALSE;
}

gboolean Save(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  return SaveToCallback(WriteToFile, file, pixbuf, keys, values, error);
}

// Masks: 'x' any byte, 'z' a zero byte, ' ' the prefix's byte; prefix
// characters under 'x' and 'z' only hold the place.
GdkPixbufModulePattern kSignature[] = {
    {const_cast<char*>("xxxzxxxz\x18zzz"), const_cast<char*>("xxxzxxxz zzz"), 20},
    {const_cast<char*>("xxxzxxxz\x20zzz"), const_cast<char*>("xxxzxxxz zzz"), 20},
    {nullptr, nullptr, 0},
};
const gchar* kMimeTypes[] = {"image/x-iif", nullptr};
const gchar* kExtensions[] = {"iif", nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
  module->save = Save;
  module->save_to_callback = SaveToCallback;
}

void fill_info(GdkPixbufFormat* info) {
  info->name = const_cast<gchar*>("iif");
  info->signature = kSignature;
  info->description = const_cast<gchar*>("IIF image");
  info->mime_types = const_cast<gchar**>(kMimeTypes);
  info->extensions = const_cast<gchar**>(kExtensions);
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
}

}  // extern "C"
