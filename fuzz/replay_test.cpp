// Replays every committed fuzz input through the fuzzers' own checks, and
// checks that the starting corpus still covers what it was made to cover. The
// fuzzers' yardstick, the oracle, is pinned to its known answers in
// tests/oracle/oracle_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "oracle.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// No input here describes an image of more than a few KB, so no allocation
// should come near this. A reader that trusts a hostile header to size its
// buffers fails the replay with std::bad_alloc instead of quietly taking
// gigabytes, as the fuzzers' memory limit would make it fail there.
constexpr std::size_t kAllocationLimit = std::size_t{256} << 20;

// The replacements pair malloc with free; gcc cannot see that they match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// malloc(0) may return null, which operator new must not do, so an empty request asks for one
// byte. A request of exactly 256 MiB still passes. The replacement is global, so the limit also
// covers what the standard containers allocate through it.
void* operator new(std::size_t size) {
  if (size > kAllocationLimit) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the form above, so array allocations meet the same limit.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

const fs::path kFuzzDir = IIF_FUZZ_DIR;

// A file that cannot be opened gives an empty vector, not an error. Binary mode keeps platforms
// that translate line ends from altering the bytes.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of corpus/<target> or regressions/<target>, sorted; none if the
// folder does not exist.
std::vector<fs::path> FilesOf(const std::string& kind, const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = kFuzzDir / kind / target;
  // A target without a regressions folder is normal and simply adds no files; a missing corpus
  // folder is caught by the file count in the Replay test.
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  // directory_iterator has no specified order; sorting makes the replay run the same way
  // everywhere.
  std::sort(files.begin(), files.end());
  return files;
}

// Little-endian; the caller must make sure that at + 4 bytes exist.
std::uint32_t U32(const Bytes& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// The name serves both as the folder under corpus and regressions and as the suffix of the test's
// name, so it may hold only letters, digits and underscores. `check` returns an empty string when
// the input passes, otherwise a text that the failure shows.
struct Target {
  const char* name;
  std::string (*check)(std::span<const std::uint8_t>);
};

// gtest finds this by argument lookup and prints the target's name; without it a failing parameter
// would appear as a dump of its bytes.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EveryCommittedInputPassesTheFuzzerChecks) {
  const Target target = GetParam();
  const auto corpus = FilesOf("corpus", target.name);
  const auto regressions = FilesOf("regressions", target.name);
  // A starting corpus that went missing would make this test pass vacuously.
  EXPECT_GE(corpus.size(), 10u) << "corpus/" << target.name << " has lost its files";
  for (const auto* files : {&corpus, &regressions})
    for (const fs::path& path : *files) {
      // The checks here do not stop the test, so one bad file does not hide the results of those
      // after it.
      const Bytes data = ReadFile(path);
      try {
        EXPECT_EQ(target.check(data), "") << path;
      } catch (const std::bad_alloc&) {
        // Caught per file so that the failure names the input and the loop goes on with the next
        // one.
        ADD_FAILURE() << path << ": an allocation of more than " << (kAllocationLimit >> 20) << " MiB";
      }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTargets, Replay,
                         ::testing::Values(Target{"bitmap", iif_fuzz::CheckBitmapInput},
                                           Target{"iif", iif_fuzz::CheckIifInput},
                                           Target{"png", iif_fuzz::CheckPngInput},
                                           Target{"round_trip", iif_fuzz::CheckRoundTrip}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartingCorpus, FilesStaySmall) {
  // The limit applies to the starting corpus alone; regression inputs may be larger. Exactly 4096
  // bytes is allowed.
  for (const char* target : {"bitmap", "iif", "png", "round_trip"})
    for (const fs::path& path : FilesOf("corpus", target)) EXPECT_LE(fs::file_size(path), 4096u) << path;
}

TEST(StartingCorpus, IifFilesCoverEveryBlockModeAndEdgeSize) {
  // Labels collected from the files are compared with the wanted list at the end, so both
  // spellings must match exactly. One file can supply several labels, and a refused file supplies
  // none.
  std::set<std::string> seen;
  int refused = 0;
  for (const fs::path& path : FilesOf("corpus", "iif")) {
    const oracle::IifReading image = oracle::ReadIif(ReadFile(path), false);
    if (!image.refusal.empty()) {
      ++refused;
      continue;
    }
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    seen.insert(size);
    if (image.width == 5) seen.insert("width 5");
    if (image.width == 0 || image.height == 0) seen.insert("no pixels");
    if (image.bitsPerPixel == 32) seen.insert("32 bits");
    if (image.blocks.size() > 1) seen.insert("several blocks");
    for (const auto& b : image.blocks) {
      if (b.mode == 0 && b.entries == 256) seen.insert("raw");
      // The entry count decides between raw and palette, not the mode byte. PlainWriteIif writes
      // raw only behind mode 0 and palettes only behind mode 1, so this case and the next cannot
      // come from it.
      if (b.mode == 1 && b.entries == 256) seen.insert("raw behind mode 1");
      if (b.mode == 0 && b.entries < 256) seen.insert("palette behind mode 0");
      if (b.mode == 1 && b.entries == 1) seen.insert("palette of 1");
      if (b.mode == 1 && b.entries >= 2 && b.entries <= 8) seen.insert("palette of a few");
      // 129 is the smallest count that needs 8-bit codes; 256 is left out because it means raw
      // pixels.
      if (b.mode == 1 && b.entries >= 129 && b.entries < 256) seen.insert("palette of 129 or more");
      if (b.mode == 2 && b.codeBits == 16) seen.insert("slices, 16-bit codes");
      if (b.mode == 2 && b.codeBits % 8 != 0) seen.insert("slices, codes across words");
      if (b.mode == 3 && std::max({b.rangeBits[0], b.rangeBits[1], b.rangeBits[2]}) == 8)
        seen.insert("range, width 8");
      // PlainWriteIif gives each channel at least 1 bit, so this case needs a file from elsewhere.
      if (b.mode == 3 && std::min({b.rangeBits[0], b.rangeBits[1], b.rangeBits[2]}) == 0)
        seen.insert("range, width 0");
      if (b.mode > 3) seen.insert("undefined mode byte");
    }
  }
  for (const char* want :
       {"1x1", "17x17", "20x20", "width 5", "no pixels", "32 bits", "several blocks", "raw",
        "raw behind mode 1", "palette behind mode 0", "palette of 1", "palette of a few",
        "palette of 129 or more", "slices, 16-bit codes", "slices, codes across words", "range, width 8",
        "range, width 0", "undefined mode byte"})
    EXPECT_TRUE(seen.count(want)) << "no IIF file of the corpus has " << want;
  EXPECT_GE(refused, 5) << "the corpus should hold files the reader refuses";
}

TEST(StartingCorpus, BitmapsCoverTheReaderVariants) {
  std::set<std::string> seen;
  for (const fs::path& path : FilesOf("corpus", "bitmap")) {
    const Bytes b = ReadFile(path);
    // The fixed offsets below reach byte 33, which 54 bytes (a 14-byte file header and a 40-byte
    // info header) cover. Only header fields are looked at, so a file counts here whether or not a
    // reader accepts it.
    if (b.size() < 54) continue;
    const std::uint32_t infoSize = U32(b, 14);
    const int bits = b[28] | b[29] << 8;
    const auto height = static_cast<std::int32_t>(U32(b, 22));
    seen.insert(std::to_string(bits) + " bits");
    seen.insert("info header " + std::to_string(infoSize));
    if (height < 0) seen.insert("top-down");
    if (U32(b, 30) == 3) seen.insert("bit fields");
    // A 40-byte info header with bit fields is followed by three 4-byte masks, so pixels at 14 +
    // 40 + 12 = 66 leave no gap. The longer headers hold the masks inside, so nothing is added for
    // them.
    if (U32(b, 10) > 14 + infoSize + (U32(b, 30) == 3 && infoSize == 40 ? 12 : 0))
      seen.insert("gap before pixels");
  }
  for (const char* want : {"24 bits", "32 bits", "8 bits", "info header 40", "info header 108",
                           "info header 124", "top-down", "bit fields", "gap before pixels"})
    EXPECT_TRUE(seen.count(want)) << "no bitmap of the corpus has " << want;
}

// The kinds converted to 24 bits, read, and the kinds refused beside them.
TEST(StartingCorpus, BitmapsCoverTheConvertedKinds) {
  std::set<std::string> seen;
  for (const fs::path& path : FilesOf("corpus", "bitmap")) {
    const Bytes b = ReadFile(path);
    if (b.size() < 30) continue;
    const std::uint32_t infoSize = U32(b, 14);
    const bool core = infoSize == 12;
    // The 12-byte core header has 16-bit width and height, which puts the bit count at offset 24
    // instead of 28. It has no compression field, so compression counts as 0 for it, as it does
    // for files too short to hold one.
    const int bits = core ? b[24] | b[25] << 8 : b[28] | b[29] << 8;
    const std::uint32_t compression = core || b.size() < 34 ? 0 : U32(b, 30);
    static const char* const kCompression[] = {"", ", RLE8", ", RLE4", ", bit fields", ", JPEG", ", PNG", ", bit fields"};
    // The 64-byte OS/2 header gives compression 3 and 4 meanings of its own, so they must not be
    // looked up in kCompression, where they are bit fields and JPEG.
    const bool os2 = infoSize == 64 && (compression == 3 || compression == 4);
    std::string kind = std::string(core ? "core header, " : "") + std::to_string(bits) + " bits" +
                       (os2 ? (compression == 3 ? ", OS/2 Huffman" : ", OS/2 RLE24")
                            : compression < 7 ? kCompression[compression] : ", other");
    // The oracle's verdict is part of the label. Some kinds, such as plain 4 bits, are wanted both
    // as read and as refused, so one accepted file does not cover them.
    seen.insert((oracle::ReadBitmap(b).refusal.empty() ? "read: " : "refused: ") + kind);
  }
  for (const char* want :
       {"read: 1 bits", "read: 2 bits", "read: 4 bits", "read: 8 bits", "read: 16 bits", "read: 16 bits, bit fields",
        "read: 24 bits, bit fields", "read: 32 bits, bit fields", "read: 8 bits, RLE8", "read: 4 bits, RLE4",
        "read: core header, 1 bits", "read: core header, 8 bits", "read: core header, 24 bits",
        "refused: 1 bits, OS/2 Huffman", "refused: 24 bits, OS/2 RLE24", "refused: 0 bits, JPEG",
        "refused: 0 bits, PNG", "refused: 4 bits", "refused: 8 bits, RLE8", "refused: 4 bits, RLE4",
        "refused: 32 bits, bit fields", "refused: 16 bits, bit fields"})
    EXPECT_TRUE(seen.count(want)) << "no bitmap of the corpus is " << want;
}

TEST(RoundTripInput, DescribesTheBitmapItsBytesSay) {
  // 32 bits, top-down, 20 x 7, 5 bytes of filler, pixels from the bytes.
  const Bytes bmp = iif_fuzz::RoundTripBitmap(Bytes{0x03, 70, 7, 5, 1, 2, 3, 4});
  // Fatal, because the header checks that follow index into these bytes.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(static_cast<std::int32_t>(U32(bmp, 18)), 20);
  // The height is stored as a negative number, the bitmap convention for rows that run top-down.
  EXPECT_EQ(static_cast<std::int32_t>(U32(bmp, 22)), -7);
  EXPECT_EQ(bmp[28], 32);
  EXPECT_EQ(U32(bmp, 10), 54u + 5);
  // A row is 20 * 4 = 80 bytes and needs no fill, so the whole is 54 + 5 + 560 = 619 bytes.
  EXPECT_EQ(bmp.size(), 54u + 5 + 20 * 4 * 7);
  // Byte 59 is the first behind the header and filler; the first pixel is made of the last four
  // input bytes in order.
  EXPECT_EQ((Bytes{bmp[59], bmp[60], bmp[61], bmp[62]}), (Bytes{1, 2, 3, 4}));
}

}  // namespace
