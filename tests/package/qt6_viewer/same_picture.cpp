// same_picture A B: opens both images with QImageReader, by their contents
// and names as any Qt program does, and says whether they hold the same
// pixels. Exit 0 when they do, 1 when not, 2 when one cannot be read.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

static bool Read(const char* path, QImage& image) {
  QImageReader reader(QString::fromLocal8Bit(path));
  const QByteArray format = reader.format();  // what the plugins make of the file
  image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: %s\n", path, qPrintable(reader.errorString()));
    return false;
  }
  std::printf("%s: %s, %d x %d\n", path, format.constData(), image.width(), image.height());
  image = image.convertToFormat(QImage::Format_RGB888);
  return true;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: same_picture A B\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  QImage a, b;
  if (!Read(argv[1], a) || !Read(argv[2], b)) return 2;
  if (a != b) {
    std::fprintf(stderr, "%s and %s differ\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("same pixels\n");
  return 0;
}
