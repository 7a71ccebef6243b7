// CBlockCodec: bitmaps and files around the public codec.
#include "files/block_codec.h"

#include <algorithm>
#include <string_view>

#include "core/iif_format.h"
#include "files/bitmap_file.h"
#include "files/input_file.h"
#include "files/output_file.h"

using namespace iif;

namespace {

// The path that stands for standard input or output, when that is asked for.
constexpr char kStandardStream[] = "-";

CBlockCodec::Failure FailureOf(BitmapError error) {
  switch (error) {
    case BitmapError::kNotBitmap: return CBlockCodec::Failure::kNotBitmap;
    case BitmapError::kTruncated: return CBlockCodec::Failure::kTruncatedBitmap;
    case BitmapError::kUnsupported: return CBlockCodec::Failure::kUnsupportedBitmap;
    case BitmapError::kInvalid:
    case BitmapError::kNone: break;
  }
  return CBlockCodec::Failure::kInvalidBitmap;
}

CBlockCodec::Failure FailureOf(FileError error, CBlockCodec::Failure other) {
  switch (error) {
    case FileError::kExists: return CBlockCodec::Failure::kOutputExists;
    case FileError::kSameFile: return CBlockCodec::Failure::kSameFile;
    case FileError::kTerminal: return CBlockCodec::Failure::kTerminal;
    case FileError::kNone:
    case FileError::kOther: break;
  }
  return other;
}

// The encoded file straight into an output file, whose header is written
// again once the payload size is known.
class FileSink : public vorlane::ByteSink {
 public:
  explicit FileSink(OutputFile& file) : m_file(file) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_file.Write(bytes); }
  void Finish(std::span<const std::uint8_t> header) override { m_file.WriteAt(0, header); }

 private:
  OutputFile& m_file;
};

}  // namespace

CBlockCodec::CBlockCodec() = default;
CBlockCodec::~CBlockCodec() = default;

bool CBlockCodec::Fail(std::string reason, Failure kind) {
  m_error = std::move(reason);
  m_failure = kind;
  return false;
}

bool CBlockCodec::FailCodec(vorlane::Error error) {
  m_codecError = error;
  return Fail(m_codec.LastMessage(),
              error == vorlane::Error::kImageTooLarge ? Failure::kImageTooLarge : Failure::kInvalidIif);
}

int CBlockCodec::FailFile(std::string reason, Failure kind) {
  Fail(std::move(reason), kind);
  return 0;
}

void CBlockCodec::SetThreadCount(int threads) { m_threadCount = std::max(threads, 0); }

vorlane::Options CBlockCodec::CodecOptions() const {
  vorlane::Options options;
  options.threads = m_threadCount;
  return options;
}

// ---- compression -----------------------------------------------------------

bool CBlockCodec::ReadBitmap(std::span<const std::uint8_t> bmp) {
  std::string reason;
  BitmapImage image;
  if (const BitmapError error = ParseBitmap(bmp, image, m_converted, reason); error != BitmapError::kNone) {
    m_converted = {};
    return Fail(reason, FailureOf(error));
  }
  m_pixels = image.pixels;
  m_width = m_pixels.width;
  m_height = m_pixels.height;
  m_bytesPerPixel = vorlane::BytesPerPixel(m_pixels.order);
  // IIF keeps blue, green and red; transparency is lost only when asked for.
  m_fourthChannel = image.fourthChannel;
  if (m_fourthChannel == FourthChannel::kTransparent && !m_dropAlpha)
    return Fail("has transparency, which IIF cannot keep", Failure::kTransparency);
  return true;
}

bool CBlockCodec::EncodeImage(vorlane::ByteSink& sink) {
  const vorlane::Error error = m_codec.Encode(m_pixels, sink, CodecOptions());
  return error == vorlane::Error::kNone || FailCodec(error);
}

bool CBlockCodec::EncodeImage(std::vector<std::uint8_t>& iif) {
  const vorlane::Error error = m_codec.Encode(m_pixels, iif, CodecOptions());
  return error == vorlane::Error::kNone || FailCodec(error);
}

bool CBlockCodec::CompressBytes(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& out) {
  m_error.clear();
  m_failure = Failure::kNone;
  m_codecError = vorlane::Error::kNone;
  m_fourthChannel = FourthChannel::kNone;
  out.clear();
  return ReadBitmap(bmp) && EncodeImage(out);
}

// ---- decompression ---------------------------------------------------------

bool CBlockCodec::ReadHeader(std::span<const std::uint8_t> iif) {
  vorlane::ImageInfo info;
  if (const vorlane::Error error = m_codec.ReadInfo(iif, info); error != vorlane::Error::kNone)
    return FailCodec(error);
  m_width = info.width;
  m_height = info.height;
  m_bytesPerPixel = info.bitsPerPixel / 8;
  if (BitmapFileSize(m_width, m_height, m_bytesPerPixel) < 0)
    return Fail("image too large: a " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                    " bitmap exceeds the 4 GiB a BMP file can hold",
                Failure::kImageTooLarge);
  return true;
}

bool CBlockCodec::DecodeImage(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& bitmap) {
  // Every byte of the bitmap is written below, so a vector of the right size
  // is taken as it is.
  const auto fileSize = static_cast<std::size_t>(BitmapFileSize(m_width, m_height, m_bytesPerPixel));
  if (bitmap.size() != fileSize) {
    if (bitmap.capacity() < fileSize) bitmap = {};
    bitmap.resize(fileSize);
  }
  WriteBitmapHeader(bitmap.data(), m_width, m_height, m_bytesPerPixel);
  ClearRowFill(bitmap.data(), m_width, m_height, m_bytesPerPixel);
  const vorlane::Error error =
      m_codec.Decode(iif, BitmapPixels(bitmap.data(), m_width, m_height, m_bytesPerPixel), CodecOptions());
  return error == vorlane::Error::kNone || FailCodec(error);
}

bool CBlockCodec::DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out) {
  m_error.clear();
  m_failure = Failure::kNone;
  m_codecError = vorlane::Error::kNone;
  const bool ok = ReadHeader(iif) && DecodeImage(iif, out);
  if (!ok) {
    out.clear();
    out.shrink_to_fit();
  }
  return ok;
}

// ---- files -----------------------------------------------------------------

void CBlockCodec::BeginFileOperation() {
  m_error.clear();
  m_failure = Failure::kNone;
  m_codecError = vorlane::Error::kNone;
  m_fourthChannel = FourthChannel::kNone;
  m_inputSize = 0;
  m_outputSize = 0;
}

std::string CBlockCodec::NameOf(const char* path, bool input) const {
  if (m_standardStreams && std::string_view(path) == kStandardStream)
    return input ? "standard input" : "standard output";
  return path;
}

bool CBlockCodec::ReadInput(const char* path, InputFile& input) {
  std::string reason;
  FileError kind = FileError::kOther;
  const bool ok = m_standardStreams && std::string_view(path) == kStandardStream
                      ? ReadStandardInput(input, reason, kind)
                      : ReadInputFile(path, input, reason);
  if (!ok) return Fail(NameOf(path, true) + ": " + reason, Failure::kCannotRead);
  m_inputSize = input.bytes.size();
  return true;
}

bool CBlockCodec::OpenOutput(const char* path, const InputFile& input, OutputFile& file) {
  OutputRules rules;
  rules.replaceExisting = m_replaceExisting;
  rules.source = &input;
  std::string reason;
  const bool ok = m_standardStreams && std::string_view(path) == kStandardStream
                      ? file.OpenStandardOutput(rules, reason)
                      : file.Open(path, rules, reason);
  if (!ok) return Fail(NameOf(path, false) + ": " + reason, FailureOf(file.Error(), Failure::kCannotWrite));
  return true;
}

bool CBlockCodec::CommitOutput(const char* path, OutputFile& file) {
  std::string reason;
  const std::uint64_t size = file.Size();
  if (!file.Commit(reason))
    return Fail(NameOf(path, false) + ": " + reason, FailureOf(file.Error(), Failure::kCannotWrite));
  m_outputSize = size;
  return true;
}

int CBlockCodec::CompressFile(const char* bmpPath, const char* iifPath) {
  BeginFileOperation();
  if (!bmpPath || !*bmpPath) return FailFile("no input file given", Failure::kNoFile);
  if (!iifPath || !*iifPath) return FailFile("no output file given", Failure::kNoFile);
  InputFile input;
  if (!ReadInput(bmpPath, input)) return 0;
  if (!ReadBitmap(input.bytes)) return FailFile(NameOf(bmpPath, true) + ": " + m_error, m_failure);
  OutputFile file;
  if (!OpenOutput(iifPath, input, file)) return 0;
  bool encoded;
  if (file.Seekable()) {
    FileSink sink(file);
    encoded = EncodeImage(sink);
  } else {
    // A pipe or device takes the bytes in order only: the file is made whole first.
    std::vector<std::uint8_t> iif;
    encoded = EncodeImage(iif);
    file.Write(iif);
  }
  if (!encoded) return FailFile(NameOf(bmpPath, true) + ": " + m_error, m_failure);
  input.bytes = {};  // its facts stay for the output's metadata
  m_converted = {};
  return CommitOutput(iifPath, file) ? 1 : 0;
}

int CBlockCodec::DecompressFile(const char* iifPath, const char* bmpPath) {
  BeginFileOperation();
  if (!iifPath || !*iifPath) return FailFile("no input file given", Failure::kNoFile);
  if (!bmpPath || !*bmpPath) return FailFile("no output file given", Failure::kNoFile);
  InputFile input;
  if (!ReadInput(iifPath, input)) return 0;
  if (!ReadHeader(input.bytes)) return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  OutputFile file;
  if (!OpenOutput(bmpPath, input, file)) return 0;
  std::vector<std::uint8_t> bitmap;
  if (!DecodeImage(input.bytes, bitmap)) return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  input.bytes = {};
  file.Write(bitmap);
  bitmap = {};
  return CommitOutput(bmpPath, file) ? 1 : 0;
}
