// The codec in a process that the system refuses threads: every entry point
// asked for 8 threads does the work on the calling thread, with the bytes and
// pixels of any other thread count, and nothing is thrown.
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/block_codec.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using vorlane::Error;
using Bytes = std::vector<std::uint8_t>;

constexpr int kThreads = 8;
constexpr int kChildFailed = 1, kChildThrew = 2, kThreadsStillStart = 77;

// Runs `work` in a child process that cannot start a thread: as root it
// first becomes the user nobody and gives `folder` to it (a limit on
// processes does not hold root back), then it limits its user to the one
// process it is. Returns the child's exit status: 0 when `work` returned
// true, kChildFailed when false, kChildThrew when it threw, kThreadsStillStart
// when the limit let a thread start after all.
int RunWithoutThreads(const std::string& folder, const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody || chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 || setgroups(0, nullptr) != 0 ||
          setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        _exit(kThreadsStillStart);
    }
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(kThreadsStillStart);
    try {
      std::thread([] {}).join();
      _exit(kThreadsStillStart);
    } catch (const std::system_error&) {
    }
    try {
      _exit(work() ? 0 : kChildFailed);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "thrown: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "thrown: something not a std::exception\n");
    }
    _exit(kChildThrew);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Same(bool same, const char* what) {
  if (!same) std::fprintf(stderr, "%s\n", what);
  return same;
}

TEST(NoThreads, EveryEntryPointWorksOnTheCallingThread) {
  // 69 x 63 blocks, 17 chunks: 8 workers, were there threads; more than one
  // band of a decompression.
  const Picture picture = ContentPicture(Content::kMixed, 1100, 1000, 24);
  const Bytes iif = oracle::Compress(picture);
  Bytes rgb;
  for (const oracle::Colour& c : picture.pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  const TempDir folder;
  WriteFileBytes(folder / "in.bmp", BitmapOf(picture));
  WriteFileBytes(folder / "in.iif", iif);

  const int status = RunWithoutThreads(folder.path(), [&] {
    vorlane::Codec codec;
    Bytes file, pixels;
    const vorlane::PixelView view{rgb.data(), picture.width, picture.height, 3 * picture.width,
                                  vorlane::ChannelOrder::kRgb};
    if (!Same(codec.Encode(view, file, {.threads = kThreads}) == Error::kNone && file == iif, "Codec::Encode"))
      return false;
    vorlane::ImageInfo info;
    if (!Same(codec.Decode(iif, vorlane::ChannelOrder::kRgb, pixels, info, {.threads = kThreads}) == Error::kNone &&
                  pixels == rgb,
              "Codec::Decode"))
      return false;

    std::uint8_t* encoded = nullptr;
    std::size_t size = 0;
    const bool encodedSame = iif_encode(rgb.data(), static_cast<std::uint32_t>(picture.width),
                                        static_cast<std::uint32_t>(picture.height), 3 * picture.width, IIF_RGB,
                                        kThreads, &encoded, &size) == IIF_OK &&
                             Bytes(encoded, encoded + size) == iif;
    iif_free(encoded);
    std::uint8_t* decoded = nullptr;
    iif_header header;
    const bool decodedSame = iif_decode(iif.data(), iif.size(), IIF_RGB, kThreads, nullptr, &decoded, &header) ==
                                 IIF_OK &&
                             Bytes(decoded, decoded + rgb.size()) == rgb;
    iif_free(decoded);
    if (!Same(encodedSame, "iif_encode") || !Same(decodedSame, "iif_decode")) return false;

    CBlockCodec files;
    files.SetThreadCount(kThreads);
    const bool compressed = files.CompressFile((folder / "in.bmp").c_str(), (folder / "out.iif").c_str()) != 0;
    if (!compressed) std::fprintf(stderr, "%s\n", files.LastMessage().c_str());
    const bool decompressed = files.DecompressFile((folder / "in.iif").c_str(), (folder / "out.bmp").c_str()) != 0;
    if (!decompressed) std::fprintf(stderr, "%s\n", files.LastMessage().c_str());
    return Same(compressed && ReadFileBytes(folder / "out.iif") == iif, "CBlockCodec::CompressFile") &&
           Same(decompressed && ReadFileBytes(folder / "out.bmp") == oracle::CanonicalBitmap(picture, 24),
                "CBlockCodec::DecompressFile");
  });
  if (status == kThreadsStillStart) GTEST_SKIP() << "this process can start threads whatever its limits";
  EXPECT_EQ(status, 0) << "1: a result differs, 2: something was thrown (the child's stderr says which)";
}

}  // namespace
