// The IIF image plugin as Qt's readers and writers meet it, built once per Qt
// (5 and 6) against that Qt's plugin in the build folder, the only plugin
// folder the test looks in.
#include <cstdint>
#include <span>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QImageWriter>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "oracle.h"
#include "vorlane/iif.hpp"

using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Encode(const oracle::Picture& picture, int bitsPerPixel = 24) {
  const int bytesPerPixel = bitsPerPixel / 8;
  Bytes pixels;
  for (const oracle::Colour& c : picture.pixels) {
    pixels.insert(pixels.end(), {c.r, c.g, c.b});
    if (bytesPerPixel == 4) pixels.push_back(0x5A);  // not stored; must not show
  }
  vorlane::Codec codec;
  Bytes file;
  const vorlane::PixelView view{pixels.data(), picture.width, picture.height, picture.width * bytesPerPixel,
                                bytesPerPixel == 4 ? vorlane::ChannelOrder::kRgbx : vorlane::ChannelOrder::kRgb};
  if (codec.Encode(view, file) != vorlane::Error::kNone) qFatal("encode: %s", codec.LastMessage().c_str());
  return file;
}

// The picture the codec decodes from `file`; an empty one when it refuses.
oracle::Picture Decode(const Bytes& file) {
  vorlane::Codec codec;
  Bytes pixels;
  vorlane::ImageInfo info;
  oracle::Picture picture;
  if (codec.Decode(file, vorlane::ChannelOrder::kRgb, pixels, info) != vorlane::Error::kNone) return picture;
  picture.width = info.width;
  picture.height = info.height;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) picture.pixels.push_back({pixels[i], pixels[i + 1], pixels[i + 2]});
  return picture;
}

// What the codec says about `file`: the reason it refuses to decode it.
QString CodecRefusal(const Bytes& file) {
  vorlane::Codec codec;
  Bytes pixels;
  vorlane::ImageInfo info;
  if (codec.Decode(file, vorlane::ChannelOrder::kRgb, pixels, info) == vorlane::Error::kNone) return {};
  return QString::fromStdString(codec.LastMessage());
}

oracle::Picture PictureOf(const QImage& image) {
  oracle::Picture picture;
  picture.width = image.width();
  picture.height = image.height();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      picture.pixels.push_back({static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                                static_cast<std::uint8_t>(qBlue(p))});
    }
  return picture;
}

QImage ImageOf(const oracle::Picture& picture) {
  QImage image(picture.width, picture.height, QImage::Format_RGB888);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const oracle::Colour& c = picture.At(x, y);
      image.setPixel(x, y, qRgb(c.r, c.g, c.b));
    }
  return image;
}

oracle::Picture Mixed(int width, int height, std::uint32_t state = 11) {
  return oracle::ContentPicture(oracle::Content::kMixed, width, height, state);
}

// One colour all over, 16 x 16 blocks of which are alike: a file for a large
// image can be put together from one block the codec wrote.
Bytes UniformFile(int width, int height) {
  const Bytes one = Encode(oracle::ContentPicture(oracle::Content::kOneColour, 16, 16, 5));
  const Bytes block(one.begin() + 16, one.end());
  const std::int64_t blocks = std::int64_t{(width + 15) / 16} * ((height + 15) / 16);
  Bytes file(16);
  oracle::Put32(file, 0, static_cast<std::uint32_t>(width));
  oracle::Put32(file, 4, static_cast<std::uint32_t>(height));
  oracle::Put32(file, 8, 24);
  oracle::Put32(file, 12, static_cast<std::uint32_t>(blocks * static_cast<std::int64_t>(block.size())));
  file.reserve(16 + blocks * block.size());
  for (std::int64_t i = 0; i < blocks; ++i) file.insert(file.end(), block.begin(), block.end());
  return file;
}

// `file`, of one-colour blocks (mode, count, R, G, B), with its first block
// made a range block, whose widths are then the colour's bytes, wider than
// the format allows. The header stays whole.
Bytes FirstBlockDamaged(Bytes file) {
  file[16] = oracle::kRange;
  return file;
}

bool WriteFile(const QString& path, const Bytes& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
}

Bytes ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return Bytes(data.begin(), data.end());
}

Bytes HeaderOnly(std::int32_t width, std::int32_t height, std::int32_t bits, std::int32_t payload) {
  Bytes file(16);
  oracle::Put32(file, 0, static_cast<std::uint32_t>(width));
  oracle::Put32(file, 4, static_cast<std::uint32_t>(height));
  oracle::Put32(file, 8, static_cast<std::uint32_t>(bits));
  oracle::Put32(file, 12, static_cast<std::uint32_t>(payload));
  return file;
}

}  // namespace

class QtPluginTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void formatIsListed();
  void readsExactPixels_data();
  void readsExactPixels();
  void sizeComesFromTheHeader_data();
  void sizeComesFromTheHeader();
  void refusesBadFilesWithTheReason_data();
  void refusesBadFilesWithTheReason();
  void refusesImagesOverTheAllocationLimit_data();
  void refusesImagesOverTheAllocationLimit();
  void contentDecidesWithoutASuffix_data();
  void contentDecidesWithoutASuffix();
  void writesWhatTheCodecReadsBack_data();
  void writesWhatTheCodecReadsBack();
  void transparencyIsDroppedOnlyWhenAsked_data();
  void transparencyIsDroppedOnlyWhenAsked();

 private:
  QString PathOf(const QString& name) const { return m_dir.filePath(name); }
  QTemporaryDir m_dir;
};

void QtPluginTest::initTestCase() {
  QVERIFY(m_dir.isValid());
  QCoreApplication::setLibraryPaths({QStringLiteral(IIF_PLUGIN_PATH)});
}

void QtPluginTest::formatIsListed() {
  QVERIFY(QImageReader::supportedImageFormats().contains("iif"));
  QVERIFY(QImageWriter::supportedImageFormats().contains("iif"));
  QVERIFY(QImageReader::supportedMimeTypes().contains("image/x-iif"));
  QVERIFY(QImageWriter::supportedMimeTypes().contains("image/x-iif"));
}

void QtPluginTest::readsExactPixels_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("bitsPerPixel");
  QTest::addColumn<QString>("name");  // the file's name, or empty to read it from memory
  QTest::newRow("one pixel") << 1 << 1 << 24 << "one.iif";
  QTest::newRow("blocks cut at both edges") << 37 << 21 << 24 << "cut.iif";
  QTest::newRow("several rows of blocks") << 64 << 80 << 24 << "rows.iif";
  QTest::newRow("32 bits per pixel") << 19 << 33 << 32 << "wide.iif";
  QTest::newRow("from memory, no name") << 30 << 17 << 24 << "";
}

void QtPluginTest::readsExactPixels() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, bitsPerPixel);
  QFETCH(QString, name);
  const oracle::Picture picture = Mixed(width, height, static_cast<std::uint32_t>(width * height));
  const Bytes file = Encode(picture, bitsPerPixel);

  QByteArray data(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&data);
  QImageReader reader;
  if (name.isEmpty()) {
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
  } else {
    QVERIFY(WriteFile(PathOf(name), file));
    reader.setFileName(PathOf(name));
  }
  QVERIFY(reader.canRead());
  QCOMPARE(reader.format(), QByteArray("iif"));
  QCOMPARE(reader.imageFormat(), QImage::Format_RGB888);
  const QImage image = reader.read();
  QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
  QCOMPARE(image.format(), QImage::Format_RGB888);
  QVERIFY(PictureOf(image) == picture);
}

void QtPluginTest::sizeComesFromTheHeader_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<bool>("decodes");
  const Bytes whole = Encode(oracle::ContentPicture(oracle::Content::kOneColour, 40, 20, 3));
  QTest::newRow("whole file") << QByteArray(reinterpret_cast<const char*>(whole.data()), qsizetype(whole.size()))
                              << QSize(40, 20) << true;
  const Bytes damaged = FirstBlockDamaged(whole);
  QTest::newRow("first block damaged")
      << QByteArray(reinterpret_cast<const char*>(damaged.data()), qsizetype(damaged.size())) << QSize(40, 20)
      << false;
}

// The size is the header's, also when no block could be decoded; reading
// the size consumes nothing, so the image can still be read after it.
void QtPluginTest::sizeComesFromTheHeader() {
  QFETCH(QByteArray, file);
  QFETCH(QSize, size);
  QFETCH(bool, decodes);
  const QString path = PathOf(QStringLiteral("size.iif"));
  QVERIFY(WriteFile(path, Bytes(file.begin(), file.end())));
  QImageReader reader(path);
  QVERIFY(reader.supportsOption(QImageIOHandler::Size));
  QCOMPARE(reader.size(), size);
  if (!decodes)
    QTest::ignoreMessage(QtWarningMsg, qPrintable(path + QStringLiteral(": ") +
                                                  CodecRefusal(Bytes(file.begin(), file.end()))));
  const QImage image = reader.read();
  QCOMPARE(!image.isNull(), decodes);
  if (decodes) QCOMPARE(image.size(), size);
}

void QtPluginTest::refusesBadFilesWithTheReason_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<bool>("plausible");  // whether the header passes, so that only the blocks are wrong
  auto row = [](const char* name, const Bytes& bytes, bool plausible) {
    QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
                        << plausible;
  };
  const Bytes good = Encode(Mixed(33, 18));
  row("empty", {}, false);
  row("inside the header", Bytes(good.begin(), good.begin() + 9), false);
  row("payload cut short", Bytes(good.begin(), good.end() - 1), false);
  row("negative width", HeaderOnly(-3, 4, 24, 0), false);
  row("16 bits per pixel", HeaderOnly(4, 4, 16, 0), false);
  row("negative payload size", HeaderOnly(4, 4, 24, -1), false);
  row("more blocks than payload bytes", HeaderOnly(64, 64, 24, 0), false);
  row("first block damaged",
      FirstBlockDamaged(Encode(oracle::ContentPicture(oracle::Content::kOneColour, 40, 20, 3))), true);
}

// A file named .iif goes to the plugin by its name. One whose header is
// wrong is no IIF file to the plugin, and Qt says the format is not
// supported; one whose blocks are wrong fails to read, and the codec's reason
// is logged with the file's name.
void QtPluginTest::refusesBadFilesWithTheReason() {
  QFETCH(QByteArray, file);
  QFETCH(bool, plausible);
  const Bytes bytes(file.begin(), file.end());
  const QString path = PathOf(QStringLiteral("bad.iif"));
  QVERIFY(WriteFile(path, bytes));
  const QString reason = CodecRefusal(bytes);
  QVERIFY(!reason.isEmpty());
  if (plausible) QTest::ignoreMessage(QtWarningMsg, qPrintable(path + QStringLiteral(": ") + reason));
  QImageReader reader(path);
  QCOMPARE(reader.canRead(), plausible);
  QImage image;
  QVERIFY(!reader.read(&image));
  QVERIFY(image.isNull());
  QCOMPARE(reader.error(), plausible ? QImageReader::InvalidDataError : QImageReader::UnsupportedFormatError);
  QVERIFY(!reader.errorString().isEmpty());
}

void QtPluginTest::refusesImagesOverTheAllocationLimit_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("limitMb");  // Qt 6's allocation limit, 0 to keep Qt's own
  QTest::addColumn<bool>("read");
  // 9472 x 9472 x 3 bytes pass both Qt 6's default limit and Qt 5's fixed 256 MiB.
  QTest::newRow("over the default limit") << 9472 << 9472 << 0 << false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QTest::newRow("1.5 MB over a 1 MB limit") << 1024 << 512 << 1 << false;
  QTest::newRow("0.75 MB under a 1 MB limit") << 512 << 512 << 1 << true;
#endif
}

// The header's size is judged before the image is allocated; the file of
// the largest image here takes 1.8 MB.
void QtPluginTest::refusesImagesOverTheAllocationLimit() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, limitMb);
  QFETCH(bool, read);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const int saved = QImageReader::allocationLimit();
  if (limitMb > 0) QImageReader::setAllocationLimit(limitMb);
  auto restore = qScopeGuard([saved] { QImageReader::setAllocationLimit(saved); });
#else
  Q_UNUSED(limitMb);
#endif
  const QString path = PathOf(QStringLiteral("large.iif"));
  QVERIFY(WriteFile(path, UniformFile(width, height)));
  QImageReader reader(path);
  QCOMPARE(reader.size(), QSize(width, height));
  if (!read) {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^%1: .* exceeds the allocation limit")
                                                              .arg(QRegularExpression::escape(path))));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt's own word on it, from QImageIOHandler::allocateImage.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QImageIOHandler: Rejecting image as it exceeds")));
#endif
  }
  const QImage image = reader.read();
  QCOMPARE(!image.isNull(), read);
  if (read) QCOMPARE(image.size(), QSize(width, height));
}

void QtPluginTest::contentDecidesWithoutASuffix_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("format");  // the format Qt finds from the content
  QTest::addColumn<bool>("iif");           // whether the plugin claims the content
  QTest::newRow("PNG") << "picture.png" << QByteArray("png") << false;
  QTest::newRow("BMP") << "picture.bmp" << QByteArray("bmp") << false;
  QTest::newRow("IIF without a suffix") << "picture" << QByteArray("iif") << true;
  QTest::newRow("IIF with another suffix") << "picture.dat" << QByteArray("iif") << true;
}

// IIF has no magic number: the plugin claims data by the plausibility of
// its header, and files of other formats are left to their readers.
void QtPluginTest::contentDecidesWithoutASuffix() {
  QFETCH(QString, name);
  QFETCH(QByteArray, format);
  QFETCH(bool, iif);
  const oracle::Picture picture = Mixed(21, 13);
  const QString path = PathOf(name);
  if (iif)
    QVERIFY(WriteFile(path, Encode(picture)));
  else
    QVERIFY(ImageOf(picture).save(path, format.constData()));

  QPluginLoader loader(QStringLiteral(IIF_PLUGIN_FILE));
  auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
  QVERIFY2(plugin, qPrintable(loader.errorString()));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(bool(plugin->capabilities(&file, QByteArray()) & QImageIOPlugin::CanRead), iif);
  QCOMPARE(file.pos(), qint64(0));  // looked at, not consumed

  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  QCOMPARE(reader.format(), format);
  const QImage image = reader.read();
  QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
  QVERIFY(PictureOf(image) == picture);
}

void QtPluginTest::writesWhatTheCodecReadsBack_data() {
  QTest::addColumn<QImage>("image");
  QTest::addColumn<QString>("name");
  const QImage rgb = ImageOf(Mixed(35, 19));
  QTest::newRow("RGB888") << rgb << "rgb888.iif";
  QTest::newRow("RGB32") << rgb.convertToFormat(QImage::Format_RGB32) << "rgb32.iif";
  QTest::newRow("ARGB32, opaque") << rgb.convertToFormat(QImage::Format_ARGB32) << "argb32.iif";
  QTest::newRow("ARGB32 premultiplied, opaque")
      << rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied) << "argb32pm.iif";
  QTest::newRow("BGR888") << rgb.convertToFormat(QImage::Format_BGR888) << "bgr888.iif";
  QTest::newRow("grey") << rgb.convertToFormat(QImage::Format_Grayscale8) << "grey.iif";
  QTest::newRow("palette") << rgb.convertToFormat(QImage::Format_Indexed8) << "palette.iif";
  QTest::newRow("one pixel") << rgb.copy(3, 4, 1, 1) << "one.iif";
  QTest::newRow("named by its suffix only") << rgb << "";
}

// The file holds the image's colours as 24-bit RGB: what Qt gives for the
// image in Format_RGB888.
void QtPluginTest::writesWhatTheCodecReadsBack() {
  QFETCH(QImage, image);
  QFETCH(QString, name);
  const QString path = PathOf(name.isEmpty() ? QStringLiteral("by-suffix.iif") : name);
  QImageWriter writer(path, name.isEmpty() ? QByteArray() : QByteArray("iif"));
  QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
  const Bytes file = ReadFile(path);
  vorlane::ImageInfo info;
  QCOMPARE(vorlane::ReadInfo(file, info), vorlane::Error::kNone);
  QCOMPARE(info.bitsPerPixel, 24);
  QVERIFY(Decode(file) == PictureOf(image.convertToFormat(QImage::Format_RGB888)));
}

void QtPluginTest::transparencyIsDroppedOnlyWhenAsked_data() {
  QTest::addColumn<QImage::Format>("format");
  QTest::addColumn<QString>("dropAlpha");  // the writer's text "drop-alpha", empty for none
  QTest::addColumn<bool>("written");
  for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGBA8888_Premultiplied}) {
    const QByteArray kind = format == QImage::Format_ARGB32 ? "ARGB32" : "RGBA8888 premultiplied";
    QTest::newRow(kind + ", not told") << format << "" << false;
    QTest::newRow(kind + ", told no") << format << "0" << false;
    QTest::newRow(kind + ", told yes") << format << "1" << true;
    QTest::newRow(kind + ", told true") << format << "true" << true;
  }
}

// An image with one pixel not fully opaque is refused, and nothing is
// written, unless the writer was told to drop the alpha channel; then the
// pixels' own colours are kept, not their colours over black.
void QtPluginTest::transparencyIsDroppedOnlyWhenAsked() {
  QFETCH(QImage::Format, format);
  QFETCH(QString, dropAlpha);
  QFETCH(bool, written);
  const oracle::Picture picture = Mixed(20, 18);
  QImage image(picture.width, picture.height, QImage::Format_ARGB32);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const oracle::Colour& c = picture.At(x, y);
      // Opaque but for one pixel; premultiplied formats keep its colour
      // only to the precision its alpha allows, so it is white there.
      const bool translucent = x == 7 && y == 5;
      image.setPixel(x, y, translucent ? qRgba(255, 255, 255, 128) : qRgba(c.r, c.g, c.b, 255));
    }
  image = image.convertToFormat(format);
  oracle::Picture expected = picture;
  expected.At(7, 5) = {255, 255, 255};

  const QString path = PathOf(QStringLiteral("alpha.iif"));
  QImageWriter writer(path, "iif");
  if (!dropAlpha.isEmpty()) writer.setText(QStringLiteral("drop-alpha"), dropAlpha);
  if (!written) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has transparency")));
  QCOMPARE(writer.write(image), written);
  const Bytes file = ReadFile(path);
  if (written)
    QVERIFY(Decode(file) == expected);
  else
    QCOMPARE(file.size(), std::size_t{0});
}

// Images are read and written without a window system, so the test is a
// console program; Qt 5's offscreen platform also keeps some of its objects
// past the end, which the leak checker of sanitizer builds would report.
QTEST_GUILESS_MAIN(QtPluginTest)
#include "qt_plugin_test.moc"
