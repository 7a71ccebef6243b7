// IifHandler: reads an IIF file into a 24-bit QImage and writes a QImage as
// an IIF file, for Qt 6 and Qt 5 alike.
//
// Reading gives QImage::Format_RGB888 with the file's pixels exactly. The
// size is known from the header alone (QImageReader::size()). An image is
// refused before any memory is taken for it when it exceeds the allocation
// limit: QImageReader::allocationLimit() on Qt 6, kQt5AllocationLimit bytes on
// Qt 5, which has no such setting.
//
// Writing takes any QImage and stores its red, green and blue as 24-bit RGB.
// IIF cannot keep transparency: an image with a pixel that is not fully
// opaque is refused, unless the writer was told to drop the alpha channel
// with QImageWriter::setText("drop-alpha", "1").
//
// Qt's reader and writer report a handler's failure in general words
// ("Unable to read image data"); the handler's particular reason goes to the
// warning log under the category "vorlane.iif", e.g.
// "photo.iif: invalid IIF file: block 3 (at payload byte 17): ...".
#pragma once

#include <QImageIOHandler>
#include <QString>
#include <QtGlobal>

namespace vorlane {
struct ImageInfo;
}

class IifHandler : public QImageIOHandler {
 public:
  // Qt 5's limit on the bytes of a decoded image.
  static constexpr qint64 kQt5AllocationLimit = qint64(256) << 20;

  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  int imageCount() const override { return 1; }

  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  // Description carries the writer's texts, "key: value" pairs; "drop-alpha"
  // with 1, true, yes or on lets write() drop an alpha channel.
  void setOption(ImageOption option, const QVariant& value) override;

  // Whether the data ahead in `device`, left unconsumed, is a whole IIF file
  // by its header: sizes not negative, 24 or 32 bits per pixel, a payload
  // that the data holds and that has room for the blocks.
  static bool CanRead(QIODevice* device);

 private:
  // Reads and checks the header of the data ahead without consuming it;
  // on a refusal, `why` says what is wrong.
  static bool PeekInfo(QIODevice* device, vorlane::ImageInfo& info, QString* why);
  // read() and write() without their guard: what they throw (a failed
  // allocation) is a refusal there, never an exception into Qt.
  bool ReadImage(QImage* image);
  bool WriteImage(const QImage& image);
  void Warn(const QString& message) const;

  bool m_dropAlpha = false;
};
