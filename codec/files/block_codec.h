// CBlockCodec: one conversion between an uncompressed 24- or 32-bit bitmap
// and an IIF file, in either direction.
//
// A thin layer over the public codec (vorlane/iif.hpp): it reads and writes
// bitmaps, and files by the rules of output_file.h (a file appears complete or
// not at all, a device or pipe is written into, the input is never the
// output). CompressBytes and DecompressBytes do the same memory to memory. A
// conversion may use several threads; its result is the same for any number.
// The threads are kept for the codec's next conversion.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/fourth_channel.h"
#include "vorlane/iif.hpp"

namespace iif {
class OutputFile;
struct InputFile;
}  // namespace iif

class CBlockCodec {
 public:
  CBlockCodec();
  virtual ~CBlockCodec();
  CBlockCodec(const CBlockCodec&) = delete;
  CBlockCodec& operator=(const CBlockCodec&) = delete;

  // Converts a bitmap file into an IIF file, or back. Return 1 on success and
  // 0 on failure, with LastError() naming the file and the reason. Compression
  // writes the IIF file as its blocks are encoded, so the memory it needs is
  // the bitmap's and a few megabytes.
  int CompressFile(const char* bmpPath, const char* iifPath);
  int DecompressFile(const char* iifPath, const char* bmpPath);

  // The same conversions in memory. On failure return false, leave `out`
  // empty and set LastError() to the reason. A vector that already has room
  // (from an earlier conversion) is reused.
  bool CompressBytes(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& out);
  bool DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out);

  // Threads a conversion may use: 1 for the calling thread alone, 0 (the
  // default, also for negative counts) one per core; at most kMostThreads.
  static constexpr int kMostThreads = vorlane::kMostThreads;
  void SetThreadCount(int threads);
  int ThreadCount() const { return m_threadCount; }

  // How the file operations treat the files around a conversion:
  // an existing output file is replaced (true, the default) or refused;
  void SetReplaceExisting(bool replace) { m_replaceExisting = replace; }
  // a bitmap whose alpha channel holds transparency is refused (false, the
  // default) or compressed without it; also in CompressBytes;
  void SetDropAlpha(bool drop) { m_dropAlpha = drop; }
  // the path "-" names a file of that name (false, the default) or stands
  // for standard input and standard output.
  void SetStandardStreams(bool on) { m_standardStreams = on; }

  // What the last failure was.
  enum class Failure {
    kNone,
    kNoFile,             // a null or empty path
    kCannotRead,         // the input cannot be opened or read
    kNotBitmap,          // compression: the input is not a bitmap
    kUnsupportedBitmap,  // a kind of bitmap IIF does not take (palette, 16-bit, compressed...)
    kInvalidBitmap,      // header values no bitmap has
    kTruncatedBitmap,    // it ends inside its headers or pixels
    kTransparency,       // the bitmap has transparency and SetDropAlpha(false)
    kInvalidIif,         // decompression: the IIF file is refused; LastCodecError() tells why
    kImageTooLarge,      // too large for an IIF file, or for a bitmap
    kOutputExists,       // the output file exists and SetReplaceExisting(false)
    kSameFile,           // the output is the input file
    kTerminal,           // the output is a terminal
    kCannotWrite,        // the output cannot be made or written
  };
  const std::string& LastError() const { return m_error; }
  Failure LastFailure() const { return m_failure; }
  // For kInvalidIif and kImageTooLarge: the public codec's error.
  vorlane::Error LastCodecError() const { return m_codecError; }

  // Bits per pixel of the image last converted: 24, or 32 when a fourth
  // channel was present (its bytes are not stored in IIF).
  int BitsPerPixel() const { return m_bytesPerPixel * 8; }
  // What the fourth channel of the bitmap last compressed held.
  iif::FourthChannel FourthChannel() const { return m_fourthChannel; }
  // Sizes of the input read and the output written by the last file operation.
  std::uint64_t InputSize() const { return m_inputSize; }
  std::uint64_t OutputSize() const { return m_outputSize; }

 private:
  bool ReadBitmap(std::span<const std::uint8_t> bmp);
  bool EncodeImage(vorlane::ByteSink& sink);
  bool EncodeImage(std::vector<std::uint8_t>& iif);
  bool ReadHeader(std::span<const std::uint8_t> iif);
  bool DecodeImage(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& bitmap);
  void BeginFileOperation();
  bool ReadInput(const char* path, iif::InputFile& input);
  bool OpenOutput(const char* path, const iif::InputFile& input, iif::OutputFile& file);
  bool CommitOutput(const char* path, iif::OutputFile& file);
  std::string NameOf(const char* path, bool input) const;
  vorlane::Options CodecOptions() const;
  bool Fail(std::string reason, Failure kind);
  bool FailCodec(vorlane::Error error);
  int FailFile(std::string reason, Failure kind);  // Fail, as the 0 result of a file operation

  vorlane::Codec m_codec;    // keeps its threads for the next conversion
  vorlane::PixelView m_pixels;  // the image being compressed: rows in the input, or in m_converted
  std::vector<std::uint8_t> m_converted;  // a bitmap's pixels converted to 24-bit B, G, R
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  int m_bytesPerPixel = 3;
  int m_threadCount = 0;
  bool m_replaceExisting = true;
  bool m_dropAlpha = false;
  bool m_standardStreams = false;
  iif::FourthChannel m_fourthChannel = iif::FourthChannel::kNone;
  std::uint64_t m_inputSize = 0;
  std::uint64_t m_outputSize = 0;
  std::string m_error;
  Failure m_failure = Failure::kNone;
  vorlane::Error m_codecError = vorlane::Error::kNone;
};
