/*
 * Takes test data from bitmap bytes to IIF bytes and back through the codec, and has the oracle's
 * own readers judge both kinds of file, so that the codec is not checked against itself. Failed
 * checks here are recorded with EXPECT and do not stop the test: the helper still returns what it
 * has, and the caller goes on with it. The rest builds and reads single header words, and keeps
 * files in a folder that lasts as long as its TempDir object.
 */
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "core/code_area.h"
#include "files/block_codec.h"

namespace testing_images {

Picture PictureOf(const std::vector<std::uint8_t>& bitmap) {
  const oracle::BitmapReading reading = oracle::ReadBitmap(bitmap);
  EXPECT_EQ(reading.refusal, "");
  // Compares whole files, so a byte that differs from the canonical one fails even where all
  // pixels agree.
  EXPECT_EQ(bitmap, oracle::CanonicalBitmap(reading.picture, reading.bitsPerPixel))
      << "not the canonical file of its pixels";
  return reading.picture;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& bitmap) {
  CBlockCodec codec;
  std::vector<std::uint8_t> iif;
  EXPECT_TRUE(codec.CompressBytes(bitmap, iif)) << codec.LastMessage();
  return iif;
}

std::vector<std::uint8_t> Decompress(const std::vector<std::uint8_t>& iif) {
  CBlockCodec codec;
  std::vector<std::uint8_t> bitmap;
  EXPECT_TRUE(codec.DecompressBytes(iif, bitmap)) << codec.LastMessage();
  return bitmap;
}

std::vector<std::uint32_t> CodesOf(const std::uint8_t* area, int bits, bool words) {
  // No code of 16 bits or fewer can equal this filler, so an entry that was never visited stands
  // out.
  std::vector<std::uint32_t> codes(256, 0xFFFFFFFF);
  const auto keep = [&](int s, std::uint32_t code) { codes[static_cast<std::size_t>(s)] = code; };
  // VisitCodes takes the width as a template argument, so the run-time `bits` must first become a
  // constant, which the lambda receives as its parameter.
  if (words)
    iif::WithCodeWidth<16>(bits, [&](auto width) { iif::VisitCodes<width, true>(area, keep); });
  else
    iif::WithCodeWidth<8>(bits, [&](auto width) { iif::VisitCodes<width, false>(area, keep); });
  return codes;
}

std::vector<std::uint8_t> IifHeader(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                                    std::int32_t payloadSize) {
  std::vector<std::uint8_t> header(16);
  const std::int32_t words[4] = {width, height, bitsPerPixel, payloadSize};
  // The words land at bytes 0, 4, 8 and 12. The cast keeps the bit pattern, so a negative value
  // such as -1 can be stored to make a bad header.
  for (int i = 0; i < 4; ++i)
    oracle::Put32(header, 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(words[i]));
  return header;
}

std::int32_t HeaderWord(const std::vector<std::uint8_t>& iif, int index) {
  return static_cast<std::int32_t>(oracle::Get32(iif, 4 * static_cast<std::size_t>(index)));
}

std::vector<int> BlockModes(const std::vector<std::uint8_t>& iif) {
  const oracle::IifReading reading = oracle::ReadIif(iif, false);
  EXPECT_EQ(reading.refusal, "");
  EXPECT_EQ(reading.payloadUsed, static_cast<std::size_t>(reading.payloadSize)) << "the blocks do not fill the payload";
  // With 40 bytes of blocks the file must have 56; one stray byte at the end fails here, though
  // the check above passes.
  EXPECT_EQ(16 + reading.payloadUsed, iif.size()) << "the payload does not fill the file";
  std::vector<int> modes;
  for (const oracle::IifBlock& block : reading.blocks) modes.push_back(block.mode);
  return modes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

TempDir::TempDir() {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "iif-test-%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    const std::filesystem::path path = base / name;
    std::error_code ec;
    // False also when the name is already taken, so an existing folder is never adopted; the next
    // attempt draws a new name.
    if (std::filesystem::create_directory(path, ec)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
      m_path = path.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder, and without them its entries could not be
  // removed. Errors go to `ec`, as an exception leaving a destructor would end the program.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
    const std::u8string name = entry.path().filename().u8string();  // UTF-8 on every system
    names.emplace_back(name.begin(), name.end());
  }
  // The directory iterator promises no order, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_images
