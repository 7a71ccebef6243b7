// The C interface as a C program meets it: pixel layouts, the header alone,
// decoding into its own buffer or the caller's, limits against hostile files,
// argument checks, and calls from several threads at once.
#include "vorlane/iif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/block_codec.h"
#include "oracle.h"
#include "test_images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using oracle::Picture;
using testing_images::IifHeader;

// Memory from the library, freed with iif_free.
struct Owned {
  std::uint8_t* data = nullptr;
  ~Owned() { iif_free(data); }
};

bool RedFirst(iif_format format) { return format == IIF_RGB || format == IIF_RGBA; }
std::size_t PixelBytes(iif_format format) { return format == IIF_RGBA || format == IIF_BGRA ? 4 : 3; }

// The picture's rows from the top in `format`, `padding` bytes of 0xEE behind
// each; a fourth byte, where the format has one, holds `alpha`.
Bytes Rows(const Picture& picture, iif_format format, std::size_t padding, std::uint8_t alpha = 255) {
  const std::size_t bytes = PixelBytes(format);
  const std::size_t stride = bytes * static_cast<std::size_t>(picture.width) + padding;
  Bytes rows(stride * static_cast<std::size_t>(picture.height), 0xEE);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const oracle::Colour& c = picture.At(x, y);
      std::uint8_t* p = &rows[stride * static_cast<std::size_t>(y) + bytes * static_cast<std::size_t>(x)];
      p[0] = RedFirst(format) ? c.r : c.b;
      p[1] = c.g;
      p[2] = RedFirst(format) ? c.b : c.r;
      if (bytes == 4) p[3] = alpha;
    }
  return rows;
}

Bytes Encode(const Bytes& rows, const Picture& picture, std::size_t stride, iif_format format, int threads = 1) {
  Owned file;
  std::size_t size = 0;
  const iif_error error =
      iif_encode(rows.data(), static_cast<std::uint32_t>(picture.width), static_cast<std::uint32_t>(picture.height),
                 stride, format, threads, &file.data, &size);
  EXPECT_EQ(error, IIF_OK) << iif_strerror(error);
  return Bytes(file.data, file.data + size);
}

struct Layout {
  const char* what;
  int width, height;
  iif_format format;
  std::size_t padding;
};
const Layout kLayouts[] = {
    {"1 x 1, R, G, B", 1, 1, IIF_RGB, 0},
    {"17 x 17, B, G, R", 17, 17, IIF_BGR, 0},
    {"17 x 17, R, G, B, padded rows", 17, 17, IIF_RGB, 5},
    {"37 x 5, odd width, B, G, R, padded", 37, 5, IIF_BGR, 1},
    {"5 x 37, R, G, B", 5, 37, IIF_RGB, 0},
    {"64 x 48, whole blocks", 64, 48, IIF_RGB, 64},
    {"17 x 17, R, G, B, A", 17, 17, IIF_RGBA, 0},
    {"37 x 5, B, G, R, A, padded", 37, 5, IIF_BGRA, 3},
};

TEST(CApi, EveryLayoutGivesTheBytesTheBitmapCodecWritesAndBack) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    const Picture picture = oracle::ContentPicture(oracle::Content::kMixed, layout.width, layout.height, 7);
    const std::size_t bytes = PixelBytes(layout.format);
    // The fourth byte an encoder is given is not kept, so it may hold anything.
    const Bytes rows = Rows(picture, layout.format, layout.padding, 0x3C);
    const std::size_t stride = bytes * static_cast<std::size_t>(layout.width) + layout.padding;
    const Bytes file = Encode(rows, picture, stride, layout.format);
    Bytes expected = testing_images::Compress(oracle::BitmapOf(picture));
    if (bytes == 4) expected[8] = 32;  // a 4-byte layout makes a file of 32 bits per pixel
    EXPECT_EQ(file, expected);
    EXPECT_EQ(Encode(rows, picture, stride, layout.format, 4), file) << "on four threads";

    iif_header header{};
    ASSERT_EQ(iif_read_header(file.data(), file.size(), &header), IIF_OK);
    EXPECT_EQ(header.width, static_cast<std::uint32_t>(layout.width));
    EXPECT_EQ(header.height, static_cast<std::uint32_t>(layout.height));
    EXPECT_EQ(header.bits_per_pixel, 8 * bytes);

    // Into its own buffer: rows without gaps.
    Owned pixels;
    iif_header decoded{};
    ASSERT_EQ(iif_decode(file.data(), file.size(), layout.format, 0, nullptr, &pixels.data, &decoded), IIF_OK);
    const Bytes tight = Rows(picture, layout.format, 0);
    EXPECT_EQ(Bytes(pixels.data, pixels.data + tight.size()), tight);
    EXPECT_EQ(decoded.width, header.width);
    // Into the caller's: only the pixels are written, the padding keeps its
    // 0xEE; a fourth byte comes back opaque.
    Bytes buffer(rows.size(), 0xEE);
    ASSERT_EQ(iif_decode_into(file.data(), file.size(), layout.format, 2, buffer.data(), stride, buffer.size()),
              IIF_OK);
    EXPECT_EQ(buffer, Rows(picture, layout.format, layout.padding, 255));
  }
}

// 16384 x 16384 pixels in 1 MiB: a million one-byte blocks (an undefined mode
// byte), a valid file that decodes to 805 MB of black.
Bytes Bomb() {
  Bytes file = IifHeader(16384, 16384, 24, 1 << 20);
  file.resize(16 + (1 << 20), 7);
  return file;
}

TEST(CApi, HostileFilesAreRefusedBeforeAnythingIsAllocated) {
  const struct Case {
    const char* what;
    Bytes file;
    iif_error error;
  } cases[] = {
      {"empty", {}, IIF_ERROR_TRUNCATED_HEADER},
      {"short header", Bytes(15, 0), IIF_ERROR_TRUNCATED_HEADER},
      {"negative width", IifHeader(-1, 1, 24, 0), IIF_ERROR_NEGATIVE_SIZE},
      {"16 bits per pixel", IifHeader(1, 1, 16, 0), IIF_ERROR_UNSUPPORTED_BITS},
      {"negative payload", IifHeader(1, 1, 24, -1), IIF_ERROR_NEGATIVE_PAYLOAD_SIZE},
      {"payload past the end", IifHeader(1, 1, 24, 100), IIF_ERROR_TRUNCATED_PAYLOAD},
      {"oversized dimensions", IifHeader(2000000000, 2000000000, 24, 0), IIF_ERROR_TOO_MANY_BLOCKS},
      {"a million pixels per byte", Bomb(), IIF_ERROR_LIMIT_EXCEEDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned pixels;
    iif_header header{};
    EXPECT_EQ(iif_decode(c.file.data(), c.file.size(), IIF_RGB, 0, nullptr, &pixels.data, &header), c.error);
    EXPECT_EQ(pixels.data, nullptr);
  }
  // The bomb's header is sound: only the limit stops it.
  const Bytes bomb = Bomb();
  iif_header header{};
  EXPECT_EQ(iif_read_header(bomb.data(), bomb.size(), &header), IIF_OK);
  // Caller's limits, both kinds.
  const Picture picture = oracle::NoisePicture(17, 17, 3);
  const Bytes file = testing_images::Compress(oracle::BitmapOf(picture));
  Owned pixels;
  const iif_limits fewPixels{17 * 17 - 1, 0}, fewBytes{0, 3 * 17 * 17 - 1}, enough{17 * 17, 3 * 17 * 17};
  EXPECT_EQ(iif_decode(file.data(), file.size(), IIF_RGB, 0, &fewPixels, &pixels.data, &header),
            IIF_ERROR_LIMIT_EXCEEDED);
  EXPECT_EQ(iif_decode(file.data(), file.size(), IIF_RGB, 0, &fewBytes, &pixels.data, &header),
            IIF_ERROR_LIMIT_EXCEEDED);
  EXPECT_EQ(iif_decode(file.data(), file.size(), IIF_RGB, 0, &enough, &pixels.data, &header), IIF_OK);
  // Four bytes a pixel count against the byte limit.
  Owned rgba;
  EXPECT_EQ(iif_decode(file.data(), file.size(), IIF_RGBA, 0, &enough, &rgba.data, &header), IIF_ERROR_LIMIT_EXCEEDED);
  EXPECT_EQ(rgba.data, nullptr);
}

// A picture with no pixels is decoded in every format whatever its other
// side, 2^31 - 1 rows or columns of nothing, and nothing of the caller's is
// touched: its buffer may be null.
TEST(CApi, EmptyPicturesAreDecodedWithoutTouchingTheCallersBuffer) {
  const iif_format formats[] = {IIF_RGB, IIF_BGR, IIF_RGBA, IIF_BGRA};
  for (const auto& [width, height] : {std::pair{0, 2147483647}, std::pair{2147483647, 0}})
    for (const iif_format format : formats) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", format " + std::to_string(format));
      const Bytes file = IifHeader(width, height, 24, 0);
      Owned pixels;
      iif_header header{};
      EXPECT_EQ(iif_decode(file.data(), file.size(), format, 1, nullptr, &pixels.data, &header), IIF_OK);
      EXPECT_NE(pixels.data, nullptr);
      EXPECT_EQ(header.width, static_cast<std::uint32_t>(width));
      EXPECT_EQ(header.height, static_cast<std::uint32_t>(height));
      EXPECT_EQ(iif_decode_into(file.data(), file.size(), format, 1, nullptr, PixelBytes(format), 0), IIF_OK);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// With less address space than the bomb's pixels would take, the refusal is
// still the limit's: had the decoder tried to allocate them, it would have run
// out of memory instead.
TEST(CApi, TheBombIsRefusedWithoutTryingToAllocate) {
  const Bytes bomb = Bomb();
  const int result = testing_images::RunWithLittleAddressSpace(std::size_t{256} << 20, [&] {
    void* probe = std::malloc(800u << 20);  // the limit really holds
    if (probe) return 4;
    std::uint8_t* pixels = nullptr;
    iif_header header{};
    const iif_error error = iif_decode(bomb.data(), bomb.size(), IIF_RGB, 1, nullptr, &pixels, &header);
    const iif_error rgba = iif_decode(bomb.data(), bomb.size(), IIF_RGBA, 1, nullptr, &pixels, &header);
    return error == IIF_ERROR_LIMIT_EXCEEDED && rgba == IIF_ERROR_LIMIT_EXCEEDED ? 0 : 1;
  });
  if (result < 0) GTEST_SKIP() << "this system cannot limit a child process's address space";
  EXPECT_EQ(result, 0);
}
#endif

// The kinds as the oracle reads the blocks' layouts.
std::vector<std::uint8_t> OracleKinds(const Bytes& file) {
  std::vector<std::uint8_t> kinds;
  for (const oracle::IifBlock& block : oracle::ReadIif(file, false).blocks)
    kinds.push_back(static_cast<std::uint8_t>(oracle::MapKind(block)));
  return kinds;
}

TEST(CApi, BlockKindsAreTheLayoutsInTheFile) {
  Bytes handMade = IifHeader(33, 17, 24, 15);  // three blocks by two
  const std::uint8_t payload[] = {4, 255, 1, 0, 9, 8, 7, 77, 1, 0, 1, 2, 3, 200, 128};
  handMade.insert(handMade.end(), std::begin(payload), std::end(payload));
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"every kind of content", testing_images::Compress(oracle::BitmapOf(
                                    oracle::ContentPicture(oracle::Content::kMixed, 70, 50, 7)))},
      {"undefined mode bytes and palettes", handMade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> expected = OracleKinds(c.file);
    std::size_t count = 0;
    EXPECT_EQ(iif_block_kinds(c.file.data(), c.file.size(), nullptr, 0, &count), IIF_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, expected.size());
    std::vector<std::uint8_t> kinds(count + 1, 0xAA);
    EXPECT_EQ(iif_block_kinds(c.file.data(), c.file.size(), kinds.data(), count - 1, &count),
              IIF_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(kinds[0], 0xAA) << "nothing stored into a short buffer";
    ASSERT_EQ(iif_block_kinds(c.file.data(), c.file.size(), kinds.data(), kinds.size(), &count), IIF_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(count)),
              expected);
    EXPECT_EQ(kinds[count], 0xAA);
  }
  // Where a decode refuses, so does the query.
  std::size_t count = 0;
  std::uint8_t kinds[8];
  Bytes cut = handMade;
  cut.resize(cut.size() - 5);
  EXPECT_EQ(iif_block_kinds(cut.data(), cut.size(), kinds, 8, &count), IIF_ERROR_TRUNCATED_PAYLOAD);
  Bytes wide = IifHeader(16, 16, 24, 2);
  wide.insert(wide.end(), {0, 0});  // a palette whose count byte is cut off
  EXPECT_EQ(iif_block_kinds(wide.data(), wide.size(), kinds, 8, &count), IIF_ERROR_INVALID_BLOCK);
  EXPECT_EQ(iif_block_kinds(handMade.data(), handMade.size(), kinds, 8, nullptr), IIF_ERROR_INVALID_ARGUMENT);
}

TEST(CApi, ArgumentsThatCannotBeUsedAreRefused) {
  const Picture picture = oracle::NoisePicture(9, 4, 5);
  const Bytes rows = Rows(picture, IIF_RGB, 0);
  const Bytes file = testing_images::Compress(oracle::BitmapOf(picture));
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  iif_header header{};
  EXPECT_EQ(iif_encode(rows.data(), 9, 4, 27, IIF_RGB, 0, nullptr, &size), IIF_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(iif_encode(nullptr, 9, 4, 27, IIF_RGB, 0, &out, &size), IIF_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(iif_encode(rows.data(), 9, 4, 26, IIF_RGB, 0, &out, &size), IIF_ERROR_INVALID_ARGUMENT) << "short rows";
  EXPECT_EQ(iif_encode(rows.data(), 9, 4, 27, static_cast<iif_format>(7), 0, &out, &size), IIF_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(iif_encode(rows.data(), 0x80000000u, 1, 0, IIF_RGB, 0, &out, &size), IIF_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(iif_read_header(file.data(), file.size(), nullptr), IIF_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(iif_decode(file.data(), file.size(), IIF_RGB, 0, nullptr, nullptr, &header), IIF_ERROR_INVALID_ARGUMENT);
  Bytes buffer(rows.size());
  EXPECT_EQ(iif_decode_into(file.data(), file.size(), IIF_RGB, 0, buffer.data(), 27, buffer.size() - 1),
            IIF_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(iif_decode_into(file.data(), file.size(), IIF_RGB, 0, buffer.data(), 26, buffer.size()),
            IIF_ERROR_INVALID_ARGUMENT);
  // An empty image is a header alone, and back.
  ASSERT_EQ(iif_encode(nullptr, 0, 3, 0, IIF_BGR, 0, &out, &size), IIF_OK);
  EXPECT_EQ(size, 16u);
  Owned empty{out};
  Owned pixels;
  EXPECT_EQ(iif_decode(out, size, IIF_BGR, 0, nullptr, &pixels.data, &header), IIF_OK);
  EXPECT_EQ(header.width, 0u);
  EXPECT_EQ(header.height, 3u);
}

// No state is shared between calls: threads converting at once all get what
// one thread alone gets.
TEST(CApi, CallsFromSeveralThreadsAtOnce) {
  const Picture picture = oracle::ContentPicture(oracle::Content::kMixed, 300, 200, 11);
  const Bytes rows = Rows(picture, IIF_BGR, 0);
  const Bytes expected = Encode(rows, picture, 900, IIF_BGR);
  std::vector<int> good(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < good.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        std::uint8_t* file = nullptr;
        std::size_t size = 0;
        if (iif_encode(rows.data(), 300, 200, 900, IIF_BGR, static_cast<int>(t % 3), &file, &size) != IIF_OK) return;
        const bool same = Bytes(file, file + size) == expected;
        std::uint8_t* pixels = nullptr;
        iif_header header{};
        const bool decoded = iif_decode(file, size, IIF_BGR, 2, nullptr, &pixels, &header) == IIF_OK &&
                             std::memcmp(pixels, rows.data(), rows.size()) == 0;
        iif_free(file);
        iif_free(pixels);
        if (same && decoded) ++good[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < good.size(); ++t) EXPECT_EQ(good[t], 3) << "thread " << t;
}

TEST(CApi, EveryErrorHasATextOfItsOwn) {
  std::set<std::string> texts;
  for (int e = IIF_OK; e <= IIF_ERROR_VERIFY_FAILED; ++e) texts.insert(iif_strerror(static_cast<iif_error>(e)));
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(IIF_ERROR_VERIFY_FAILED) + 1);
  EXPECT_EQ(texts.count("unknown error"), 0u);
  EXPECT_STREQ(iif_strerror(static_cast<iif_error>(99)), "unknown error");
  EXPECT_STREQ(iif_strerror(IIF_ERROR_TRUNCATED_HEADER), "truncated IIF file: it ends inside its header");
  EXPECT_STREQ(iif_version(), VORLANE_TEST_VERSION);
}

}  // namespace
