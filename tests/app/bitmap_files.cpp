/*
 * Joins the oracle's in-memory bitmaps to files on disk through QFile. Failures come back as false
 * or an empty optional, for the calling test to check.
 */
#include "bitmap_files.h"

#include <QFile>

namespace apptest {

oracle::Picture MixedPicture(int width, int height, unsigned state) {
  return oracle::ContentPicture(oracle::Content::kMixed, width, height, state);
}

bool WriteBitmap(const QString& path, const oracle::Picture& picture, const oracle::BitmapLayout& layout) {
  const oracle::Bytes bytes = oracle::BitmapOf(picture, layout);
  QFile file(path);
  // A short write counts as a failure too, so the count written is compared with the full size.
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
}

std::optional<oracle::Picture> ReadBitmap(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray in = file.readAll();
  const oracle::BitmapReading reading = oracle::ReadBitmap(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in.constData()), static_cast<std::size_t>(in.size())));
  // A non-empty refusal means the oracle rejected the bytes.
  if (!reading.refusal.empty()) return std::nullopt;
  return reading.picture;
}

}  // namespace apptest
