// iif-bench: IIF against its peers on a folder of 24-bit bitmaps.
//
//   iif-bench [-j N] [-r REPETITIONS] [--no-png] [--files DIR] FOLDER_OR_FILE...
//
// For every 24-bit BMP found (folders are searched recursively) and in one
// run, in memory: IIF encode and decode on one thread and on N threads, QOI,
// PNG at libpng's default and at its fastest settings, and a memcpy of the
// pixels on one and on N threads as the floor; beside the images of at least
// 4 MP, how many times the work of one thread N threads of arithmetic do,
// which is what the machine gives of N cores at the time. Each figure is the median time of REPETITIONS runs
// after one warm-up (IIF on one thread and QOI take their runs in turn); MB/s counts 10^6 bytes of
// 24-bit pixels (3 per pixel).
// Every round trip is checked against the original pixels.
//
// Output is markdown: a table per image, then medians per image class (the
// name of the folder an image is in), the per-image quotients IIF/QOI and
// IIF N threads / 1 thread, and the figures the targets are stated in.
//
// With --files DIR, the smallest and the largest image are also written as
// files into DIR, as the iif tool writes them (a temporary file synced to
// disk, linked into place, the folder synced) and by a plain write that syncs
// nothing, so that the difference is what a durable, never-partial file costs.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/block_encoder.h"
#include "core/block_reader.h"
#include "files/block_codec.h"
#include "vorlane/iif.hpp"
#include "peers.h"

namespace {

using bench::Bytes;
using bench::Rgb24;
namespace fs = std::filesystem;

struct Options {
  int threads = 8;
  int repetitions = 7;
  bool png = true;
  std::string filesDir;  // empty: no file figures
  std::vector<std::string> inputs;
};

struct Sample {
  std::string name;        // path below the folder it was found in
  std::string imageClass;  // the folder the file is in
  Bytes bmp;               // the whole file
  Rgb24 rgb;               // its pixels as R, G, B from the top row, for the peers and the checks
  double megapixels = 0;
  double pixelMB = 0;  // 10^6 bytes of 24-bit pixels
};

struct Figures {
  std::string codec;
  std::size_t size = 0;
  double ratio = 0;
  double encodeMBs = 0;
  double decodeMBs = 0;
};

struct ImageResult {
  const Sample* sample;
  std::vector<Figures> codecs;
  double arithmeticScaling = 0;  // images of at least 4 MP: ArithmeticScaling beside them
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median seconds of `repetitions` calls after one warm-up call.
double MedianSeconds(int repetitions, const std::function<void()>& run) {
  run();
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(times);
}

// The same for two runs, taken in turn, so that both meet the same load of
// the machine. Each turn is a batch of calls lasting about 2 ms or more, so
// that a small picture's calls run with their code and data as warm as when
// repeated alone; the time of a call is its batch's over its number.
std::pair<double, double> MedianSecondsInTurn(int repetitions, const std::function<void()>& first,
                                              const std::function<void()>& second) {
  const std::function<void()>* runs[2] = {&first, &second};
  int batch[2];
  for (int k = 0; k < 2; ++k) {
    const auto start = std::chrono::steady_clock::now();
    (*runs[k])();
    const double once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    batch[k] = once >= 2e-3 ? 1 : static_cast<int>(std::min(1000.0, 2e-3 / std::max(once, 1e-7)));
  }
  std::vector<double> times[2];
  for (int i = 0; i < repetitions; ++i)
    for (int k = 0; k < 2; ++k) {
      const auto start = std::chrono::steady_clock::now();
      for (int n = 0; n < batch[k]; ++n) (*runs[k])();
      times[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / batch[k]);
    }
  return {Median(times[0]), Median(times[1])};
}

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "iif-bench: %s\n", message.c_str());
  std::exit(1);
}

bool ReadFile(const fs::path& path, Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return true;
}

// The pixels of an IIF file as R, G, B rows from the top; empty when refused.
Rgb24 PixelsOf(const Bytes& iif) {
  vorlane::Codec codec;
  Rgb24 rgb;
  vorlane::ImageInfo info;
  if (codec.Decode(iif, vorlane::ChannelOrder::kRgb, rgb.pixels, info) == vorlane::Error::kNone) {
    rgb.width = info.width;
    rgb.height = info.height;
  }
  return rgb;
}

// Loads a 24-bit bitmap; other files are skipped with a note. Its pixels come
// from the codec's own round trip, which MeasureIif checks against the bitmap.
bool LoadSample(const fs::path& path, const fs::path& root, Sample& sample) {
  if (!ReadFile(path, sample.bmp)) Die("cannot read " + path.string());
  CBlockCodec codec;
  Bytes iif;
  vorlane::ImageInfo info;
  if (!codec.CompressBytes(sample.bmp, iif) || vorlane::ReadInfo(iif, info) != vorlane::Error::kNone ||
      info.bitsPerPixel != 24) {
    std::fprintf(stderr, "iif-bench: skipping %s: %s\n", path.c_str(),
                 codec.LastMessage().empty() ? "not a 24-bit bitmap" : codec.LastMessage().c_str());
    return false;
  }
  sample.name = path == root ? path.filename().string() : fs::relative(path, root).string();
  sample.imageClass = path.parent_path().filename().string();
  sample.rgb = PixelsOf(iif);
  sample.megapixels = static_cast<double>(sample.rgb.width) * sample.rgb.height / 1e6;
  sample.pixelMB = 3 * sample.megapixels;
  return true;
}

// Whether a bitmap holds the sample's pixels: compared with a decoding of
// the bitmap in its own bytes, row by row from the top.
bool SamePixels(const Bytes& bitmap, const Sample& sample) {
  const auto width = static_cast<std::size_t>(sample.rgb.width);
  const auto height = static_cast<std::size_t>(sample.rgb.height);
  const std::size_t stride = (3 * width + 3) / 4 * 4;
  if (bitmap.size() != 54 + stride * height || bitmap[28] != 24) return false;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap.data() + 54 + (height - 1 - y) * stride;  // bottom-up
    const std::uint8_t* rgb = sample.rgb.pixels.data() + 3 * width * y;
    for (std::size_t x = 0; x < width; ++x)
      if (row[3 * x] != rgb[3 * x + 2] || row[3 * x + 1] != rgb[3 * x + 1] || row[3 * x + 2] != rgb[3 * x]) return false;
  }
  return true;
}

Figures CheckIif(const Sample& s, CBlockCodec& codec, const std::string& name, const Bytes* reference, Bytes& iif) {
  Bytes back;
  if (!codec.CompressBytes(s.bmp, iif)) Die(s.name + ": IIF refused it: " + codec.LastMessage());
  if (reference && iif != *reference) Die(s.name + ": " + name + " wrote other bytes than one thread");
  if (!codec.DecompressBytes(iif, back) || !SamePixels(back, s)) Die(s.name + ": " + name + " round trip failed");
  return Figures{name, iif.size(), s.pixelMB * 1e6 / static_cast<double>(iif.size()), 0, 0};
}

Figures MeasureIif(const Sample& s, CBlockCodec& codec, const std::string& name, int repetitions,
                   const Bytes* reference) {
  Bytes iif, back;
  Figures f = CheckIif(s, codec, name, reference, iif);
  f.encodeMBs = s.pixelMB / MedianSeconds(repetitions, [&] { codec.CompressBytes(s.bmp, iif); });
  f.decodeMBs = s.pixelMB / MedianSeconds(repetitions, [&] { codec.DecompressBytes(iif, back); });
  return f;
}

// IIF on one thread and QOI, whose quotients the targets are stated in: their
// calls are taken in turn, so that a change in the machine's load between
// them does not move the quotients.
std::pair<Figures, Figures> MeasureIifBesideQoi(const Sample& s, CBlockCodec& codec, int repetitions) {
  Bytes iif, back, qoi;
  Figures f = CheckIif(s, codec, "iif 1 thread", nullptr, iif);
  Rgb24 qoiBack;
  if (!bench::QoiEncode(s.rgb, &qoi) || !bench::QoiDecode(qoi, &qoiBack) || qoiBack.pixels != s.rgb.pixels)
    Die(s.name + ": QOI round trip failed");
  Figures q{"qoi", qoi.size(), s.pixelMB * 1e6 / static_cast<double>(qoi.size()), 0, 0};
  const auto encode = MedianSecondsInTurn(
      repetitions, [&] { codec.CompressBytes(s.bmp, iif); }, [&] { bench::QoiEncode(s.rgb, nullptr); });
  const auto decode = MedianSecondsInTurn(
      repetitions, [&] { codec.DecompressBytes(iif, back); }, [&] { bench::QoiDecode(qoi, nullptr); });
  f.encodeMBs = s.pixelMB / encode.first;
  q.encodeMBs = s.pixelMB / encode.second;
  f.decodeMBs = s.pixelMB / decode.first;
  q.decodeMBs = s.pixelMB / decode.second;
  return {f, q};
}

Figures MeasurePng(const Sample& s, bench::PngSpeed speed, int repetitions) {
  const std::string name = speed == bench::PngSpeed::Default ? "png default" : "png fastest";
  Bytes png;
  Rgb24 back;
  if (!bench::PngEncode(s.rgb, speed, png) || !bench::PngDecode(png, back) || back.pixels != s.rgb.pixels)
    Die(s.name + ": " + name + " round trip failed");
  Figures f{name, png.size(), s.pixelMB * 1e6 / static_cast<double>(png.size()), 0, 0};
  Bytes scratch;
  f.encodeMBs = s.pixelMB / MedianSeconds(repetitions, [&] { bench::PngEncode(s.rgb, speed, scratch); });
  f.decodeMBs = s.pixelMB / MedianSeconds(repetitions, [&] { bench::PngDecode(png, back); });
  return f;
}

Figures MeasureMemcpy(const Sample& s, int repetitions) {
  Bytes copy(s.rgb.pixels.size());
  const double mbs =
      s.pixelMB / MedianSeconds(repetitions, [&] { std::memcpy(copy.data(), s.rgb.pixels.data(), copy.size()); });
  return {"memcpy", copy.size(), 1.0, mbs, mbs};
}

// The same copy cut into `threads` parts, one per thread: the memory
// bandwidth that many threads get, against which IIF on as many threads is
// held.
Figures MeasureMemcpyThreads(const Sample& s, int threads, int repetitions) {
  Bytes copy(s.rgb.pixels.size());
  const std::size_t part = (copy.size() + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
  const double mbs = s.pixelMB / MedianSeconds(repetitions, [&] {
    std::vector<std::thread> team;
    for (std::size_t begin = 0; begin < copy.size(); begin += part)
      team.emplace_back([&, begin] {
        std::memcpy(copy.data() + begin, s.rgb.pixels.data() + begin, std::min(part, copy.size() - begin));
      });
    for (std::thread& t : team) t.join();
  });
  return {"memcpy " + std::to_string(threads) + " threads", copy.size(), 1.0, mbs, mbs};
}

// How much of `threads` cores the machine gives: the same arithmetic,
// touching no memory, on one thread and then on `threads` at once; the work
// done per second on many over that on one. `threads` when every thread has
// a core of its own; less when other jobs take cores, or two threads share
// one. Six independent chains keep a core's arithmetic units busy, as the
// codec keeps them, so that two threads on one core do not pass for two
// cores.
double ArithmeticScaling(int threads, int repetitions) {
  constexpr int kChains = 6;
  constexpr std::uint64_t kSteps = 1 << 22;  // about 20 ms
  std::atomic<std::uint64_t> sink{0};
  const auto spin = [&] {
    std::uint64_t x[kChains];
    for (int c = 0; c < kChains; ++c) x[c] = 0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(c);
    for (std::uint64_t i = 0; i < kSteps; ++i)
      for (std::uint64_t& v : x) v = (v ^ (v >> 29)) * 0xBF58476D1CE4E5B9u + i;
    std::uint64_t sum = 0;
    for (const std::uint64_t v : x) sum += v;
    sink.fetch_add(sum, std::memory_order_relaxed);
  };
  const double one = MedianSeconds(repetitions, spin);
  const double many = MedianSeconds(repetitions, [&] {
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(spin);
    for (std::thread& t : team) t.join();
  });
  return threads * one / many;
}

void PrintImage(const ImageResult& r, int threads) {
  const Sample& s = *r.sample;
  std::printf("\n### %s: %d x %d, %.2f MP\n\n", s.name.c_str(), s.rgb.width, s.rgb.height, s.megapixels);
  std::printf("| codec | bytes | ratio | encode MB/s | decode MB/s |\n|---|--:|--:|--:|--:|\n");
  for (const Figures& f : r.codecs)
    std::printf("| %s | %zu | %.2f | %.0f | %.0f |\n", f.codec.c_str(), f.size, f.ratio, f.encodeMBs, f.decodeMBs);
  const Figures& one = r.codecs[0];
  const Figures& many = r.codecs[1];
  const Figures& qoi = r.codecs[2];
  std::printf("\nIIF/QOI: encode %.2fx, decode %.2fx. IIF %d threads / 1 thread: encode %.2fx, decode %.2fx.\n",
              one.encodeMBs / qoi.encodeMBs, one.decodeMBs / qoi.decodeMBs, threads, many.encodeMBs / one.encodeMBs,
              many.decodeMBs / one.decodeMBs);
  std::fflush(stdout);
}

void PrintClassMedians(const std::vector<ImageResult>& results) {
  std::map<std::string, std::vector<const ImageResult*>> classes;
  for (const ImageResult& r : results) classes[r.sample->imageClass].push_back(&r);
  std::printf("\n## Medians per image class\n\n");
  std::printf("| class | images | codec | ratio | encode MB/s | decode MB/s |\n|---|--:|---|--:|--:|--:|\n");
  for (const auto& [name, members] : classes) {
    for (std::size_t c = 0; c < members[0]->codecs.size(); ++c) {
      std::vector<double> ratio, enc, dec;
      for (const ImageResult* r : members) {
        ratio.push_back(r->codecs[c].ratio);
        enc.push_back(r->codecs[c].encodeMBs);
        dec.push_back(r->codecs[c].decodeMBs);
      }
      std::printf("| %s | %zu | %s | %.2f | %.0f | %.0f |\n", c == 0 ? name.c_str() : "", members.size(),
                  members[0]->codecs[c].codec.c_str(), Median(ratio), Median(enc), Median(dec));
    }
  }
}

void PrintQuotients(const std::vector<ImageResult>& results, int threads) {
  std::printf("\n## Quotients per image\n\n");
  std::printf("| image | MP | IIF/QOI encode | IIF/QOI decode | %d threads / 1 encode | %d threads / 1 decode |\n",
              threads, threads);
  std::printf("|---|--:|--:|--:|--:|--:|\n");
  for (const ImageResult& r : results) {
    const Figures &one = r.codecs[0], &many = r.codecs[1], &qoi = r.codecs[2];
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", r.sample->name.c_str(), r.sample->megapixels,
                one.encodeMBs / qoi.encodeMBs, one.decodeMBs / qoi.decodeMBs, many.encodeMBs / one.encodeMBs,
                many.decodeMBs / one.decodeMBs);
  }
}

// Medians over the images of at least `minMP` megapixels.
void PrintTargets(const std::vector<ImageResult>& results, int threads) {
  std::vector<double> iifEnc, iifDec, qoiEnc, qoiDec, encQ, decQ;
  std::vector<double> mtEnc, mtDec, mtEncQ, mtDecQ, copyOne, copyMany, arithmetic, iconQ;
  for (const ImageResult& r : results) {
    const Figures &one = r.codecs[0], &many = r.codecs[1], &qoi = r.codecs[2];
    if (r.sample->imageClass == "icon") iconQ.push_back(one.encodeMBs / qoi.encodeMBs);
    if (r.sample->megapixels >= 1) {
      iifEnc.push_back(one.encodeMBs);
      iifDec.push_back(one.decodeMBs);
      qoiEnc.push_back(qoi.encodeMBs);
      qoiDec.push_back(qoi.decodeMBs);
      encQ.push_back(one.encodeMBs / qoi.encodeMBs);
      decQ.push_back(one.decodeMBs / qoi.decodeMBs);
    }
    if (r.sample->megapixels >= 4) {
      mtEnc.push_back(many.encodeMBs);
      mtDec.push_back(many.decodeMBs);
      mtEncQ.push_back(many.encodeMBs / one.encodeMBs);
      mtDecQ.push_back(many.decodeMBs / one.decodeMBs);
      copyOne.push_back(r.codecs[r.codecs.size() - 2].encodeMBs);
      copyMany.push_back(r.codecs.back().encodeMBs);
      arithmetic.push_back(r.arithmeticScaling);
    }
  }
  std::printf("\n## Against the targets\n\n");
  if (iifEnc.empty()) std::printf("No image of at least 1 MP.\n");
  if (!iifEnc.empty()) {
    std::printf("Images of at least 1 MP (%zu), one thread: IIF encode %.0f MB/s, QOI %.0f MB/s, median quotient "
                "%.2f (target 2.5); IIF decode %.0f MB/s, QOI %.0f MB/s, median quotient %.2f (target 5).\n",
                iifEnc.size(), Median(iifEnc), Median(qoiEnc), Median(encQ), Median(iifDec), Median(qoiDec),
                Median(decQ));
  }
  if (!mtEnc.empty()) {
    std::printf("\nImages of at least 4 MP (%zu), %d threads: IIF encode %.0f MB/s, %.2f times one thread; decode "
                "%.0f MB/s, %.2f times one thread (target 5 both ways). memcpy of the pixels %.0f MB/s on one "
                "thread, %.0f MB/s on %d (%.2f times one). Arithmetic alone, touching no memory, beside the same "
                "images: %d threads do %.2f times the work of one.\n",
                mtEnc.size(), threads, Median(mtEnc), Median(mtEncQ), Median(mtDec), Median(mtDecQ), Median(copyOne),
                Median(copyMany), threads, Median(copyMany) / Median(copyOne), threads, Median(arithmetic));
  }
  if (!iconQ.empty())
    std::printf("\nIcons (%zu), one thread: median quotient IIF/QOI encode %.2f (target 1).\n", iconQ.size(),
                Median(iconQ));
}

// Writes `bytes` as a new file and closes it, syncing nothing: the least a
// writer can do. The old file is removed rather than truncated, since ext4
// flushes a file that is truncated and written again when it is closed.
void PlainWrite(const std::string& path, const Bytes& bytes) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0)
    Die("cannot write " + path);
}

// Milliseconds per file: compressing in memory, then writing the result
// plainly, then the iif tool's way as a new file and over an existing one.
void PrintFileCosts(const std::vector<Sample>& samples, const std::string& dir, int threads, int repetitions) {
  std::vector<const Sample*> chosen;
  const auto bySize = [](const Sample& a, const Sample& b) { return a.bmp.size() < b.bmp.size(); };
  chosen.push_back(&*std::min_element(samples.begin(), samples.end(), bySize));
  const Sample* largest = &*std::max_element(samples.begin(), samples.end(), bySize);
  if (largest != chosen[0]) chosen.push_back(largest);
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string bmpPath = dir + "/input.bmp", iifPath = dir + "/output.iif";

  std::printf("\n## Writing files\n\nInto %s, IIF on %d threads, median milliseconds per file. \"durable\" is "
              "how the iif tool writes: an unnamed temporary file, synced to disk, linked into place (renamed over "
              "the old file when replacing), the folder synced. \"plain\" writes the same bytes with open, write "
              "and close and syncs nothing.\n\n",
              dir.c_str(), threads);
  std::printf("| image | IIF bytes | compress in memory | + plain write | durable, new file | durable, replacing | "
              "cost of durability |\n|---|--:|--:|--:|--:|--:|--:|\n");
  CBlockCodec codec;
  codec.SetThreadCount(threads);
  for (const Sample* s : chosen) {
    PlainWrite(bmpPath, s->bmp);
    Bytes iif;
    const double memory = MedianSeconds(repetitions, [&] { codec.CompressBytes(s->bmp, iif); });
    const double plain = MedianSeconds(repetitions, [&] {
      codec.CompressBytes(s->bmp, iif);
      PlainWrite(iifPath, iif);
    });
    codec.SetReplaceExisting(false);
    const double fresh = MedianSeconds(repetitions, [&] {
      unlink(iifPath.c_str());
      if (!codec.CompressFile(bmpPath.c_str(), iifPath.c_str())) Die(codec.LastMessage());
    });
    codec.SetReplaceExisting(true);
    const double replacing = MedianSeconds(repetitions, [&] {
      if (!codec.CompressFile(bmpPath.c_str(), iifPath.c_str())) Die(codec.LastMessage());
    });
    Bytes written;
    if (!ReadFile(iifPath, written) || written != iif) Die(s->name + ": the file holds other bytes than memory");
    std::printf("| %s | %zu | %.3f | %.3f | %.3f | %.3f | %.3f |\n", s->name.c_str(), iif.size(), 1e3 * memory,
                1e3 * plain, 1e3 * fresh, 1e3 * replacing, 1e3 * (std::max(fresh, replacing) - plain));
  }
  fs::remove(bmpPath, ec);
  fs::remove(iifPath, ec);
}

void Usage() {
  std::fprintf(stderr, "usage: iif-bench [-j N] [-r REPETITIONS] [--no-png] [--files DIR] FOLDER_OR_FILE...\n");
  std::exit(2);
}

int PositiveNumber(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 1 || v > 1024) Usage();
  return static_cast<int>(v);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc)
      o.threads = PositiveNumber(argv[++i]);
    else if (arg == "-r" && i + 1 < argc)
      o.repetitions = PositiveNumber(argv[++i]);
    else if (arg == "--no-png")
      o.png = false;
    else if (arg == "--files" && i + 1 < argc)
      o.filesDir = argv[++i];
    else if (arg.empty() || arg[0] == '-')
      Usage();
    else
      o.inputs.push_back(arg);
  }
  if (o.inputs.empty()) Usage();
  return o;
}

std::vector<fs::path> FindBitmaps(const fs::path& input) {
  std::vector<fs::path> files;
  if (fs::is_directory(input)) {
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (entry.is_regular_file() && ext == ".bmp") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else if (fs::exists(input)) {
    files.push_back(input);
  } else {
    Die(input.string() + ": no such file or folder");
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Freed memory stays with the process, so no codec pays for fresh pages
  // from the kernel on every repetition (QOI allocates its output per call).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);

  CBlockCodec oneThread;
  oneThread.SetThreadCount(1);
  CBlockCodec manyThreads;
  manyThreads.SetThreadCount(options.threads);
  const std::string manyName = "iif " + std::to_string(options.threads) + " threads";

  std::printf("# IIF benchmark\n\n%d repetitions after a warm-up, median times; MB = 10^6 bytes of 24-bit pixels; "
              "%u cores; IIF on 1 and %d threads, %s block encoder, %s block decoder. Memory freed by one repetition is kept for the next, so no "
              "codec pays for fresh pages from the kernel; IIF and PNG reuse their output buffers, QOI allocates "
              "its own. IIF on one thread and QOI take their repetitions in turn, so that both meet the same load of the "
              "machine.\n",
              options.repetitions, std::thread::hardware_concurrency(), options.threads,
              iif::NameOf(iif::DefaultEncoderPath()), iif::NameOf(iif::DefaultDecoderPath()));

  std::vector<Sample> samples;
  for (const std::string& input : options.inputs) {
    const fs::path root(input);
    for (const fs::path& file : FindBitmaps(root)) {
      Sample s;
      if (LoadSample(file, fs::is_directory(root) ? root : root.parent_path(), s)) samples.push_back(std::move(s));
    }
  }
  if (samples.empty()) Die("no 24-bit bitmaps found");

  std::vector<ImageResult> results;
  for (const Sample& s : samples) {
    ImageResult r{&s, {}};
    const auto [single, qoi] = MeasureIifBesideQoi(s, oneThread, options.repetitions);
    r.codecs.push_back(single);
    Bytes reference;
    oneThread.CompressBytes(s.bmp, reference);
    r.codecs.push_back(MeasureIif(s, manyThreads, manyName, options.repetitions, &reference));
    r.codecs.push_back(qoi);
    if (options.png) {
      r.codecs.push_back(MeasurePng(s, bench::PngSpeed::Default, options.repetitions));
      r.codecs.push_back(MeasurePng(s, bench::PngSpeed::Fastest, options.repetitions));
    }
    r.codecs.push_back(MeasureMemcpy(s, options.repetitions));
    r.codecs.push_back(MeasureMemcpyThreads(s, options.threads, options.repetitions));
    if (s.megapixels >= 4) r.arithmeticScaling = ArithmeticScaling(options.threads, options.repetitions);
    PrintImage(r, options.threads);
    results.push_back(std::move(r));
  }
  PrintClassMedians(results);
  PrintQuotients(results, options.threads);
  PrintTargets(results, options.threads);
  if (!options.filesDir.empty()) PrintFileCosts(samples, options.filesDir, options.threads, options.repetitions);
  return 0;
}
