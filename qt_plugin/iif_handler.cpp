/*
 * Serves Qt's image reader and writer, leaving the format itself to vorlane::Codec. The format
 * test, the size query and the read share one check that peeks at the header and then the payload,
 * so the device stays where it was. Once that check and the allocation succeed, the read consumes
 * the bytes and decodes them straight into the QImage's own memory. Writing converts to RGB888,
 * encodes into a vector and hands that to the device in one call. A refused read or write logs its
 * reason and returns false, and a std::exception thrown on the way ends the same way.
 */
#include "iif_handler.h"

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include <QFileDevice>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QImageReader>
#endif

#include "vorlane/iif.hpp"

Q_LOGGING_CATEGORY(lcIif, "vorlane.iif")

namespace {

// The span borrows the array's memory, so `data` must outlive it and stay unchanged; callers keep
// the array in a named variable for that reason.
std::span<const std::uint8_t> Bytes(const QByteArray& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

// The bytes that can be read from `device` ahead of its position.
qint64 BytesAhead(QIODevice* device) {
  // A sequential device has no usable size or position, so what has arrived so far is all it can
  // promise.
  return device->isSequential() ? device->bytesAvailable() : device->size() - device->pos();
}

bool IsTrue(const QString& value) {
  const QString v = value.trimmed().toLower();
  return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
         v == QLatin1String("on");
}

// Expects Format_RGBA8888, whose alpha is byte 3 of each pixel in memory whatever the machine's
// byte order.
bool FullyOpaque(const QImage& rgba) {
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* row = rgba.constScanLine(y);
    for (int x = 0; x < rgba.width(); ++x)
      if (row[4 * x + 3] != 255) return false;
  }
  return true;
}

// What the codec or Qt threw (a failed allocation, say), as a refusal's reason.
QString Thrown(const std::exception& e) {
  return QStringLiteral("%1 (%2)").arg(QLatin1String(vorlane::ErrorText(vorlane::Error::kOutOfMemory)),
                                       QLatin1String(e.what()));
}

}  // namespace

bool IifHandler::PeekInfo(QIODevice* device, vorlane::ImageInfo& info, QString* why) {
  if (!device || !device->isReadable()) {
    if (why) *why = QStringLiteral("no readable device");
    return false;
  }
  try {
    vorlane::Codec codec;
    // The header first: most data that is no IIF file fails on it, and only a
    // plausible header makes the payload worth looking at.
    const QByteArray head = device->peek(vorlane::kHeaderSize);
    // kTruncatedPayload here means that the header passed and only the payload is absent, as it
    // must be when the header alone is handed over; info.payloadSize is then relied on below.
    vorlane::Error error = codec.ReadInfo(Bytes(head), info);
    if (error == vorlane::Error::kTruncatedPayload) {
      const qint64 wanted = qint64{vorlane::kHeaderSize} + info.payloadSize;
      // The header's claim is capped by what the device holds, so a huge payload size in a short
      // file does not turn into a huge peek.
      const QByteArray whole = device->peek(qMin(wanted, BytesAhead(device)));
      error = codec.ReadInfo(Bytes(whole), info);
    }
    if (error != vorlane::Error::kNone) {
      if (why) *why = QString::fromStdString(codec.LastMessage());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (why) *why = Thrown(e);
    return false;
  }
}

bool IifHandler::CanRead(QIODevice* device) {
  vorlane::ImageInfo info;
  // No place for a reason is passed, so a probe of some other format's file fails without a
  // warning in the log.
  return PeekInfo(device, info, nullptr);
}

bool IifHandler::canRead() const {
  if (!CanRead(device())) return false;
  setFormat("iif");
  return true;
}

void IifHandler::Warn(const QString& message) const {
  // The cast gives null for a buffer or a socket, and the message then goes out without a file
  // name. noquote() below keeps QDebug from quoting and escaping the text.
  const auto* file = qobject_cast<const QFileDevice*>(device());
  if (file && !file->fileName().isEmpty())
    qCWarning(lcIif).noquote() << file->fileName() + QStringLiteral(": ") + message;
  else
    qCWarning(lcIif).noquote() << message;
}

// On failure `*image` is left as the caller had it, because ReadImage assigns it as its last step.
bool IifHandler::read(QImage* image) {
  try {
    return ReadImage(image);
  } catch (const std::exception& e) {
    Warn(QStringLiteral("cannot read the image: ") + Thrown(e));
    return false;
  }
}

bool IifHandler::write(const QImage& image) {
  try {
    return WriteImage(image);
  } catch (const std::exception& e) {
    Warn(QStringLiteral("cannot write the image: ") + Thrown(e));
    return false;
  }
}

bool IifHandler::ReadImage(QImage* image) {
  vorlane::ImageInfo info;
  QString why;
  if (!PeekInfo(device(), info, &why)) {
    Warn(why);
    return false;
  }
  // The header check lets a zero size through, but a QImage without pixels is null, so this is
  // refused here with its own reason and not as a failed allocation.
  if (info.width == 0 || info.height == 0) {
    Warn(QStringLiteral("the image is empty (%1 x %2 pixels)").arg(info.width).arg(info.height));
    return false;
  }
  // The limit is checked on the header's size, before the image is allocated.
  const QSize size(info.width, info.height);
  QImage decoded;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  if (!QImageIOHandler::allocateImage(size, QImage::Format_RGB888, &decoded)) {
    // Refused by the limit, or within it (or with none) by the system.
    const qint64 limit = qint64{QImageReader::allocationLimit()} << 20;
    if (limit > 0 && (qint64(info.width) * 3 + 3) / 4 * 4 * info.height > limit)
      Warn(QStringLiteral("a %1 x %2 image exceeds the allocation limit of %3 MB")
               .arg(info.width)
               .arg(info.height)
               .arg(QImageReader::allocationLimit()));
    else
      Warn(QStringLiteral("no memory for a %1 x %2 image").arg(info.width).arg(info.height));
    return false;
  }
#else
  // QImage pads rows to four bytes: 5 pixels take 15 bytes, stored as 16. The 64-bit product
  // cannot wrap, so 10000 x 10000 gives 300000000, above the limit of 268435456, and is refused.
  const qint64 rowBytes = (qint64(info.width) * 3 + 3) / 4 * 4;
  if (rowBytes * info.height > kQt5AllocationLimit) {
    Warn(QStringLiteral("a %1 x %2 image exceeds the allocation limit of %3 MiB")
             .arg(info.width)
             .arg(info.height)
             .arg(kQt5AllocationLimit >> 20));
    return false;
  }
  decoded = QImage(size, QImage::Format_RGB888);
  if (decoded.isNull()) {
    Warn(QStringLiteral("no memory for a %1 x %2 image").arg(info.width).arg(info.height));
    return false;
  }
#endif
  // The device has only been peeked at so far, so this starts at the header. Asking for the exact
  // length leaves whatever follows the payload unread.
  const QByteArray file = device()->read(qint64{vorlane::kHeaderSize} + info.payloadSize);
  vorlane::Codec codec;
  // The view points into `decoded`, which must not be copied or reassigned before Decode is done.
  // The stride is passed because rows may end in padding.
  const vorlane::MutablePixelView view{decoded.bits(), info.width, info.height, decoded.bytesPerLine(),
                                       vorlane::ChannelOrder::kRgb};
  if (codec.Decode(Bytes(file), view) != vorlane::Error::kNone) {
    Warn(QString::fromStdString(codec.LastMessage()));
    return false;
  }
  *image = decoded;
  return true;
}

bool IifHandler::WriteImage(const QImage& image) {
  if (image.isNull()) {
    Warn(QStringLiteral("cannot write an empty image"));
    return false;
  }
  // The tests run from cheap to costly: the conversion and pixel scan happen only for an image
  // with an alpha channel that may not be dropped. An alpha channel that is 255 throughout passes.
  if (image.hasAlphaChannel() && !m_dropAlpha && !FullyOpaque(image.convertToFormat(QImage::Format_RGBA8888))) {
    Warn(QStringLiteral("the image has transparency, which IIF cannot keep; "
                        "QImageWriter::setText(\"drop-alpha\", \"1\") writes it without"));
    return false;
  }
  // Without its alpha channel a pixel keeps its own colour (premultiplied
  // formats are divided back), not its colour over black.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  if (rgb.isNull()) {
    Warn(QStringLiteral("no memory to convert the image"));
    return false;
  }
  vorlane::Codec codec;
  std::vector<std::uint8_t> file;
  const vorlane::PixelView view{rgb.constBits(), rgb.width(), rgb.height(), rgb.bytesPerLine(),
                                vorlane::ChannelOrder::kRgb};
  // The whole file is built in memory first, so a refusal by the codec leaves the device
  // untouched.
  if (codec.Encode(view, file) != vorlane::Error::kNone) {
    Warn(QString::fromStdString(codec.LastMessage()));
    return false;
  }
  const qint64 size = static_cast<qint64>(file.size());
  // A short count is a failure as much as -1 is; bytes already accepted are not taken back.
  if (device()->write(reinterpret_cast<const char*>(file.data()), size) != size) {
    Warn(QStringLiteral("could not write the file: %1").arg(device()->errorString()));
    return false;
  }
  return true;
}

bool IifHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == Description;
}

QVariant IifHandler::option(ImageOption option) const {
  if (option == ImageFormat) return QImage::Format_RGB888;
  if (option == Size) {
    vorlane::ImageInfo info;
    // A refused header falls through to the invalid QVariant below, which tells Qt that the size
    // is unknown.
    if (PeekInfo(device(), info, nullptr)) return QSize(info.width, info.height);
  }
  return {};
}

void IifHandler::setOption(ImageOption option, const QVariant& value) {
  if (option != Description) return;
  // QImageWriter::setText() joins its texts as "key: value", two line breaks apart.
  const QStringList pairs = value.toString().split(QStringLiteral("\n\n"));
  for (const QString& pair : pairs) {
    // The first colon ends the key, and a pair with no colon or an empty key is skipped. "Title:
    // Sea", then "drop-alpha: yes", sets the flag from " yes", which IsTrue trims. Texts without
    // the key leave the flag as it was.
    const int colon = pair.indexOf(QLatin1Char(':'));
    if (colon > 0 && pair.left(colon).trimmed() == QLatin1String("drop-alpha"))
      m_dropAlpha = IsTrue(pair.mid(colon + 1));
  }
}
