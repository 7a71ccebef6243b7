// Inputs mapped rather than read: the bytes are the file's, a file that grows
// or reports no size is still read whole, and one cut short while mapped
// reads as zeros where it lost bytes and is marked changed (which fails a
// conversion of it) instead of stopping the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/input_file.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

TEST(InputFile, RegularFilesAndOthersReadWhole) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300001}}) {
    SCOPED_TRACE(size);
    const Bytes bytes = Pattern(size);
    WriteFileBytes(dir / "f", bytes);
    iif::InputFile input;
    std::string error;
    ASSERT_TRUE(iif::ReadInputFile(dir / "f", input, error)) << error;
    EXPECT_EQ(Bytes(input.bytes.begin(), input.bytes.end()), bytes);
    EXPECT_FALSE(input.bytes.Changed());
    // Moved, the bytes go with it.
    iif::InputFile moved = std::move(input);
    EXPECT_EQ(Bytes(moved.bytes.begin(), moved.bytes.end()), bytes);
  }
  // /proc files say they hold 0 bytes and are read to their end all the same.
  iif::InputFile input;
  std::string error;
  ASSERT_TRUE(iif::ReadInputFile("/proc/self/status", input, error)) << error;
  EXPECT_NE(std::string(input.bytes.begin(), input.bytes.end()).find("Umask:"), std::string::npos);
}

TEST(InputFile, AFileCutShortWhileMappedReadsAsZerosAndIsMarkedChanged) {
  TempDir dir;
  const Bytes bytes = Pattern(5 * 4096 + 100);
  WriteFileBytes(dir / "f", bytes);
  iif::InputFile input;
  std::string error;
  ASSERT_TRUE(iif::ReadInputFile(dir / "f", input, error)) << error;
  ASSERT_EQ(truncate((dir / "f").c_str(), 4096 + 10), 0);
  std::size_t lost = 0;
  for (std::size_t i = 0; i < input.bytes.size(); ++i)
    if (input.bytes[i] != bytes[i]) {
      EXPECT_EQ(input.bytes[i], 0) << i;
      ++lost;
    }
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(input.bytes[0], bytes[0]);
  EXPECT_TRUE(input.bytes.Changed());
  // Another mapping is not affected.
  WriteFileBytes(dir / "g", bytes);
  iif::InputFile other;
  ASSERT_TRUE(iif::ReadInputFile(dir / "g", other, error)) << error;
  EXPECT_FALSE(other.bytes.Changed());
  EXPECT_EQ(Bytes(other.bytes.begin(), other.bytes.end()), bytes);
}

}  // namespace
