// Outputs read back and compared with what they must hold.
#include "formats/verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/bitmap_file.h"
#include "formats/png_file.h"

namespace iif {
namespace {

// Where red, green and blue are in a pixel of a view.
struct ChannelPlaces {
  // Members are initialised in the order declared here, so red must stay ahead of blue, whose
  // value is computed from it.
  int red, green, blue, bytes;
  // The two red-first orders give red 0 and blue 2 - 0 = 2; the blue-first ones give red 2 and
  // blue 0. Green is the middle byte either way.
  explicit ChannelPlaces(vorlane::ChannelOrder order)
      : red(order == vorlane::ChannelOrder::kRgb || order == vorlane::ChannelOrder::kRgbx ? 0 : 2),
        green(1),
        blue(2 - red),
        bytes(vorlane::BytesPerPixel(order)) {}
};

// Whether two views of the same size hold the same colours; if not, (x, y)
// is the first pixel that differs, row by row from the top.
bool SameColours(const vorlane::PixelView& a, const vorlane::PixelView& b, int& x, int& y) {
  // The loops run over the size of `a` alone, so callers settle that `b` has the same size first.
  // On a difference x and y are left at that pixel; when all pixels agree they have run past the
  // picture and mean nothing.
  const ChannelPlaces pa(a.order), pb(b.order);
  for (y = 0; y < a.height; ++y) {
    // The stride is signed, so a view stored bottom-up, with a negative stride, is walked from its
    // top row like any other.
    const std::uint8_t* p = a.pixels + y * a.stride;
    const std::uint8_t* q = b.pixels + y * b.stride;
    // Each pointer advances by its own pixel size, which lets a 3-byte view be compared with a
    // 4-byte one; the fourth byte is not looked at.
    for (x = 0; x < a.width; ++x, p += pa.bytes, q += pb.bytes)
      if (p[pa.red] != q[pb.red] || p[pa.green] != q[pb.green] || p[pa.blue] != q[pb.blue]) return false;
  }
  return true;
}

std::string PixelName(int x, int y) {
  // Appended in turn: GCC 12 warns of a false overlap in "(" + std::string.
  std::string name = "(";
  name += std::to_string(x);
  name += ", ";
  name += std::to_string(y);
  name += ")";
  return name;
}

vorlane::Error Failed(std::string text, std::string& reason) {
  reason = std::move(text);
  return vorlane::Error::kVerifyFailed;
}

vorlane::Error OtherPixels(int x, int y, std::string& reason) {
  return Failed("verification failed: the file made holds other pixels, the first at " + PixelName(x, y), reason);
}

vorlane::Error OtherSize(int width, int height, std::string& reason) {
  return Failed("verification failed: the file made holds a " + std::to_string(width) + " x " +
                    std::to_string(height) + " image",
                reason);
}

constexpr char kUnreadable[] = "verification failed: the file made cannot be read back";

// The view borrows the vector's memory, so it holds until `rgb` is resized or destroyed.
vorlane::PixelView RgbRows(const std::vector<std::uint8_t>& rgb, int width, int height) {
  return {rgb.data(), width, height, 3 * static_cast<std::ptrdiff_t>(width), vorlane::ChannelOrder::kRgb};
}

// A band's pixels decoded as R, G, B rows, for a comparison to take.
class RgbBand {
 public:
  // One buffer serves band after band, resized to each. View must therefore be asked for the band
  // placed last, before the next Place overwrites its pixels.
  vorlane::MutablePixelView Place(const vorlane::Band& band) {
    m_rgb.resize(3 * static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
    return {m_rgb.data(), band.width, band.height, 3 * static_cast<std::ptrdiff_t>(band.width),
            vorlane::ChannelOrder::kRgb};
  }
  vorlane::PixelView View(const vorlane::Band& band) const { return RgbRows(m_rgb, band.width, band.height); }

 private:
  std::vector<std::uint8_t> m_rgb;
};

}  // namespace

vorlane::Error VerifyIif(vorlane::Codec& codec, std::span<const std::uint8_t> iif, const vorlane::PixelView& source,
                         const vorlane::Options& options, std::string& reason) {
  // The factors are widened before multiplying: 40000 x 30000 pixels need 3,600,000,000 bytes,
  // more than a 32-bit int holds.
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
  // Decode refuses a view whose size is not the image's, so a file with the wrong dimensions fails
  // here and the comparison below can rely on equal sizes.
  if (codec.Decode(iif,
                   {rgb.data(), source.width, source.height, 3 * static_cast<std::ptrdiff_t>(source.width),
                    vorlane::ChannelOrder::kRgb},
                   options) != vorlane::Error::kNone)
    return Failed("verification failed: the IIF file made cannot be read back: " + codec.LastMessage(), reason);
  int x = 0, y = 0;
  if (!SameColours(source, RgbRows(rgb, source.width, source.height), x, y))
    return Failed("verification failed: the IIF file made decodes to other pixels, the first at " + PixelName(x, y),
                  reason);
  return vorlane::Error::kNone;
}

vorlane::Error VerifyPicture(const Decoding& decoding, PictureFormat format, std::span<const std::uint8_t> written,
                             std::string& reason) {
  // The output read back as a reader of its format reads it ...
  std::vector<std::uint8_t> converted;
  // For a PNG this view points into `converted`, which is why both are declared outside the
  // branches that fill them.
  vorlane::PixelView pixels;
  std::string why;
  bool read;
  if (format == PictureFormat::kPng) {
    PngImage png;
    read = ReadPng(written, false, {}, converted, png, why) == vorlane::Error::kNone;
    pixels = png.pixels;
  } else {
    BitmapImage bitmap;
    read = ParseBitmap(written, {}, bitmap, converted, why) == vorlane::Error::kNone;
    pixels = bitmap.pixels;
  }
  if (!read) return Failed(std::string(kUnreadable) + ": " + why, reason);
  // ... and the IIF file decoded once more.
  std::vector<std::uint8_t> rgb;
  // A failure to decode the IIF file keeps its own error code, so the caller can tell it from
  // kVerifyFailed.
  if (const vorlane::Error error = DecodeRgb(decoding, rgb, reason); error != vorlane::Error::kNone) return error;
  const vorlane::ImageInfo& info = decoding.info;
  // This has to come before the comparison, which takes its bounds from `pixels` and would
  // otherwise run beyond `rgb` for a larger picture.
  if (pixels.width != info.width || pixels.height != info.height) return OtherSize(pixels.width, pixels.height, reason);
  int x = 0, y = 0;
  if (!SameColours(pixels, RgbRows(rgb, info.width, info.height), x, y)) return OtherPixels(x, y, reason);
  return vorlane::Error::kNone;
}

vorlane::Error VerifyBitmapBands(const Decoding& decoding, PictureOutput& output, std::string& reason) {
  if (output.Failed()) return vorlane::Error::kNone;
  const vorlane::ImageInfo& info = decoding.info;
  std::uint8_t header[kBitmapHeaderSize], written[kBitmapHeaderSize];
  // The expected header is built afresh from the IIF file's info, with 24 / 8 = 3 or 32 / 8 = 4
  // bytes per pixel, and must match the stored one byte for byte.
  WriteBitmapHeader(header, info.width, info.height, info.bitsPerPixel / 8);
  if (!output.ReadAt(0, written)) return Failed(kUnreadable, reason);
  if (std::memcmp(header, written, sizeof header) != 0)
    return Failed(std::string(kUnreadable) + ": its header is not the one written", reason);

  class Comparison : public vorlane::BandSink {
   public:
    explicit Comparison(BitmapBands& bands) : m_bands(bands) {}
    std::string failure;  // the first difference found

    vorlane::MutablePixelView Place(const vorlane::Band& band) override { return m_decoded.Place(band); }
    void Take(const vorlane::Band& band) override {
      // Take cannot stop the decoding, so after a first failure the remaining bands are still
      // decoded but no longer compared.
      if (!failure.empty()) return;
      vorlane::PixelView written;
      if (!m_bands.ReadBack(band, m_written, written)) {
        failure = kUnreadable;
        return;
      }
      int x = 0, y = 0;
      // x and y count from the band's corner; a difference at x = 5 in a band starting at column
      // 32 is reported as column 37. The error code returned is dropped, as the text in `failure`
      // is what marks the failure.
      if (!SameColours(written, m_decoded.View(band), x, y)) OtherPixels(band.x + x, band.top + y, failure);
    }

   private:
    BitmapBands& m_bands;
    RgbBand m_decoded;
    std::vector<std::uint8_t> m_written;
  };
  BitmapBands bands(output, info);
  Comparison comparison(bands);
  // A decoding error is returned ahead of any difference noted in earlier bands.
  if (const vorlane::Error error = decoding.codec.DecodeBands(decoding.iif, comparison, bands.Options(), decoding.options);
      error != vorlane::Error::kNone) {
    reason = decoding.codec.LastMessage();
    return error;
  }
  return comparison.failure.empty() ? vorlane::Error::kNone : Failed(comparison.failure, reason);
}

// The second decoding sets the pace: each row of a decoded band pulls one row from the PNG reader,
// which in turn pulls file bytes through `input`.
vorlane::Error VerifyPngBands(const Decoding& decoding, PictureOutput& output, std::string& reason) {
  if (output.Failed()) return vorlane::Error::kNone;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece;
  std::size_t used = 0;      // bytes of the piece handed to the reader
  std::uint64_t offset = 0;  // where the next piece starts in the file
  bool unreadable = false;
  // Serves requests of any length from the current piece, loading the next when it is used up.
  // With `used` and the piece's size both 0 at the start, the first request loads the first piece.
  const auto input = [&](std::span<std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      if (used == piece.size()) {
        const std::uint64_t left = output.Size() - offset;
        // The end of the file leaves `unreadable` unset, so the message carries the reader's own
        // reason, unlike a failed ReadAt.
        if (left == 0) return false;
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
        if (!output.ReadAt(offset, piece)) {
          unreadable = true;
          return false;
        }
        offset += piece.size();
        used = 0;
      }
      // A request may straddle pieces: 100 bytes wanted with 30 left copies 30, loads the next
      // piece and copies the other 70.
      const std::size_t n = std::min(bytes.size() - done, piece.size() - used);
      std::memcpy(bytes.data() + done, piece.data() + used, n);
      done += n;
      used += n;
    }
    return true;
  };
  PngRowReader png;
  // Captures by reference, so it reports the flag and the reader's reason as they stand when it is
  // called.
  const auto cannotRead = [&] {
    return Failed(unreadable ? std::string(kUnreadable) : std::string(kUnreadable) + ": " + png.Reason(), reason);
  };
  int width = 0, height = 0;
  if (!png.Begin(input, width, height)) return cannotRead();
  if (width != decoding.info.width || height != decoding.info.height) return OtherSize(width, height, reason);

  class Comparison : public vorlane::BandSink {
   public:
    explicit Comparison(PngRowReader& png) : m_png(png) {}
    std::string failure;  // the first difference found
    bool unread = false;  // the reader failed; it says why

    vorlane::MutablePixelView Place(const vorlane::Band& band) override {
      m_row.resize(3 * static_cast<std::size_t>(band.width));
      return m_decoded.Place(band);
    }
    void Take(const vorlane::Band& band) override {
      const vorlane::PixelView decoded = m_decoded.View(band);
      // Rows come from the reader strictly in order, so one is taken for each decoded row; the
      // loop ends at the first difference or reading failure.
      for (int r = 0; r < band.height && failure.empty() && !unread; ++r) {
        if (!m_png.Row(m_row.data())) {
          unread = true;
          return;
        }
        const std::uint8_t* row = decoded.pixels + r * decoded.stride;
        if (std::memcmp(m_row.data(), row, m_row.size()) != 0) {
          // The whole row is known to differ, so the search below must stop inside it. A first
          // difference at byte 7 gives x = 2, the pixel of bytes 6 to 8.
          int x = 0;
          while (std::memcmp(m_row.data() + 3 * x, row + 3 * x, 3) == 0) ++x;
          OtherPixels(x, band.top + r, failure);
        }
      }
    }

   private:
    PngRowReader& m_png;
    RgbBand m_decoded;
    std::vector<std::uint8_t> m_row;
  } comparison(png);
  // bottomUp keeps its default of false, because the PNG reader gives rows from the top down.
  vorlane::BandOptions bands;
  bands.bandPixels = kBandPixels;
  if (const vorlane::Error error = decoding.codec.DecodeBands(decoding.iif, comparison, bands, decoding.options);
      error != vorlane::Error::kNone) {
    reason = decoding.codec.LastMessage();
    return error;
  }
  if (comparison.unread) return cannotRead();
  if (!comparison.failure.empty()) return Failed(comparison.failure, reason);
  // Reached once all rows agree; reading on to the end of the file also catches damage after the
  // last row.
  if (!png.Finish()) return cannotRead();
  return vorlane::Error::kNone;
}

}  // namespace iif
