// A second, deliberately plain reader and writer of IIF files, written apart
// from the codec so that the fuzzers can compare the two.
//
// The reader walks the header and the blocks byte by byte and reads every code
// bit by bit, with a bounds check on every byte it touches. The writer gathers
// each block's tables with plain searches, picks the mode by the size
// estimates and packs every code bit by bit. Speed does not matter here; being
// obviously right does. Besides the pixels the reader reports the layout of
// every block, which the corpus tests use to see which block modes a file
// exercises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace iif_fuzz {

struct PlainBlock {
  std::uint8_t mode = 0;   // the mode byte as stored
  std::size_t offset = 0;  // payload offset of the mode byte
  std::size_t size = 1;    // bytes of the block, mode byte included
  int entries = 0;         // mode bytes 0 and 1: palette entries, 256 for raw pixels
  int sliceCount[3] = {};  // mode byte 2
  int codeBits = 0;        // palette or slice code width
  int rangeBits[3] = {};   // mode byte 3: R, G, B delta widths
};

struct PlainImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t payloadSize = 0;
  std::vector<PlainBlock> blocks;
  std::size_t payloadUsed = 0;  // bytes of the payload the blocks take

  // The bitmap file the image decodes to: 54-byte header, bottom-up rows.
  std::vector<std::uint8_t> bitmap;
  // One flag per byte of `bitmap`: 1 where the format leaves the value open
  // (a code at or past the end of its table may give any colour).
  std::vector<std::uint8_t> leftOpen;
};

// Decodes `file`. Returns an empty string when the file is accepted, else the
// reason it is refused: the same files the codec refuses, for reasons of its
// own wording. With decodePixels false only the layout is read.
std::string PlainReadIif(std::span<const std::uint8_t> file, PlainImage& image, bool decodePixels = true);

// The IIF file the encoder writes for an image of `width` x `height` pixels.
// `pixels` holds B, G, R of every pixel, bottom row first, no row fill;
// `bitsPerPixel` (24 or 32) only goes into the header.
std::vector<std::uint8_t> PlainWriteIif(const std::vector<std::uint8_t>& pixels, std::int32_t width,
                                        std::int32_t height, std::int32_t bitsPerPixel);

// Width rule: smallest b >= 1 with 2^b >= count.
int PlainWidth(int count);

// Code number `index` of width `bits` from a code area; byte units, or 16-bit
// little-endian words when `words` is set.
std::uint32_t PlainCode(const std::uint8_t* area, int index, int bits, bool words);

}  // namespace iif_fuzz
