// An IIF file opened as a Qt program opens a picture, for the hostile table:
//   qt_entry PLUGIN_FOLDER FILE [unlimited]
// reads FILE with QImageReader, the build's plugin the only one it finds
// (PLUGIN_FOLDER holds imageformats/). "unlimited" lifts Qt 6's allocation
// limit. Prints "W x H, crc32 X" and exits 0, or Qt's error and exits 1; the
// plugin's reason is its warning on stderr.
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include "entry.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qt_entry PLUGIN_FOLDER FILE [unlimited]\n");
    return 2;
  }
  QCoreApplication::setLibraryPaths({QString::fromLocal8Bit(argv[1])});
  QCoreApplication application(argc, argv);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  if (argc > 3 && std::strcmp(argv[3], "unlimited") == 0) QImageReader::setAllocationLimit(0);
#endif
  QImageReader reader(QString::fromLocal8Bit(argv[2]));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::printf("QImageReader: %s\n", qPrintable(reader.errorString()));
    return 1;
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::uint32_t crc = 0;
  for (int y = 0; y < rgb.height(); ++y) crc = hostile_crc_pixels(crc, rgb.constScanLine(y), rgb.width(), 3);
  return hostile_print_picture(rgb.width(), rgb.height(), crc);
}
