// Small uncompressed bitmaps for the dialog's tests, written and read with
// their headers spelled out here, so that a round trip through the dialog is
// checked against an independent reading of the files.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace apptest {

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;  // 24 or 32
  QByteArray pixels;      // rows from the bottom up, without padding

  int BytesPerPixel() const { return bitsPerPixel / 8; }
  bool operator==(const Bitmap&) const = default;
};

// A picture of pseudo-random colours from a fixed generator state, with runs
// of a few colours mixed in so that more than one block mode is used.
Bitmap NoiseBitmap(int width, int height, int bitsPerPixel, unsigned state);

// Writes the 14-byte file header, the 40-byte info header and the padded rows.
bool WriteBitmap(const QString& path, const Bitmap& bitmap);

// Reads a bottom-up uncompressed 24- or 32-bit bitmap; nothing on any error.
std::optional<Bitmap> ReadBitmap(const QString& path);

// The picture with every pixel cut to blue, green, red.
Bitmap ColoursOf(const Bitmap& bitmap);

}  // namespace apptest
