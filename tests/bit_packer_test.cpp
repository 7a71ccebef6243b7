#include "core/bit_packer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using iif::BytePacker;
using iif::ByteCodeReader;
using iif::WordPacker;
using iif::WordCodeReader;

TEST(BitPacker, ThreeBitCodesFillBytesFromTheTop) {
  // 101 011 110 001: the first byte takes two codes and the leading bits of the third.
  std::uint8_t area[2] = {};
  BytePacker packer(area);
  for (std::uint32_t code : {5u, 3u, 6u, 1u}) packer.Put(code, 3);
  EXPECT_EQ(area[0], 0xAF);
  EXPECT_EQ(packer.PendingBits(), 4);  // 0001 waits for the rest of byte 1
  packer.Put(0, 4);
  EXPECT_EQ(area[1], 0x10);
}

TEST(BitPacker, TwelveBitCodesFillWordsStoredLowByteFirst) {
  std::uint8_t area[6] = {};
  WordPacker packer(area);
  for (std::uint32_t code : {0xABCu, 0x123u, 0x456u, 0x789u}) packer.Put(code, 12);
  EXPECT_EQ(packer.PendingBits(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(area, area + 6),
            (std::vector<std::uint8_t>{0xC1, 0xAB, 0x45, 0x23, 0x89, 0x67}));
}

TEST(BitPacker, FullWidthCodesAreWholeUnits) {
  std::uint8_t bytes[3] = {};
  BytePacker bytePacker(bytes);
  for (std::uint32_t code : {0x12u, 0xFEu, 0x00u}) bytePacker.Put(code, 8);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0x12, 0xFE, 0x00}));

  std::uint8_t words[4] = {};
  WordPacker wordPacker(words);
  wordPacker.Put(0xBEEF, 16);
  wordPacker.Put(0x0102, 16);
  EXPECT_EQ(std::vector<std::uint8_t>(words, words + 4), (std::vector<std::uint8_t>{0xEF, 0xBE, 0x02, 0x01}));
}

TEST(BitPacker, ReaderGivesBackEveryCodeOfEveryWidth) {
  std::mt19937 random(7);
  for (int bits = 1; bits <= 16; ++bits) {
    SCOPED_TRACE("width " + std::to_string(bits));
    std::vector<std::uint32_t> codes(256);
    for (auto& c : codes) c = random() & ((1u << bits) - 1);
    // The reader is handed exactly the area, so a read past it would show
    // under the address sanitizer.
    std::vector<std::uint8_t> bytes(32 * bits), words(32 * bits);
    BytePacker bytePacker(bytes.data());
    WordPacker wordPacker(words.data());
    for (auto c : codes) {
      if (bits <= 8) bytePacker.Put(c, bits);
      wordPacker.Put(c, bits);
    }
    EXPECT_EQ(wordPacker.PendingBits(), 0);
    EXPECT_EQ(wordPacker.End(), words.data() + words.size());
    std::vector<std::uint8_t> exactWords(words);
    WordCodeReader wordReader(exactWords.data());
    for (auto c : codes) ASSERT_EQ(wordReader.Get(bits), c);
    if (bits <= 8) {
      EXPECT_EQ(bytePacker.End(), bytes.data() + bytes.size());
      ByteCodeReader byteReader(bytes.data());
      for (auto c : codes) ASSERT_EQ(byteReader.Get(bits), c);
    }
  }
}

TEST(BitPacker, ReaderTakesTheBitStringMostSignificantBitFirst) {
  // Byte units: bit 0 of the string is bit 7 of byte 0.
  const std::uint8_t bytes[] = {0xAF, 0x10};
  ByteCodeReader byteReader(bytes);
  EXPECT_EQ(byteReader.Get(3), 5u);
  EXPECT_EQ(byteReader.Get(3), 3u);
  EXPECT_EQ(byteReader.Get(3), 6u);
  EXPECT_EQ(byteReader.Get(3), 1u);
  // Word units: bit 0 of the string is bit 7 of byte 1.
  const std::uint8_t words[] = {0xC1, 0xAB, 0x45, 0x23};
  WordCodeReader wordReader(words);
  EXPECT_EQ(wordReader.Get(12), 0xABCu);
  EXPECT_EQ(wordReader.Get(12), 0x123u);
}

}  // namespace
