// iif-codec-speed: the codec alone, in memory, on the bitmaps given: the
// speed a build's codec reaches with no process start and no file around it,
// so that two builds (Linux's, and Windows' under Wine) can be set side by
// side on the same images. It needs no peer library, so that every build has
// it.
//
//   iif-codec-speed [-j N] [-r REPETITIONS] BITMAP...
//
// For each bitmap, CBlockCodec's CompressBytes and DecompressBytes on one
// thread and on N (default: one per core), the median of REPETITIONS runs
// (default 9) after one warm-up, in MB/s of 24-bit pixels (10^6 bytes, 3 a
// pixel); then the totals: all the pixels over the sum of the medians. Every
// round trip is checked against the first bitmap the codec wrote.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/block_codec.h"
#include "files/input_file.h"
#include "files/program.h"
#include "vorlane/iif.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

double MedianSeconds(int repetitions, const std::function<void()>& run) {
  run();  // warm-up
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int Usage() {
  std::fprintf(stderr, "usage: iif-codec-speed [-j N] [-r REPETITIONS] BITMAP...\n");
  return 2;
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int repetitions = 9;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-j" || arg == "-r") && i + 1 < argc) {
      (arg == "-j" ? threads : repetitions) = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();
  std::printf("| image | MP | encode 1 thread MB/s | decode 1 thread MB/s | encode %d threads MB/s | decode %d threads MB/s |\n",
              threads, threads);
  std::printf("|---|--:|--:|--:|--:|--:|\n");
  double pixelMB = 0, seconds[4] = {};
  for (const std::string& path : files) {
    iif::InputFile input;
    std::string error;
    if (!iif::ReadInputFile(path, input, error)) {
      std::fprintf(stderr, "iif-codec-speed: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    const Bytes bitmap(input.bytes.begin(), input.bytes.end());
    CBlockCodec codec;
    Bytes iif, back, reference;
    vorlane::ImageInfo info;
    if (!codec.CompressBytes(bitmap, reference) || vorlane::ReadInfo(reference, info) != vorlane::Error::kNone) {
      std::fprintf(stderr, "iif-codec-speed: %s: %s\n", path.c_str(), codec.LastMessage().c_str());
      return 1;
    }
    Bytes canonical;
    codec.DecompressBytes(reference, canonical);
    const double mb = 3.0 * info.width * info.height / 1e6;
    double row[4];
    for (int k = 0; k < 2; ++k) {
      codec.SetThreadCount(k == 0 ? 1 : threads);
      if (!codec.CompressBytes(bitmap, iif) || iif != reference || !codec.DecompressBytes(iif, back) || back != canonical) {
        std::fprintf(stderr, "iif-codec-speed: %s: the round trip on %d threads differs\n", path.c_str(),
                     k == 0 ? 1 : threads);
        return 1;
      }
      row[2 * k] = MedianSeconds(repetitions, [&] { codec.CompressBytes(bitmap, iif); });
      row[2 * k + 1] = MedianSeconds(repetitions, [&] { codec.DecompressBytes(reference, back); });
    }
    std::printf("| %s | %.2f | %.0f | %.0f | %.0f | %.0f |\n", path.c_str(), mb / 3, mb / row[0], mb / row[1],
                mb / row[2], mb / row[3]);
    pixelMB += mb;
    for (int k = 0; k < 4; ++k) seconds[k] += row[k];
  }
  std::printf("| all %zu images | %.2f | %.0f | %.0f | %.0f | %.0f |\n", files.size(), pixelMB / 3, pixelMB / seconds[0],
              pixelMB / seconds[1], pixelMB / seconds[2], pixelMB / seconds[3]);
  return 0;
}
