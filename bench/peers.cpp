/*
 * Encodes and decodes 24-bit RGB images in memory as QOI and as PNG. The QOI pair makes one
 * library call, copies the result if the caller wants it and frees it. The PNG pair creates
 * libpng's structs, runs the fallible calls in WritePng or ReadPng, and destroys the structs
 * whether that succeeded or not. Callbacks given to libpng move the compressed bytes to and from a
 * Bytes vector.
 */
#include "peers.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace bench {

bool QoiEncode(const Rgb24& image, Bytes* out) {
  const qoi_desc desc{static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), 3, QOI_SRGB};
  int length = 0;
  void* encoded = qoi_encode(image.pixels.data(), &desc, &length);
  if (!encoded) return false;
  if (out) out->assign(static_cast<const std::uint8_t*>(encoded), static_cast<const std::uint8_t*>(encoded) + length);
  std::free(encoded);
  return true;
}

bool QoiDecode(const Bytes& in, Rgb24* image) {
  qoi_desc desc{};
  // The last argument asks for three channels whatever the stream stores, so the size below
  // multiplies by 3 and not by desc.channels.
  void* decoded = qoi_decode(in.data(), static_cast<int>(in.size()), &desc, 3);
  if (!decoded) return false;
  if (image) {
    image->width = static_cast<int>(desc.width);
    image->height = static_cast<int>(desc.height);
    const std::size_t size = std::size_t{desc.width} * desc.height * 3;
    image->pixels.assign(static_cast<const std::uint8_t*>(decoded), static_cast<const std::uint8_t*>(decoded) + size);
  }
  std::free(decoded);
  return true;
}

namespace {

struct MemoryReader {
  const Bytes* bytes;
  std::size_t position;
};

void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Needed although it does nothing: given a null flush function, libpng may fall back to its own,
// which treats the io pointer as a FILE.
void NoFlush(png_structp) {}

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // With 100 bytes, position 90 and length 20, 110 > 100 and png_error jumps back to the setjmp in
  // ReadPng; it does not return, so the copy is not reached.
  if (reader->position + length > reader->bytes->size()) png_error(png, "read past the end");
  std::memcpy(data, reader->bytes->data() + reader->position, length);
  reader->position += length;
}

// The libpng calls live in functions without objects that need destroying,
// as its errors return by longjmp.
bool WritePng(png_structp png, png_infop info, const Rgb24& image, PngSpeed speed, png_bytep* rows, Bytes* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendToBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (speed == PngSpeed::Fastest) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool ReadPng(png_structp png, png_infop info, MemoryReader* reader, Rgb24* image, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, reader, ReadFromMemory);
  png_read_info(png, info);
  // No transforms are requested, so rows arrive as stored. Other formats are refused before the
  // buffers are sized, since RGBA rows would need width * 4 bytes where these have width * 3.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) return false;
  image->width = static_cast<int>(png_get_image_width(png, info));
  image->height = static_cast<int>(png_get_image_height(png, info));
  image->pixels.resize(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 3);
  rows->resize(static_cast<std::size_t>(image->height));
  // Rows point into the one pixel buffer: at width 5, row 2 starts at byte 30. The buffer must not
  // be resized after this.
  for (int y = 0; y < image->height; ++y)
    (*rows)[static_cast<std::size_t>(y)] = image->pixels.data() + static_cast<std::size_t>(y) * image->width * 3;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool PngEncode(const Rgb24& image, PngSpeed speed, Bytes& out) {
  // AppendToBytes only adds to the end, so old contents must go first. After a failure, a partial
  // stream may remain.
  out.clear();
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A null info skips the writing and still reaches the destroy call.
  const bool ok = info && WritePng(png, info, image, speed, rows.data(), &out);
  png_destroy_write_struct(&png, &info);
  return ok;
}

bool PngDecode(const Bytes& in, Rgb24& image) {
  std::vector<png_bytep> rows;
  MemoryReader reader{&in, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  const bool ok = info && ReadPng(png, info, &reader, &image, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace bench
