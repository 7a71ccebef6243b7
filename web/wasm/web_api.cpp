// What the WebAssembly module adds to the C interface (vorlane/iif.h) for the
// page and the npm package: the iif tool's own bitmap conversions in memory,
// the block-mode map with its colours, from the formats layer, so that the
// browser runs the same code as `iif compress` and `iif info --map`, and the
// names of the errors.
//
// One call at a time (a browser's module has one thread); the last failure's
// words stay in vw_last_error until the next call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formats/block_map.h"
#include "formats/picture.h"
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

namespace {

std::string g_error;

// The codec of the conversions, kept from one call to the next.
vorlane::Codec& Converter() {
  static auto* codec = new vorlane::Codec;
  return *codec;
}

vorlane::Options OneThread() {
  vorlane::Options options;
  options.threads = 1;
  return options;
}

// A copy in malloc'd memory, freed with iif_free.
bool Hand(const std::vector<std::uint8_t>& bytes, std::uint8_t** out, std::size_t* outSize) {
  auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!copy) {
    g_error = "out of memory";
    return false;
  }
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  *out = copy;
  *outSize = bytes.size();
  return true;
}

}  // namespace

extern "C" {

const char* vw_last_error(void) { return g_error.c_str(); }

// The name of an error as iif_error has it after IIF_ERROR_ ("OK" for 0), or
// null for a number the table lacks.
const char* vw_error_name(int error) { return vorlane::ErrorName(static_cast<vorlane::Error>(error)); }

// A bitmap file's bytes to the IIF file `iif compress` makes of it. `limits`
// (null for IIF_DEFAULT_MAX_PIXELS and IIF_DEFAULT_MAX_BYTES; 0 in a field is
// no limit) bound the picture the header announces, in pixels and in bytes of
// its 24-bit pixels, checked before anything is allocated. Returns an
// iif_error (a refused bitmap's reason from IIF_ERROR_NO_FILE on), with
// vw_last_error saying why.
int vw_compress_bitmap(const std::uint8_t* bmp, std::size_t size, const iif_limits* limits, std::uint8_t** out,
                       std::size_t* outSize) {
  g_error.clear();
  const iif_limits applied = limits ? *limits : iif_limits{IIF_DEFAULT_MAX_PIXELS, IIF_DEFAULT_MAX_BYTES};
  iif::ReadRules rules;
  rules.limits = {applied.max_pixels, applied.max_bytes};
  iif::Picture picture;
  vorlane::Error error = iif::ReadPicture({bmp, size}, iif::PictureFormat::kBitmap, rules, picture, g_error);
  if (error != vorlane::Error::kNone) return static_cast<int>(error);
  std::vector<std::uint8_t> iif;
  if ((error = Converter().Encode(picture.pixels, iif, OneThread())) != vorlane::Error::kNone) {
    g_error = Converter().LastMessage();
    return static_cast<int>(error);
  }
  return Hand(iif, out, outSize) ? IIF_OK : IIF_ERROR_OUT_OF_MEMORY;
}

// An IIF file to the bitmap `iif decompress` makes of it, as above.
int vw_decompress_to_bitmap(const std::uint8_t* iif, std::size_t size, std::uint8_t** out, std::size_t* outSize) {
  g_error.clear();
  iif::Decoding decoding{Converter(), {iif, size}, {}, OneThread()};
  std::vector<std::uint8_t> bmp;
  vorlane::Error error = iif::CheckDecodable(decoding, {}, g_error);
  if (error == vorlane::Error::kNone) error = iif::DecodePicture(decoding, iif::PictureFormat::kBitmap, bmp, g_error);
  if (error != vorlane::Error::kNone) return static_cast<int>(error);
  return Hand(bmp, out, outSize) ? IIF_OK : IIF_ERROR_OUT_OF_MEMORY;
}

// Why an IIF file is refused, in the decoder's words with the particulars
// ("invalid IIF file: block 3 (at payload byte 17): ..."); empty when it is not.
const char* vw_explain_refusal(const std::uint8_t* iif, std::size_t size) {
  vorlane::Codec codec;
  vorlane::ImageInfo info;
  g_error.clear();
  if (codec.ReadInfo({iif, size}, info) != vorlane::Error::kNone ||
      codec.ForEachBlock({iif, size}, [](const vorlane::BlockInfo&) {}) != vorlane::Error::kNone)
    g_error = codec.LastMessage();
  return g_error.c_str();
}

// The block-mode map of an IIF file as `iif info --map` draws it, as RGBA rows
// (alpha 255) in *rgba, freed with iif_free. Returns an iif_error.
int vw_block_map(const std::uint8_t* iif, std::size_t size, const iif_limits* limits, std::uint8_t** rgba,
                 iif_header* header) {
  *rgba = nullptr;
  // Its RGBA rows must fit the module's memory's addresses, as iif_decode
  // requires of the pixels it allocates; refused before the decoding.
  iif_header sizes;
  if (iif_read_header(iif, size, &sizes) == IIF_OK &&
      4 * std::uint64_t{sizes.width} * sizes.height > std::numeric_limits<std::size_t>::max())
    return IIF_ERROR_LIMIT_EXCEEDED;
  std::size_t count = 0;
  iif_error error = iif_block_kinds(iif, size, nullptr, 0, &count);
  if (error != IIF_OK && error != IIF_ERROR_BUFFER_TOO_SMALL) return error;
  std::vector<std::uint8_t> stored(count);
  if ((error = iif_block_kinds(iif, size, stored.data(), count, &count)) != IIF_OK) return error;
  std::uint8_t* rgb = nullptr;
  if ((error = iif_decode(iif, size, IIF_RGB, 1, limits, &rgb, header)) != IIF_OK) return error;
  std::vector<vorlane::BlockKind> kinds(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) kinds[i] = static_cast<vorlane::BlockKind>(stored[i]);
  const std::size_t pixels = std::size_t{header->width} * header->height;
  iif::DrawBlockMap({rgb, 3 * pixels}, static_cast<int>(header->width), static_cast<int>(header->height), kinds);
  auto* out = static_cast<std::uint8_t*>(std::malloc(pixels > 0 ? 4 * pixels : 1));
  if (!out) {
    iif_free(rgb);
    return IIF_ERROR_OUT_OF_MEMORY;
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(out + 4 * i, rgb + 3 * i, 3);
    out[4 * i + 3] = 255;
  }
  iif_free(rgb);
  *rgba = out;
  return IIF_OK;
}

// The map's tint for each iif_block_kind: its name, and 0xRRGGBB in *rgb;
// null past the last kind.
const char* vw_map_colour(int kind, std::uint32_t* rgb) {
  if (kind < 0 || kind >= static_cast<int>(std::size(iif::kMapColours))) return nullptr;
  const iif::MapColour& colour = iif::kMapColours[kind];
  *rgb = (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) | colour.b;
  return colour.kind;
}

}  // extern "C"
