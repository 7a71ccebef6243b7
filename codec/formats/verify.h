// The read-back checks of a conversion that verifies its output before the
// output takes its place: the file made is read as a reader of its format
// reads it and compared, pixel by pixel, with what it must hold. Each gives
// kVerifyFailed with `reason` naming the first difference ("verification
// failed: the file made holds other pixels, the first at (x, y)"), or the
// codec's error where the IIF file itself cannot be decoded again.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/band_writers.h"
#include "formats/picture.h"
#include "vorlane/iif.hpp"

namespace iif {

// An IIF file made of `source`: decoded again, it must give its colours.
vorlane::Error VerifyIif(vorlane::Codec& codec, std::span<const std::uint8_t> iif, const vorlane::PixelView& source,
                         const vorlane::Options& options, std::string& reason);

// A whole `format` file made of `decoding`, in memory: read back, it must
// hold the picture a second decoding gives.
vorlane::Error VerifyPicture(const Decoding& decoding, PictureFormat format, std::span<const std::uint8_t> written,
                             std::string& reason);

// What WriteBitmapBands or WritePngBands wrote into a Seekable `output`: read
// back from it a band (or, for PNG, a piece of a megabyte) at a time against
// the bands of a second decoding, so that neither is ever whole in memory.
// An output whose writing failed passes: its owner reports that.
vorlane::Error VerifyBitmapBands(const Decoding& decoding, PictureOutput& output, std::string& reason);
vorlane::Error VerifyPngBands(const Decoding& decoding, PictureOutput& output, std::string& reason);

}  // namespace iif
