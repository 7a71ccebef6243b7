// CBlockCodec: one conversion between a picture file (a bitmap, or a PNG
// file where the build has libspng) and an IIF file, in either direction.
//
// The file operations of the tool, the dialog and Python: the picture formats
// (formats/) read and written by the rules of output_file.h (a file appears
// complete or not at all, a device or pipe is written into, the input is
// never the output). CompressBytes and DecompressBytes do the same memory to
// memory. A conversion may use several threads; its result is the same for
// any number. The threads are kept for the codec's next conversion.
//
// Which picture format: CompressFile tells a PNG input by its signature, and
// a bitmap by "BM"; DecompressFile writes PNG when the output path ends in
// ".png" (any case), a bitmap otherwise (also to standard output). The
// in-memory calls are told the format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/fourth_channel.h"
#include "formats/picture.h"
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

namespace iif {
class OutputFile;
struct InputFile;
}  // namespace iif

class CBlockCodec {
 public:
  CBlockCodec();
  ~CBlockCodec();
  CBlockCodec(const CBlockCodec&) = delete;
  CBlockCodec& operator=(const CBlockCodec&) = delete;

  using ImageFormat = iif::PictureFormat;
  // The format DecompressFile writes to `path`.
  static ImageFormat FormatForName(const char* path);
  // Whether this build reads and writes PNG files.
  static bool PngSupported();

  // Converts a bitmap or PNG file into an IIF file, or back. Return 1 on
  // success and 0 on failure, with LastMessage() naming the file and the
  // reason. Compression writes the IIF file as its blocks are encoded, so the
  // memory it needs is the input's (and its pixels', where they are
  // converted) and a few megabytes; decompression writes the picture a band
  // at a time.
  int CompressFile(const char* imagePath, const char* iifPath);
  int DecompressFile(const char* iifPath, const char* imagePath);

  // The block-mode map of an IIF file (formats/block_map.h), written as a PNG
  // file by the same rules. Returns 1 on success and 0 on failure, as above.
  int MapFile(const char* iifPath, const char* pngPath);

  // The same conversions in memory. On failure return false, leave `out`
  // empty and set LastMessage() to the reason. A vector that already has room
  // (from an earlier conversion) is reused.
  bool CompressBytes(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& out,
                     ImageFormat format = ImageFormat::kBitmap);
  bool DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out,
                       ImageFormat format = ImageFormat::kBitmap);

  // Threads a conversion may use: 1 for the calling thread alone, 0 (the
  // default, also for negative counts) one per core, fewer for a small image
  // (vorlane::Options::threads); at most vorlane::kMostThreads.
  void SetThreadCount(int threads);

  // How the file operations treat the files around a conversion:
  // an existing output file is replaced (true, the default) or refused;
  void SetReplaceExisting(bool replace) { m_replaceExisting = replace; }
  // a bitmap whose alpha channel holds transparency is refused (false, the
  // default) or compressed without it; also in CompressBytes;
  void SetDropAlpha(bool drop) { m_readRules.dropAlpha = drop; }
  // the path "-" names a file of that name (false, the default) or stands
  // for standard input and standard output;
  void SetStandardStreams(bool on) { m_standardStreams = on; }
  // a PNG file of 16 bits per channel is refused (false, the default) or
  // converted, each value reduced to its high byte (v >> 8); also in
  // CompressBytes;
  void SetReduceSixteenBits(bool reduce) { m_readRules.reduceSixteenBits = reduce; }
  // the output of CompressFile and DecompressFile is written as it is made
  // (false, the default), or first read back and compared with the input's
  // pixels (formats/verify.h), a difference failing the conversion
  // (kVerifyFailed) before the output takes its place.
  void SetVerify(bool verify) { m_verify = verify; }
  // The largest picture read or written, in pixels (and bytes of its 24-bit
  // pixels): judged on the size a header announces, before anything is
  // allocated, and refused past it (kLimitExceeded). The default is the C
  // interface's, IIF_DEFAULT_MAX_PIXELS; {} is no limit.
  void SetLimits(const iif::PictureLimits& limits) { m_readRules.limits = limits; }

  // The last failure: its words (naming the file, for the file operations)
  // and its error, from the one table of vorlane/iif_errors.h.
  const std::string& LastMessage() const { return m_message; }
  vorlane::Error LastError() const { return m_error; }

  // (An allocation that fails is a failure too: kOutOfMemory, "not enough
  // memory for W x H pixels".)
  // Bits per channel of the PNG file last read (8 or fewer, or 16), 8 for a bitmap.
  int SourceChannelBits() const { return m_picture.sourceChannelBits; }
  // What the fourth channel of the bitmap last compressed held.
  iif::FourthChannel FourthChannel() const { return m_picture.fourthChannel; }
  // Sizes of the input read and the output written by the last file operation.
  std::uint64_t InputSize() const { return m_inputSize; }
  std::uint64_t OutputSize() const { return m_outputSize; }

 private:
  void Begin();
  bool ReadPicture(std::span<const std::uint8_t> bytes, ImageFormat format);
  bool Encode(vorlane::ByteSink& sink);
  bool Encode(std::vector<std::uint8_t>& iif);
  iif::Decoding DecodingOf(std::span<const std::uint8_t> iif);
  bool ReadInput(const char* path, bool iif, iif::InputFile& input);
  // Runs a file operation (or, with a null path, an in-memory one), turning
  // what it may throw (an allocation that failed) into a failure.
  template <typename Operation>
  int Guarded(const char* path, Operation&& operation);
  int Compress(const char* imagePath, const char* iifPath);
  int Decompress(const char* iifPath, const char* imagePath, ImageFormat format);
  int Map(const char* iifPath, const char* pngPath);
  bool OpenOutput(const char* path, const iif::InputFile& input, iif::OutputFile& file);
  int FinishOutput(const char* inputPath, iif::InputFile& input, const char* outputPath, iif::OutputFile& file,
                   std::vector<std::uint8_t>& pending);
  std::string NameOf(const char* path, bool input) const;
  vorlane::Options CodecOptions() const;
  bool Fail(std::string reason, vorlane::Error error);
  bool Check(vorlane::Error error, std::string& reason);  // Fail where `error` is one
  int FailFile(std::string reason, vorlane::Error error);  // Fail, as the 0 result of a file operation

  vorlane::Codec m_codec;  // keeps its threads for the next conversion
  iif::Picture m_picture;  // the picture being compressed
  iif::ReadRules m_readRules{false, false, {IIF_DEFAULT_MAX_PIXELS, 0}};
  std::int64_t m_width = -1, m_height = -1;  // the picture's, once known: for a message
  int m_threadCount = 0;
  bool m_replaceExisting = true;
  bool m_standardStreams = false;
  bool m_verify = false;
  std::uint64_t m_inputSize = 0;
  std::uint64_t m_outputSize = 0;
  std::string m_message;
  vorlane::Error m_error = vorlane::Error::kNone;
};
