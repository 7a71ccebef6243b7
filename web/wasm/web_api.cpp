// What the WebAssembly module adds to the C interface (vorlane/iif.h) for the
// page and the npm package: the iif tool's own bitmap conversions in memory,
// and the block-mode map with its colours, from the files layer, so that the
// browser runs the same code as `iif compress` and `iif info --map`.
//
// One call at a time (a browser's module has one thread); the last failure's
// words stay in vw_last_error until the next call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/block_map.h"
#include "vorlane/iif.h"

namespace {

std::string g_error;

CBlockCodec& Converter() {
  static CBlockCodec* codec = [] {
    auto* made = new CBlockCodec;
    made->SetThreadCount(1);
    return made;
  }();
  return *codec;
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

// The width and height a bitmap's header announces, as far as its first
// bytes hold them: the 12-byte OS/2 1.x header has 16-bit sides, the others
// 32-bit ones (a negative height is a top-down picture). False for a file too
// short to say; the bitmap reader refuses it without allocating.
bool AnnouncedSides(const std::uint8_t* bmp, std::size_t size, std::uint64_t& width, std::uint64_t& height) {
  const auto u16 = [bmp](std::size_t at) { return std::uint32_t{bmp[at]} | std::uint32_t{bmp[at + 1]} << 8; };
  const auto u32 = [&u16](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto side = [](std::uint32_t word) {  // the magnitude of a signed 32-bit word
    return word & 0x80000000u ? std::uint64_t{~word} + 1 : std::uint64_t{word};
  };
  if (size < 18 || bmp[0] != 'B' || bmp[1] != 'M') return false;
  if (u32(14) == 12) {
    if (size < 22) return false;
    width = u16(18);
    height = u16(20);
  } else {
    if (size < 26) return false;
    width = side(u32(18));
    height = side(u32(22));
  }
  return true;
}

}  // namespace

extern "C" {

const char* vw_last_error(void) { return g_error.c_str(); }

// A bitmap file's bytes to the IIF file `iif compress` makes of it. `limits`
// (null for IIF_DEFAULT_MAX_PIXELS and IIF_DEFAULT_MAX_BYTES; 0 in a field is
// no limit) bound the picture the header announces, in pixels and in bytes of
// its 24-bit pixels, checked before anything is allocated. Returns IIF_OK,
// IIF_ERROR_LIMIT_EXCEEDED or IIF_ERROR_OUT_OF_MEMORY, or -1 for a bitmap
// refused; vw_last_error says why.
int vw_compress_bitmap(const std::uint8_t* bmp, std::size_t size, const iif_limits* limits, std::uint8_t** out,
                       std::size_t* outSize) {
  g_error.clear();
  const iif_limits applied = limits ? *limits : iif_limits{IIF_DEFAULT_MAX_PIXELS, IIF_DEFAULT_MAX_BYTES};
  std::uint64_t width = 0, height = 0;
  if (AnnouncedSides(bmp, size, width, height)) {
    const std::uint64_t pixels = width * height, bytes = 3 * pixels;  // both sides are at most 2^31
    if ((applied.max_pixels && pixels > applied.max_pixels) || (applied.max_bytes && bytes > applied.max_bytes)) {
      std::string bounds;
      if (applied.max_pixels) bounds = std::to_string(applied.max_pixels) + " pixels";
      if (applied.max_bytes) bounds += (bounds.empty() ? "" : " and ") + std::to_string(applied.max_bytes) + " bytes";
      g_error = "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels take " +
                std::to_string(bytes) + " bytes as 24-bit pixels, past the limits of " + bounds;
      return IIF_ERROR_LIMIT_EXCEEDED;
    }
  }
  std::vector<std::uint8_t> iif;
  if (!Converter().CompressBytes({bmp, size}, iif, CBlockCodec::ImageFormat::kBitmap)) {
    g_error = Converter().LastError();
    return -1;
  }
  return Hand(iif, out, outSize) ? IIF_OK : IIF_ERROR_OUT_OF_MEMORY;
}

// An IIF file to the bitmap `iif decompress` makes of it.
int vw_decompress_to_bitmap(const std::uint8_t* iif, std::size_t size, std::uint8_t** out, std::size_t* outSize) {
  g_error.clear();
  std::vector<std::uint8_t> bmp;
  if (!Converter().DecompressBytes({iif, size}, bmp, CBlockCodec::ImageFormat::kBitmap)) {
    g_error = Converter().LastError();
    return 0;
  }
  return Hand(bmp, out, outSize) ? 1 : 0;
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
