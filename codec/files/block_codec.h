// CBlockCodec: one conversion between a picture file (a bitmap, or a PNG
// file where the build has libspng) and an IIF file, in either direction.
//
// A thin layer over the public codec (vorlane/iif.hpp): it reads and writes
// bitmaps (bitmap_file.h) and PNG files (png_file.h), and files by the rules
// of output_file.h (a file appears complete or not at all, a device or pipe is
// written into, the input is never the output). CompressBytes and
// DecompressBytes do the same memory to memory. A conversion may use several
// threads; its result is the same for any number. The threads are kept for
// the codec's next conversion.
//
// Which picture format: CompressFile tells a PNG input by its signature, and
// takes anything else for a bitmap; DecompressFile writes PNG when the output
// path ends in ".png" (any case), a bitmap otherwise (also to standard
// output). The in-memory calls are told the format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/fourth_channel.h"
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

  enum class ImageFormat { kBitmap, kPng };
  // The format DecompressFile writes to `path`.
  static ImageFormat FormatForName(const char* path);
  // Whether this build reads and writes PNG files.
  static bool PngSupported();

  // Converts a bitmap or PNG file into an IIF file, or back. Return 1 on
  // success and 0 on failure, with LastError() naming the file and the
  // reason. Compression writes the IIF file as its blocks are encoded, so the
  // memory it needs is the input's (and its pixels', where they are
  // converted) and a few megabytes.
  int CompressFile(const char* imagePath, const char* iifPath);
  int DecompressFile(const char* iifPath, const char* imagePath);

  // The block-mode map of an IIF file (block_map.h), written as a PNG file by
  // the same rules. Returns 1 on success and 0 on failure, as above.
  int MapFile(const char* iifPath, const char* pngPath);

  // The same conversions in memory. On failure return false, leave `out`
  // empty and set LastError() to the reason. A vector that already has room
  // (from an earlier conversion) is reused.
  bool CompressBytes(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& out,
                     ImageFormat format = ImageFormat::kBitmap);
  bool DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out,
                       ImageFormat format = ImageFormat::kBitmap);

  // Threads a conversion may use: 1 for the calling thread alone, 0 (the
  // default, also for negative counts) one per core, fewer for a small image
  // (vorlane::Options::threads); at most kMostThreads.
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
  // for standard input and standard output;
  void SetStandardStreams(bool on) { m_standardStreams = on; }
  // a PNG file of 16 bits per channel is refused (false, the default) or
  // converted, each value reduced to its high byte (v >> 8); also in
  // CompressBytes;
  void SetReduceSixteenBits(bool reduce) { m_reduceSixteenBits = reduce; }
  // the output of CompressFile and DecompressFile is written as it is made
  // (false, the default), or first decoded again and compared with the
  // input's pixels, a difference failing the conversion (kVerifyFailed)
  // before the output takes its place.
  void SetVerify(bool verify) { m_verify = verify; }

  // What the last failure was.
  enum class Failure {
    kNone,
    kNoFile,             // a null or empty path
    kCannotRead,         // the input cannot be opened or read
    kNotBitmap,          // compression: the input is not a bitmap (nor a PNG file)
    kUnsupportedBitmap,  // a kind of bitmap or PNG file IIF does not take (JPEG inside, 16-bit PNG...)
    kInvalidBitmap,      // header values or pixel data no bitmap (or PNG file) has
    kTruncatedBitmap,    // it ends inside its headers or pixels
    kTransparency,       // the bitmap or PNG file has transparency and SetDropAlpha(false)
    kInvalidIif,         // decompression: the IIF file is refused; LastCodecError() tells why
    kImageTooLarge,      // too large for an IIF file, or for a bitmap
    kOutputExists,       // the output file exists and SetReplaceExisting(false)
    kSameFile,           // the output is the input file
    kTerminal,           // the output is a terminal
    kCannotWrite,        // the output cannot be made or written (also: no PNG support)
    kVerifyFailed,       // SetVerify(true): the output does not give the input's pixels back
  };
  const std::string& LastError() const { return m_error; }
  Failure LastFailure() const { return m_failure; }
  // For kInvalidIif and kImageTooLarge: the public codec's error.
  vorlane::Error LastCodecError() const { return m_codecError; }

  // Bits per pixel of the image last converted: 24, or 32 when a fourth
  // channel was present (its bytes are not stored in IIF).
  int BitsPerPixel() const { return m_bytesPerPixel * 8; }
  // Bits per channel of the PNG file last read (8 or fewer, or 16), 8 for a bitmap.
  int SourceChannelBits() const { return m_sourceChannelBits; }
  // What the fourth channel of the bitmap last compressed held.
  iif::FourthChannel FourthChannel() const { return m_fourthChannel; }
  // Sizes of the input read and the output written by the last file operation.
  std::uint64_t InputSize() const { return m_inputSize; }
  std::uint64_t OutputSize() const { return m_outputSize; }

 protected:
  // With SetVerify(true), called with an output's bytes before they are
  // decoded again (for a bitmap written a band at a time, with each band's
  // bytes as read back from the file): a test may change them to see the
  // difference caught. The codec's own does nothing.
  virtual void BeforeVerify(std::vector<std::uint8_t>& output);

 private:
  bool ReadImage(std::span<const std::uint8_t> bytes, ImageFormat format);
  bool ReadBitmap(std::span<const std::uint8_t> bmp);
  bool ReadPngImage(std::span<const std::uint8_t> png);
  bool VerifyEncoded(std::vector<std::uint8_t>& iif);
  bool VerifyDecoded(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& image, ImageFormat format);
  bool DecodeRgb(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& rgb);
  bool EncodeImage(vorlane::ByteSink& sink);
  bool EncodeImage(std::vector<std::uint8_t>& iif);
  bool ReadHeader(std::span<const std::uint8_t> iif);
  bool DecodeImage(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out, ImageFormat format);
  bool DecodeBitmapBands(std::span<const std::uint8_t> iif, iif::OutputFile& file);
  bool VerifyBitmapBands(std::span<const std::uint8_t> iif, iif::OutputFile& file);
  bool DecodePngBands(std::span<const std::uint8_t> iif, iif::OutputFile& file);
  bool VerifyPngBands(std::span<const std::uint8_t> iif, iif::OutputFile& file);
  void BeginFileOperation();
  bool ReadInput(const char* path, iif::InputFile& input);
  bool OpenOutput(const char* path, const iif::InputFile& input, iif::OutputFile& file);
  bool InputIntact(const char* path, const iif::InputFile& input);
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
  bool m_reduceSixteenBits = false;
  bool m_verify = false;
  int m_sourceChannelBits = 8;
  iif::FourthChannel m_fourthChannel = iif::FourthChannel::kNone;
  std::uint64_t m_inputSize = 0;
  std::uint64_t m_outputSize = 0;
  std::string m_error;
  Failure m_failure = Failure::kNone;
  vorlane::Error m_codecError = vorlane::Error::kNone;
};
