// The oracle: a plain implementation of IIF files and of the bitmaps around
// them, written apart from the codec for the tests and the fuzzers to hold it
// against.
//
// Everything here is done the slow, obvious way: linear searches for table
// entries, codes written and read one bit at a time, the slice cut taken bit
// by bit from its table, every byte of an input checked before it is read.
// It includes no header of the codec, so that a rule the codec gets wrong is
// not got wrong here by the same code.
//
// Pictures are held in reading order (row 0 the top row), colours as R, G, B.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace oracle {

using Bytes = std::vector<std::uint8_t>;

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;  // width * height, row by row from the top

  Colour& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
  const Colour& At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
  }
  bool operator==(const Picture&) const = default;
};

// ---- pictures for the tests ------------------------------------------------

// colour(x, y) for every pixel, row by row from the top.
Picture MakePicture(int width, int height, const std::function<Colour(int x, int y)>& colour);

// Every pixel from a linear congruential generator started at `state`.
Picture NoisePicture(int width, int height, std::uint32_t state);

// Pictures made for every way a block can be stored: noise, a few colours
// (around the counts where the palette stops paying), gradients, colours built
// from few slice values, smooth noise as in photographs, and a mix of all of
// these, one kind per 16 x 16 area.
enum class Content {
  kNoise,        // every pixel random: raw blocks
  kOneColour,    // palette blocks of one entry
  kFewColours,   // `colours` random colours scattered: palette blocks
  kGradient,     // channels rising across the picture: range blocks
  kFewSlices,    // colours joined from few values per slice: slices blocks
  kSmoothNoise,  // a gradient with a little noise
  kMixed,        // each 16 x 16 area one of the kinds above, with varied counts
};
std::string NameOf(Content content);

// A picture of the content, the same for the same arguments.
Picture ContentPicture(Content content, int width, int height, std::uint32_t randomState, int colours = 8);

// ---- bitmap files ----------------------------------------------------------

// How a picture is laid out in a bitmap file.
struct BitmapLayout {
  int bitsPerPixel = 24;   // 24 or 32
  bool topDown = false;    // negative height, the top row stored first
  int infoHeaderSize = 40; // 40, or 108 and 124, which hold the four masks (R, G, B, then
                           // alphaMask) and the sRGB colour space, as image editors write them
  std::uint32_t compression = 0;  // 0 plain, 3 bit fields, 6 bit fields with alpha; any other to be refused
  int masksBehindHeader = 0;      // masks between a 40-byte header and the pixels: 3 (R, G, B) or 4 (and alpha)
  std::uint32_t alphaMask = 0xFF000000;
  int gapBytes = 0;               // bytes between the headers and the pixels, a colour table say
  std::uint8_t fourthByte = 0;    // the fourth byte of every 32-bit pixel ...
  std::vector<std::uint8_t> fourthBytes = {};  // ... or one per pixel, in picture order
  std::uint8_t rowFill = 0xEE;    // the bytes that fill each row to a multiple of 4
};

// The bitmap file of a picture. The bytes of a gap are 0xA5 ^ their offset,
// so that a reader that takes them for pixels shows it.
Bytes BitmapOf(const Picture& picture, const BitmapLayout& layout = {});

// Bytes of a stored row: the pixels' bytes raised to a multiple of 4.
std::uint64_t RowStride(std::int64_t width, int bytesPerPixel);

// The file a decoder writes: a 54-byte header, bottom-up rows, the fill bytes
// and the fourth bytes 0.
inline constexpr std::size_t kBitmapHeaderSize = 54;
Bytes CanonicalBitmap(const Picture& picture, int bitsPerPixel);

// Size of CanonicalBitmap's file for a picture of that size.
std::uint64_t CanonicalBitmapSize(std::int64_t width, std::int64_t height, int bitsPerPixel);

struct BitmapReading {
  std::string refusal;  // empty when the file is read
  Picture picture;
  int bitsPerPixel = 0;  // of the IIF file: 32 for 32-bit B, G, R, X pixels as they stand, else 24
  bool topDown = false;
  std::size_t used = 0;  // bytes a reader needs: the headers, masks, colour table, pixel rows or codes
};

// Reads a bitmap as the codec must:
//   - the 12-byte core header (16-bit sizes, 3-byte colour-table entries, as
//     many as fit before the pixels), or any info header of 40 to 1024 bytes
//     (the 64-byte one of OS/2 2.x, whose compression 3 and 4 are refused);
//   - pixels from the offset the file header gives, rows bottom-up or
//     top-down, the last row's fill bytes not needed;
//   - 1, 2, 4 and 8 bits: indices into the colour table (biClrUsed entries,
//     all 2^bits when it is 0 or larger), most significant bits first; an
//     index the table lacks is refused; RLE8 and RLE4 (bottom-up only) up to
//     their end-of-bitmap code, pixels no code sets taking entry 0, a code
//     that writes outside the picture refused;
//   - 16 bits 5-5-5 without masks, and 16, 24 and 32 bits with bit-field
//     masks (one run of at most 8 bits each for red, green and blue, none
//     overlapping, inside the pixel), each channel widened to 8 bits by
//     repeating its bits from the top;
//   - JPEG and PNG inside a bitmap refused.
// Uncompressed 24-bit pixels and 32-bit ones with the masks of B, G, R, X
// keep their bits per pixel; every other kind gives 24.
BitmapReading ReadBitmap(std::span<const std::uint8_t> file);

// A bitmap put together field by field, for the kinds BitmapOf does not
// write: a file header, the info header (12 bytes: the core header; 40 or
// more: the Windows one, with the masks inside from 52 bytes on), the masks
// behind a 40-byte header, the colour table, then `pixels` as they are.
struct BitmapParts {
  int infoHeaderSize = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top-down
  int bitsPerPixel = 8;
  std::uint32_t compression = 0;
  std::uint32_t coloursUsed = 0;        // the header's biClrUsed
  std::vector<std::uint32_t> masks = {};  // R, G, B and maybe A
  std::vector<Colour> table = {};         // 3 bytes an entry with the core header, else 4
  Bytes pixels = {};
};
Bytes AssembleBitmap(const BitmapParts& parts);

// Rows of colour-table indices (from the top) as the pixel data of a
// bottom-up bitmap of `bits` bits per pixel, each row filled to 4 bytes.
Bytes PackIndices(const std::vector<std::vector<int>>& rows, int bits);

// The run-length codes of rows of indices (from the top) for a bottom-up
// RLE8 (`bits` 8) or RLE4 (`bits` 4) bitmap: runs of equal indices (pairs
// of alternating ones for RLE4), an end of line after each row, an end of
// bitmap after the last.
Bytes RunLengthCodes(const std::vector<std::vector<int>>& rows, int bits);

// ---- little-endian words, as both files store them ------------------------

void Put16(Bytes& bytes, std::size_t at, std::uint32_t value);
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value);
std::uint32_t Get16(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at);

// ---- the IIF format --------------------------------------------------------

inline constexpr int kRaw = 0, kPalette = 1, kSlices = 2, kRange = 3;  // mode bytes

// The smallest number of bits, at least 1, that numbers `count` values.
int WidthFor(int count);

// The three slice values of a colour, and the colour of three slice values.
struct Slices {
  std::uint8_t s[3] = {};
  bool operator==(const Slices&) const = default;
};
Slices SliceColour(const Colour& colour);
Colour JoinSlices(std::uint8_t s1, std::uint8_t s2, std::uint8_t s3);

// The code area of `codes`, `bits` bits each, most significant bit first:
// bytes filled from their top bit, or 16-bit words stored low byte first.
// A last unit the codes do not fill ends in zeros.
Bytes CodeArea(const std::vector<std::uint32_t>& codes, int bits, bool words);
// Code `index` of such an area.
std::uint32_t CodeAt(std::span<const std::uint8_t> area, int index, int bits, bool words);

// Number of blocks of a picture: 16 x 16 each, the last ones of a row or a
// column partly outside.
std::int64_t BlockCount(std::int64_t width, std::int64_t height);

// What the mode choice reads of a block, what it estimates, and what it
// chooses.
struct BlockStatistics {
  int inside = 0;                    // slots inside the picture
  int paletteCount = 0;              // distinct colours
  int sliceCount[3] = {};            // distinct values of slices 1, 2 and 3
  std::uint8_t min[3] = {255, 255, 255};  // per channel, R, G, B
  std::uint8_t max[3] = {};
  // Set by Choose:
  int paletteBits = 0;  // code width of a palette of paletteCount colours
  int sliceBits[3] = {};
  int rangeBits[3] = {};
  int paletteEstimate = 0, slicesEstimate = 0, rangeEstimate = 0, rawEstimate = 0;
  int mode = kRaw;
  int codeBits = 0;           // code width of the mode chosen; 0 for raw
  std::size_t blockSize = 0;  // bytes of the block in that mode, mode byte included
};

// Sets the widths, estimates, mode, code width and size from the counts and
// the channel ranges.
void Choose(BlockStatistics& statistics);

// The statistics of block `index`, chosen.
BlockStatistics StatisticsOf(const Picture& picture, std::int64_t index);

// The bytes of block `index` of a picture.
Bytes EncodeBlock(const Picture& picture, std::int64_t index);

// The IIF file of a picture, `bitsPerPixel` (24 or 32) in its header.
// `modes`, if given, receives every block's mode byte in file order.
Bytes Compress(const Picture& picture, int bitsPerPixel = 24, std::vector<int>* modes = nullptr);

// A block as it stands in a payload.
struct IifBlock {
  std::uint8_t mode = 0;   // the mode byte as stored
  std::size_t offset = 0;  // payload offset of the mode byte
  std::size_t size = 1;    // bytes of the block, mode byte included
  int entries = 0;         // mode bytes 0 and 1: palette entries, 256 for raw pixels
  int sliceCount[3] = {};  // mode byte 2
  int codeBits = 0;        // palette or slice code width
  std::uint8_t min[3] = {};  // mode byte 3: R, G, B minima
  int rangeBits[3] = {};     // and delta widths
};

struct IifReading {
  std::string refusal;  // empty when the file is read
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t payloadSize = 0;
  std::vector<IifBlock> blocks;
  std::size_t payloadUsed = 0;  // bytes of the payload the blocks take

  Picture picture;
  // The file the picture decodes to (CanonicalBitmap), and per byte of it 1
  // where the format leaves the value open: a code at or past the end of its
  // table. Such a code reads as entry 0, 0, 0, or slice value 0, as the codec
  // reads it.
  Bytes bitmap;
  Bytes leftOpen;
};

// What the block-mode map calls a block: 0 raw (mode byte 0 or 1 with 256
// entries), 1 palette, 2 slices, 3 range, 4 undefined (any other mode byte).
int MapKind(const IifBlock& block);

// Reads an IIF file: refused exactly when the codec must refuse it. With
// decodePixels false only the header and the blocks' layouts are read.
IifReading ReadIif(std::span<const std::uint8_t> file, bool decodePixels = true);

}  // namespace oracle
