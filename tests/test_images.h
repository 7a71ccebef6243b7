// What the codec's tests share: the oracle's pictures and bitmap files, the
// codec's conversions with the test failed on a refusal, and files in
// temporary folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "oracle.h"

namespace testing_images {

using oracle::BitmapLayout;
using oracle::BitmapOf;
using oracle::Colour;
using oracle::Content;
using oracle::ContentPicture;
using oracle::MakePicture;
using oracle::NoisePicture;
using oracle::Picture;

// Reads the picture out of a bitmap the codec wrote, which must be the
// canonical file of its pixels (54-byte header, bottom-up, zero fill and
// fourth bytes).
Picture PictureOf(const std::vector<std::uint8_t>& bitmap);

// Compress, then decompress; fails the current test on refusal.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& bitmap);
std::vector<std::uint8_t> Decompress(const std::vector<std::uint8_t>& iif);

// The mode byte of every block of an IIF file, in file order, as the oracle
// reads them; fails the current test unless the blocks fill the payload,
// which fills the file.
std::vector<int> BlockModes(const std::vector<std::uint8_t>& iif);

// The 256 codes of a code area as the decoder reads them (VisitCodes): bytes,
// or 16-bit words when `words` is set.
std::vector<std::uint32_t> CodesOf(const std::uint8_t* area, int bits, bool words);

// The 16 bytes of an IIF header that says these four words.
std::vector<std::uint8_t> IifHeader(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                                    std::int32_t payloadSize);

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

// A pipe with a path in `dir` that the codec can write into as into a file:
// a FIFO there, or on Windows a named pipe (\\.\pipe\...) of its own
// (tests/posix/test_system.cpp, tests/win32/test_system.cpp).
class TestPipe {
 public:
  TestPipe(const TempDir& dir, const std::string& name);
  const std::string& path() const { return m_path; }
  // The bytes a reader of the pipe gets while `write` runs.
  std::vector<std::uint8_t> Read(const std::function<void()>& write);

 private:
  std::string m_path;
};

// Runs `body` in a child process whose address space is limited to what it
// uses at the start and `room` bytes more, and returns its result (0 to 255,
// 3 where the limit could not be set); -1 where this system has no such
// limit for a child, which the caller skips.
int RunWithLittleAddressSpace(std::size_t room, const std::function<int()>& body);

}  // namespace testing_images
