#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/block_codec.h"
#include "core/block_reader.h"
#include "core/iif_format.h"

namespace testing_images {

Picture MakePicture(int width, int height, const std::function<Colour(int x, int y)>& colour) {
  Picture p{width, height, {}};
  p.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.pixels.push_back(colour(x, y));
  return p;
}

Picture NoisePicture(int width, int height, std::uint32_t state) {
  return MakePicture(width, height, [&](int, int) {
    state = state * 1664525u + 1013904223u;
    return Colour{static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                  static_cast<std::uint8_t>(state >> 8)};
  });
}

std::vector<std::uint8_t> BitmapOf(const Picture& picture, const BitmapLayout& layout) {
  const int bpp = layout.bitsPerPixel / 8;
  const std::size_t stride = (static_cast<std::size_t>(picture.width) * bpp + 3) / 4 * 4;
  const std::size_t offset = 14 + static_cast<std::size_t>(layout.infoHeaderSize) + layout.colourTableBytes;
  std::vector<std::uint8_t> file(offset + stride * picture.height, 0);
  file[0] = 'B';
  file[1] = 'M';
  iif::StoreU32(&file[2], static_cast<std::uint32_t>(file.size()));
  iif::StoreU32(&file[10], static_cast<std::uint32_t>(offset));
  iif::StoreU32(&file[14], static_cast<std::uint32_t>(layout.infoHeaderSize));
  iif::StoreU32(&file[18], static_cast<std::uint32_t>(picture.width));
  iif::StoreU32(&file[22], static_cast<std::uint32_t>(layout.topDown ? -picture.height : picture.height));
  iif::StoreU16(&file[26], 1);
  iif::StoreU16(&file[28], static_cast<std::uint16_t>(layout.bitsPerPixel));
  if (layout.infoHeaderSize >= 108) {
    // Masks and colour space of the longer headers, as image editors write them.
    iif::StoreU32(&file[54], 0x00FF0000);
    iif::StoreU32(&file[58], 0x0000FF00);
    iif::StoreU32(&file[62], 0x000000FF);
    iif::StoreU32(&file[66], 0xFF000000);
    iif::StoreU32(&file[70], 0x73524742);  // "sRGB"
  }
  for (std::size_t i = 14 + layout.infoHeaderSize; i < offset; ++i) file[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  for (int y = 0; y < picture.height; ++y) {
    const int fileRow = layout.topDown ? y : picture.height - 1 - y;
    std::uint8_t* row = &file[offset + stride * fileRow];
    for (int x = 0; x < picture.width; ++x) {
      const Colour& c = picture.At(x, y);
      row[x * bpp + 0] = c.b;
      row[x * bpp + 1] = c.g;
      row[x * bpp + 2] = c.r;
      if (bpp == 4) row[x * bpp + 3] = layout.fourthByte;
    }
    // Fill bytes that are not zero, which a reader must not take as pixels.
    for (std::size_t i = static_cast<std::size_t>(picture.width) * bpp; i < stride; ++i) row[i] = 0xEE;
  }
  return file;
}

Picture PictureOf(const std::vector<std::uint8_t>& bitmap) {
  EXPECT_GE(bitmap.size(), 54u);
  if (bitmap.size() < 54) return {};
  const int width = iif::LoadI32(&bitmap[18]);
  const int height = iif::LoadI32(&bitmap[22]);
  const int bpp = iif::LoadU16(&bitmap[28]) / 8;
  const std::size_t stride = (static_cast<std::size_t>(width) * bpp + 3) / 4 * 4;
  EXPECT_EQ(bitmap.size(), 54 + stride * height);
  Picture p{width, height, {}};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = &bitmap[54 + stride * (height - 1 - y)];
    for (int x = 0; x < width; ++x) p.pixels.push_back({row[x * bpp + 2], row[x * bpp + 1], row[x * bpp]});
  }
  return p;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& bitmap) {
  CBlockCodec codec;
  std::vector<std::uint8_t> iif;
  EXPECT_TRUE(codec.CompressBytes(bitmap, iif)) << codec.LastError();
  return iif;
}

std::vector<std::uint8_t> Decompress(const std::vector<std::uint8_t>& iif) {
  CBlockCodec codec;
  std::vector<std::uint8_t> bitmap;
  EXPECT_TRUE(codec.DecompressBytes(iif, bitmap)) << codec.LastError();
  return bitmap;
}

std::int32_t HeaderWord(const std::vector<std::uint8_t>& iif, int index) {
  return iif::LoadI32(&iif.at(4 * static_cast<std::size_t>(index)));
}

std::vector<int> BlockModes(const std::vector<std::uint8_t>& iif) {
  std::vector<int> modes;
  const std::int64_t blocks = iif::BlocksAlong(HeaderWord(iif, 0)) * iif::BlocksAlong(HeaderWord(iif, 1));
  std::size_t pos = iif::kHeaderSize;
  for (std::int64_t i = 0; i < blocks; ++i) {
    iif::BlockLayout layout;
    const char* refusal = iif::MeasureBlock(iif.data() + pos, iif.size() - pos, layout);
    EXPECT_EQ(refusal, nullptr) << "block " << i;
    if (refusal) break;
    modes.push_back(layout.mode);
    pos += layout.size;
  }
  EXPECT_EQ(pos, iif.size()) << "the blocks do not fill the payload";
  return modes;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "iif-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_images
