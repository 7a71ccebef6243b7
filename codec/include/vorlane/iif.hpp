// The IIF codec: pixels in, IIF bytes out, and back.
//
// An IIF file is a 16-byte header (width, height, bits per pixel, payload
// size: four signed 32-bit little-endian words) and the payload: the image's
// 16 x 16 blocks back to back, each stored raw, as a palette, as three
// bit-slice palettes or as per-channel ranges, whichever is smallest. The
// conversion is lossless for blue, green and red; a fourth byte per pixel is
// not stored.
//
//   vorlane::Codec codec;
//   std::vector<std::uint8_t> file;
//   if (codec.Encode({pixels, width, height, width * 3, vorlane::ChannelOrder::kRgb}, file) != vorlane::Error::kNone)
//     puts(codec.LastMessage().c_str());
//
// A Codec keeps its threads and buffers from one call to the next; one
// object serves one call at a time. Nothing here reads or writes files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vorlane/iif_errors.h"

namespace vorlane {

// Why a call failed: the rows of vorlane/iif_errors.h, under the numbers of
// the C interface's iif_error. The codec's own calls give kInvalidArgument
// (encoding: the pixels described are not usable), kImageTooLarge (the IIF
// file would exceed 2 GiB, or the image exceeds Options::maxPixels),
// kTruncatedHeader to kInvalidBlock (the header or a block refused) and
// kBufferTooSmall (decoding into a view whose size is not the image's, or
// that is not usable); the rest are the C interface's and the file
// conversions'.
enum class Error : int {
  kNone = 0,
#define IIF_ERROR_ENUMERATOR(number, name, cxx_name, text) k##cxx_name = number,
  IIF_ERROR_TABLE(IIF_ERROR_ENUMERATOR)
#undef IIF_ERROR_ENUMERATOR
};

// The text of each error, as "truncated IIF file: it ends inside its header";
// "unknown error" for a number the table lacks.
const char* ErrorText(Error error);
// The name of each error as the C interface has it after IIF_ERROR_, as
// "TRUNCATED_HEADER"; "OK" for kNone, null for a number the table lacks.
const char* ErrorName(Error error);

// The bytes of a pixel, in memory order; in the 4-byte orders the fourth
// byte is ignored when encoding and written as 0 when decoding.
enum class ChannelOrder { kBgr, kRgb, kBgrx, kRgbx };
constexpr int BytesPerPixel(ChannelOrder order) {
  return order == ChannelOrder::kBgr || order == ChannelOrder::kRgb ? 3 : 4;
}

// Pixels in memory: `height` rows of `width` pixels, the top row at `pixels`,
// each next row `stride` bytes further (negative for rows stored bottom-up).
struct PixelView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  ChannelOrder order = ChannelOrder::kBgr;
};
struct MutablePixelView {
  std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  ChannelOrder order = ChannelOrder::kBgr;
};

// What an IIF file's header says, once checked against the bytes present.
struct ImageInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 24;  // 24, or 32 for an image that had a fourth channel
  std::int32_t payloadSize = 0;
};

struct Options {
  // 1: the calling thread only; 0 (or less): one per core, but no more than
  // the image gains from (a worker per 1024 blocks, none besides the calling
  // thread below 2048); at most kMostThreads.
  int threads = 0;
  std::int64_t maxPixels = 0;  // decoding: refuse larger images (kImageTooLarge); 0: no limit
};
inline constexpr int kMostThreads = 256;

// Where an encoded file goes, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // The file's bytes in order: first a 16-byte header whose payload size is
  // still 0, then the blocks.
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  // After the last block: the complete header, for the first 16 bytes.
  virtual void Finish(std::span<const std::uint8_t> header) = 0;
};

// A part of the picture that DecodeBands decodes at a time: `height` rows
// from row `top` (0 is the top row of the picture), `width` columns from
// column `x`.
struct Band {
  int x = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Where DecodeBands puts the picture, a band at a time.
class BandSink {
 public:
  virtual ~BandSink() = default;
  // The pixels that `band` is to be decoded into: a view of band.width x
  // band.height pixels, in any order and stride; only the pixels' bytes are
  // written. Called again for each band, so one buffer may serve them all.
  virtual MutablePixelView Place(const Band& band) = 0;
  // The band's pixels have been decoded into the view Place gave.
  virtual void Take(const Band& band) = 0;
};

struct BandOptions {
  // Pixels of a band at most: it is as many whole rows of blocks (16 rows of
  // the picture each) as fit, all of the picture's width; where a single row
  // of blocks holds more, a band is a run of its blocks (at least one).
  std::int64_t bandPixels = std::int64_t{1} << 20;
  // The bands from the bottom of the picture up (a bitmap's order), rather
  // than from the top down (the file's); within a row of blocks they go from
  // left to right either way.
  bool bottomUp = false;
};

// How a block is stored, by its layout. Mode bytes 0 and 1 both lead a
// palette layout, whose count byte 255 makes it raw; mode bytes 4 to 255 are
// undefined, one-byte blocks whose pixels decode black.
enum class BlockKind { kRaw, kPalette, kSlices, kRange, kUndefined };

// One block of a payload, as ForEachBlock finds it.
struct BlockInfo {
  std::int64_t index = 0;   // in file order, from 0
  std::uint8_t mode = 0;    // the mode byte as stored
  BlockKind kind = BlockKind::kRaw;
  std::size_t offset = 0;   // of the mode byte, from the start of the payload
  std::size_t size = 0;     // bytes of the block, mode byte included
};

// Bytes of an IIF file's header, ahead of its payload.
inline constexpr std::size_t kHeaderSize = 16;

// Checks the header of `file` (not its blocks) and fills `info`. Where the
// header is sound but the payload is not all there (kTruncatedPayload, as
// when only the start of a file is at hand) `info` holds the header's words;
// after any other refusal it is empty.
Error ReadInfo(std::span<const std::uint8_t> file, ImageInfo& info);

class Codec {
 public:
  Codec();
  ~Codec();
  Codec(Codec&&) noexcept;
  Codec& operator=(Codec&&) noexcept;

  // As the free ReadInfo, keeping the message of a refusal.
  Error ReadInfo(std::span<const std::uint8_t> file, ImageInfo& info);

  // Encodes `image` into the whole IIF file `file` (emptied on failure). The
  // header's bits per pixel are 24 for 3-byte orders, 32 for 4-byte ones.
  Error Encode(const PixelView& image, std::vector<std::uint8_t>& file, const Options& options = {});
  Error Encode(const PixelView& image, ByteSink& sink, const Options& options = {});

  // Decodes `file` into a buffer of the caller's, whose width and height must
  // be the image's; only the pixels' bytes are written. On a refusal the
  // buffer holds part of the image.
  Error Decode(std::span<const std::uint8_t> file, const MutablePixelView& image, const Options& options = {});
  // Decodes `file` into `pixels`: rows from the top, no gaps, in `order`.
  Error Decode(std::span<const std::uint8_t> file, ChannelOrder order, std::vector<std::uint8_t>& pixels,
               ImageInfo& info, const Options& options = {});

  // Decodes `file` a band at a time into the views `sink` gives, so that the
  // whole picture need never be in memory. The pixels are those Decode
  // writes, whatever the bands and the number of threads. From the bottom up
  // the layout of every block is checked first, as ForEachBlock does, so a
  // refused file gives no band at all; from the top down a refused block ends
  // the decoding with the bands before its own given.
  Error DecodeBands(std::span<const std::uint8_t> file, BandSink& sink, const BandOptions& bands = {},
                    const Options& options = {});

  // Checks `file` as Decode does, its header and then every block's layout
  // against the payload, without decoding a pixel; `visit` is called for each
  // block in file order. A refused block gives kInvalidBlock and Decode's
  // message; the blocks before it have been visited, so the refused one is
  // number (blocks visited), at the payload offset their sizes add up to.
  Error ForEachBlock(std::span<const std::uint8_t> file, const std::function<void(const BlockInfo&)>& visit);

  // The last failure in words, with its particulars, as
  // "invalid IIF file: block 3 (at payload byte 17): slice codes wider than 16 bits".
  const std::string& LastMessage() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vorlane
