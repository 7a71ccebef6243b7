#include "bitmap_files.h"

#include <QFile>

namespace apptest {
namespace {

int StrideOf(int width, int bytesPerPixel) { return (width * bytesPerPixel + 3) / 4 * 4; }

void Put16(QByteArray& out, int value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(QByteArray& out, qint64 value) {
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

qint64 Get(const QByteArray& in, int offset, int bytes) {
  qint64 value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
  return value;
}

}  // namespace

Bitmap NoiseBitmap(int width, int height, int bitsPerPixel, unsigned state) {
  Bitmap bitmap{width, height, bitsPerPixel, {}};
  const int count = width * height * bitmap.BytesPerPixel();
  bitmap.pixels.resize(count);
  for (int i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const bool run = (i / 96) % 3 == 0;  // stretches of only four colours
    bitmap.pixels[i] = static_cast<char>(run ? (state >> 30) * 60 : state >> 24);
  }
  return bitmap;
}

bool WriteBitmap(const QString& path, const Bitmap& bitmap) {
  const int bpp = bitmap.BytesPerPixel();
  const int stride = StrideOf(bitmap.width, bpp);
  QByteArray out;
  out.append("BM");
  Put32(out, 54 + static_cast<qint64>(stride) * bitmap.height);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, bitmap.width);
  Put32(out, bitmap.height);
  Put16(out, 1);
  Put16(out, bitmap.bitsPerPixel);
  Put32(out, 0);  // no compression
  Put32(out, static_cast<qint64>(stride) * bitmap.height);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  const int rowBytes = bitmap.width * bpp;
  for (int row = 0; row < bitmap.height; ++row) {
    out.append(bitmap.pixels.mid(row * rowBytes, rowBytes));
    out.append(QByteArray(stride - rowBytes, '\0'));
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

std::optional<Bitmap> ReadBitmap(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray in = file.readAll();
  if (in.size() < 54 || !in.startsWith("BM")) return std::nullopt;
  const qint64 offset = Get(in, 10, 4);
  Bitmap bitmap;
  bitmap.width = static_cast<int>(Get(in, 18, 4));
  bitmap.height = static_cast<int>(Get(in, 22, 4));
  bitmap.bitsPerPixel = static_cast<int>(Get(in, 28, 2));
  if (Get(in, 30, 4) != 0 || (bitmap.bitsPerPixel != 24 && bitmap.bitsPerPixel != 32)) return std::nullopt;
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > 1 << 14 || bitmap.height > 1 << 14)
    return std::nullopt;
  const int rowBytes = bitmap.width * bitmap.BytesPerPixel();
  const int stride = StrideOf(bitmap.width, bitmap.BytesPerPixel());
  if (offset < 54 || offset + static_cast<qint64>(stride) * bitmap.height > in.size()) return std::nullopt;
  for (int row = 0; row < bitmap.height; ++row) bitmap.pixels.append(in.mid(offset + row * stride, rowBytes));
  return bitmap;
}

Bitmap ColoursOf(const Bitmap& bitmap) {
  Bitmap colours{bitmap.width, bitmap.height, 24, {}};
  const int bpp = bitmap.BytesPerPixel();
  for (int i = 0; i < bitmap.width * bitmap.height; ++i) colours.pixels.append(bitmap.pixels.mid(i * bpp, 3));
  return colours;
}

}  // namespace apptest
