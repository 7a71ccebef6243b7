// CBlockCodec: one conversion between an uncompressed 24- or 32-bit bitmap
// and an IIF file, in either direction.
//
// The work is done memory to memory (CompressBytes, DecompressBytes); the file
// operations read the input whole, convert it, and write the output by the
// rules of output_file.h: a file appears complete or not at all, a device or
// pipe is written into, the input is never the output. A conversion may use
// several threads; its result is the same for any number.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/bitmap_file.h"
#include "core/image_view.h"

namespace iif {
class ByteSink;
class EncodeBuffers;
class OutputFile;
class WorkerPool;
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
  // default, also for negative counts) one per core; at most kMostThreads are
  // used. Threads are started when first needed and kept until the codec is
  // destroyed.
  static constexpr int kMostThreads = 256;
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

  // What kind of failure the last one was, for callers that offer a way out.
  enum class Failure {
    kNone,
    kOutputExists,  // the output file exists and SetReplaceExisting(false)
    kSameFile,      // the output is the input file
    kTerminal,      // the output is a terminal
    kTransparency,  // the bitmap has transparency and SetDropAlpha(false)
    kOther,
  };
  const std::string& LastError() const { return m_error; }
  Failure LastFailure() const { return m_failure; }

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
  void BeginEncoding();
  bool EncodeImage(iif::ByteSink& sink);
  bool ReadHeader(std::span<const std::uint8_t> iif);
  bool DecodeImage(std::vector<std::uint8_t>& bitmap);
  void BeginFileOperation();
  bool ReadInput(const char* path, iif::InputFile& input);
  bool OpenOutput(const char* path, const iif::InputFile& input, iif::OutputFile& file);
  bool CommitOutput(const char* path, iif::OutputFile& file);
  std::string NameOf(const char* path, bool input) const;
  int Workers() const;
  iif::WorkerPool* Pool();
  bool Fail(std::string reason, Failure kind = Failure::kOther);
  int FailFile(std::string reason, Failure kind = Failure::kOther);  // Fail, as the 0 result of a file operation

  iif::ImageView m_pixels;  // the image being compressed; rows stay in the input
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  int m_bytesPerPixel = 3;
  std::int64_t m_stride = 0;
  std::int64_t m_imageSize = 0;
  std::int32_t m_header[4] = {};  // width, height, bits per pixel, payload size
  std::span<const std::uint8_t> m_payload;  // decompression: the blocks
  int m_threadCount = 0;
  std::unique_ptr<iif::WorkerPool> m_pool;
  std::unique_ptr<iif::EncodeBuffers> m_encodeBuffers;  // kept for the next compression
  bool m_replaceExisting = true;
  bool m_dropAlpha = false;
  bool m_standardStreams = false;
  iif::FourthChannel m_fourthChannel = iif::FourthChannel::kNone;
  std::uint64_t m_inputSize = 0;
  std::uint64_t m_outputSize = 0;
  std::string m_error;
  Failure m_failure = Failure::kNone;
};
