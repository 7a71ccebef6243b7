// Images for the tests: pictures held as rows of R, G, B from the top down,
// written into bitmap files of several kinds and read back out of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_images {

struct Colour {
  std::uint8_t r, g, b;
  bool operator==(const Colour&) const = default;
};

// A picture in reading order: row 0 is the top row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;  // width * height, row by row from the top

  Colour& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const Colour& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const Picture&) const = default;
};

Picture MakePicture(int width, int height, const std::function<Colour(int x, int y)>& colour);
Picture NoisePicture(int width, int height, std::uint32_t state);

// How a picture is laid out in a bitmap file.
struct BitmapLayout {
  int bitsPerPixel = 24;     // 24 or 32
  bool topDown = false;      // negative height, rows from the top
  int infoHeaderSize = 40;   // 40, 108 or 124
  int colourTableBytes = 0;  // bytes between the headers and the pixels
  std::uint8_t fourthByte = 0;  // the fourth byte of each 32-bit pixel
};

std::vector<std::uint8_t> BitmapOf(const Picture& picture, const BitmapLayout& layout = {});

// Reads the picture out of a bitmap the codec wrote (54-byte header, bottom-up).
Picture PictureOf(const std::vector<std::uint8_t>& bitmap);

// Compress, then decompress; fails the current test on refusal.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& bitmap);
std::vector<std::uint8_t> Decompress(const std::vector<std::uint8_t>& iif);

// The mode byte of every block of an IIF file, in file order.
std::vector<int> BlockModes(const std::vector<std::uint8_t>& iif);

// Little-endian header words of an IIF file.
std::int32_t HeaderWord(const std::vector<std::uint8_t>& iif, int index);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh empty folder, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string m_path;
};

}  // namespace testing_images
