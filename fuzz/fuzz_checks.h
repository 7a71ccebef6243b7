// What the fuzzers check for every input, shared by the libFuzzer targets and
// by the replay test that runs the committed corpora as ordinary tests.
//
// Each check returns an empty string when the codec behaved, else a
// description of what went wrong. Reads outside the input, leaks and undefined
// behaviour are left to the sanitizers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace iif_fuzz {

// Bytes as a bitmap file: the codec refuses them with a message and no
// output, or the oracle reads them too, the codec's IIF file is the one the
// oracle makes of the same pixels, and it decodes back to those pixels.
std::string CheckBitmapInput(std::span<const std::uint8_t> data);

// Bytes as an IIF file: the codec refuses them with a message and no output
// exactly when the oracle refuses them too; otherwise both decode the
// same pixels, within an output the payload's size bounds, and compressing
// the decoded bitmap gives those pixels back. Codec::ForEachBlock refuses a
// block exactly when decoding does, with the same message, and otherwise
// visits the blocks the oracle reads.
std::string CheckIifInput(std::span<const std::uint8_t> data);

// Bytes as a PNG file: the codec refuses them with a message and no output,
// or (after a refusal for transparency or 16-bit channels, asked again to
// drop the one and reduce the other) its IIF file is the oracle's of the
// pixels libspng gives when asked for 16-bit R, G, B, A, high bytes kept,
// transparency exactly where an alpha value is below the top; and the IIF
// file written as a PNG file and read again is unchanged. Without libspng
// every PNG file is refused with a message.
std::string CheckPngInput(std::span<const std::uint8_t> data);

// Bytes as the description of a small image (see RoundTripBitmap): its
// bitmap must be accepted and survive compression and decompression.
std::string CheckRoundTrip(std::span<const std::uint8_t> data);

// The bitmap that CheckRoundTrip builds from `data`:
//   byte 0: bit 0 32 bits per pixel, bit 1 top-down rows, bit 2 bit-field
//           masks (32-bit only), bit 3 a 124-byte info header, bits 4-5 how
//           the pixels are made: 0 the bytes themselves, 1 indices into a
//           palette, 2 small offsets from a base colour, 3 indices into three
//           slice tables;
//   byte 1: width (mod 50), byte 2: height (mod 50);
//   byte 3: bytes of filler between the headers and the pixels (mod 32);
//   the rest: what the pixels are made of, used cyclically.
std::vector<std::uint8_t> RoundTripBitmap(std::span<const std::uint8_t> data);

// Stops the process with `failure` when it is not empty: a finding.
inline void Require(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", failure.c_str());
  std::abort();
}

}  // namespace iif_fuzz
