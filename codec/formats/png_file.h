// PNG files as the codec reads and writes them, through libspng where the
// build found it (IIF_HAVE_SPNG); without it both refuse with a message.
//
// Read: every colour type at 8 bits per channel or fewer (grey and palette
// samples become R, G, B exactly, as the PNG format scales them), interlaced
// or not; 16-bit channels only when asked, reduced to their high byte
// (v >> 8). Transparency, an alpha channel or a tRNS chunk, is judged as a
// bitmap's alpha mask is: fully opaque pixels lose nothing.
// Written: 8-bit R, G, B, not interlaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/fourth_channel.h"
#include "formats/picture_limits.h"
#include "vorlane/iif.hpp"

namespace iif {

// Whether this build reads and writes PNG files, and libspng's version.
bool PngSupported();
std::string PngLibraryVersion();

// Whether `file` starts with the 8-byte PNG signature; whether `start`, of
// fewer bytes, is the beginning of it.
bool HasPngSignature(std::span<const std::uint8_t> file);
bool MayBePngSignature(std::span<const std::uint8_t> start);

// Refusals: kUnsupportedBitmap (not built with libspng, or 16-bit channels
// not asked to be reduced), kTruncatedBitmap (the file ends before its image
// does), kInvalidBitmap (damaged, or chunks past the limits), kImageTooLarge
// (wider or taller than the reader takes), kLimitExceeded (larger than the
// caller's PictureLimits).

struct PngImage {
  vorlane::PixelView pixels;  // R, G, B rows from the top, in the caller's buffer
  int bitDepth = 8;           // per channel, as stored
  FourthChannel fourthChannel = FourthChannel::kNone;  // kOpaque or kTransparent where it had transparency
};

// Decodes `file` into `rgb`, which `image.pixels` then points into. Before
// anything is allocated the image's size is held against the data: deflate
// gives at most 1032 bytes per byte, so a header that asks for more than the
// file can hold is refused.
vorlane::Error ReadPng(std::span<const std::uint8_t> file, bool reduceSixteenBits, const PictureLimits& limits,
                       std::vector<std::uint8_t>& rgb, PngImage& image, std::string& reason);

// Encodes `pixels`, R, G, B rows from the top without gaps (`stride` 3 x
// width), as a PNG file into `out`.
bool WritePng(const vorlane::PixelView& pixels, std::vector<std::uint8_t>& out, std::string& reason);

// Encodes a PNG file a row at a time, the same file WritePng makes, handing
// its bytes to `output` as they are made, so that the picture need never be
// whole in memory. Begin with the size, then Row for every row from the top
// (width x R, G, B), the last one ending the file. A failure is kept: later
// calls do nothing, Failed() tells and `Reason()` says why.
class PngRowWriter {
 public:
  using Output = std::function<void(std::span<const std::uint8_t>)>;
  PngRowWriter();
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  void Begin(int width, int height, Output output);
  void Row(const std::uint8_t* rgb);
  bool Failed() const { return !m_reason.empty(); }
  // Whether the last row has been written, and with it the end of the file.
  bool Complete() const;
  const std::string& Reason() const { return m_reason; }

 private:
  struct State;
  std::unique_ptr<State> m_state;
  std::string m_reason;
};

// Decodes a PNG file a row at a time from bytes that `input` hands over in
// order, so that the picture need never be whole in memory: the reading
// side of PngRowWriter, for reading back what it wrote. `input` fills the
// span it is given completely, or returns false where the bytes have run
// out. Begin reads the header and gives the size; Row decodes the next row
// from the top as width x R, G, B; Finish reads the file's remaining chunks
// up to its end. Interlaced files are refused. A failure is kept as with
// the writer.
class PngRowReader {
 public:
  using Input = std::function<bool(std::span<std::uint8_t>)>;
  PngRowReader();
  ~PngRowReader();
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  bool Begin(Input input, int& width, int& height);
  bool Row(std::uint8_t* rgb);
  bool Finish();
  const std::string& Reason() const { return m_reason; }

 private:
  struct State;
  std::unique_ptr<State> m_state;
  std::string m_reason;
};

}  // namespace iif
