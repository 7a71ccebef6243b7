#include "files/block_codec.h"

#include <algorithm>
#include <string_view>

#include "files/bitmap_file.h"
#include "core/iif_format.h"
#include "core/image_decoder.h"
#include "core/image_encoder.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "core/worker_pool.h"

using namespace iif;

namespace {

// The IIF header: width, height, bits per pixel and payload size.
void StoreHeader(const std::int32_t words[4], std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) StoreU32(out + 4 * i, static_cast<std::uint32_t>(words[i]));
}

class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : m_out(out) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<std::uint8_t>& m_out;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(OutputFile& file) : m_file(file) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_file.Write(bytes); }

 private:
  OutputFile& m_file;
};

// The path that stands for standard input or output, when that is asked for.
constexpr char kStandardStream[] = "-";

CBlockCodec::Failure FailureOf(FileError error) {
  switch (error) {
    case FileError::kNone: return CBlockCodec::Failure::kNone;
    case FileError::kExists: return CBlockCodec::Failure::kOutputExists;
    case FileError::kSameFile: return CBlockCodec::Failure::kSameFile;
    case FileError::kTerminal: return CBlockCodec::Failure::kTerminal;
    case FileError::kOther: break;
  }
  return CBlockCodec::Failure::kOther;
}

}  // namespace

CBlockCodec::CBlockCodec() = default;
CBlockCodec::~CBlockCodec() = default;

bool CBlockCodec::Fail(std::string reason, Failure kind) {
  m_error = std::move(reason);
  m_failure = kind;
  return false;
}

int CBlockCodec::FailFile(std::string reason, Failure kind) {
  Fail(std::move(reason), kind);
  return 0;
}

void CBlockCodec::SetThreadCount(int threads) { m_threadCount = std::max(threads, 0); }

int CBlockCodec::Workers() const {
  return std::min(m_threadCount == 0 ? WorkerPool::CoreCount() : m_threadCount, kMostThreads);
}

WorkerPool* CBlockCodec::Pool() {
  if (Workers() <= 1) return nullptr;
  if (!m_pool) m_pool = std::make_unique<WorkerPool>();
  return m_pool.get();
}

// ---- compression -----------------------------------------------------------

bool CBlockCodec::ReadBitmap(std::span<const std::uint8_t> bmp) {
  const std::string refusal = ParseBitmap(bmp, m_pixels);
  if (!refusal.empty()) return Fail(refusal);
  m_width = m_pixels.width;
  m_height = m_pixels.height;
  m_bytesPerPixel = m_pixels.bytesPerPixel;
  m_stride = RowStride(m_width, m_bytesPerPixel);
  m_imageSize = m_stride * m_height;
  // Even at the smallest block size the payload must fit its 32-bit word.
  const std::int64_t blocks = BlocksAlong(m_width) * BlocksAlong(m_height);
  if (blocks * static_cast<std::int64_t>(kSingleColourBlockSize) > kMaxPayloadSize)
    return Fail("image too large: " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels cannot fit in an IIF file");
  // IIF keeps blue, green and red; transparency is lost only when asked for.
  m_fourthChannel = ExamineFourthChannel(bmp, m_pixels);
  if (m_fourthChannel == FourthChannel::kTransparent && !m_dropAlpha)
    return Fail("has transparency, which IIF cannot keep", Failure::kTransparency);
  return true;
}

void CBlockCodec::BeginEncoding() {
  m_header[0] = m_width;
  m_header[1] = m_height;
  m_header[2] = m_bytesPerPixel * 8;
  m_header[3] = 0;  // the payload size, known once the blocks are written
}

bool CBlockCodec::EncodeImage(ByteSink& sink) {
  BeginEncoding();
  if (!m_encodeBuffers) m_encodeBuffers = std::make_unique<EncodeBuffers>();
  const std::int64_t payload = EncodeBlocks(m_pixels, {Workers(), Pool(), m_encodeBuffers.get()}, sink);
  if (payload < 0) return Fail("image too large: its IIF file would exceed the format's limit of 2 GiB");
  m_header[3] = static_cast<std::int32_t>(payload);
  return true;
}

bool CBlockCodec::CompressBytes(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& out) {
  m_error.clear();
  m_failure = Failure::kNone;
  m_fourthChannel = FourthChannel::kNone;
  out.clear();
  if (!ReadBitmap(bmp)) return false;
  // Room for the largest file the image can give; only what is written of it
  // is ever touched.
  const std::int64_t blocks = BlocksAlong(m_width) * BlocksAlong(m_height);
  out.reserve(kHeaderSize + static_cast<std::size_t>(std::min<std::int64_t>(
                                 blocks * static_cast<std::int64_t>(kRawBlockSize), kMaxPayloadSize)));
  out.resize(kHeaderSize);
  VectorSink sink(out);
  if (!EncodeImage(sink)) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  StoreHeader(m_header, out.data());
  return true;
}

// ---- decompression ---------------------------------------------------------

bool CBlockCodec::ReadHeader(std::span<const std::uint8_t> iif) {
  if (iif.size() < kHeaderSize) return Fail("truncated IIF file: it ends inside its 16-byte header");
  for (int i = 0; i < 4; ++i) m_header[i] = LoadI32(&iif[4 * static_cast<std::size_t>(i)]);
  m_width = m_header[0];
  m_height = m_header[1];
  const std::int32_t bitsPerPixel = m_header[2];
  const std::int32_t payloadSize = m_header[3];
  if (m_width < 0 || m_height < 0)
    return Fail("invalid IIF file: negative image size " + std::to_string(m_width) + " x " +
                std::to_string(m_height));
  if (bitsPerPixel != 24 && bitsPerPixel != 32)
    return Fail("unsupported IIF file: " + std::to_string(bitsPerPixel) +
                " bits per pixel (24 or 32 expected)");
  if (payloadSize < 0) return Fail("invalid IIF file: negative payload size " + std::to_string(payloadSize));
  const std::size_t present = iif.size() - kHeaderSize;
  if (static_cast<std::size_t>(payloadSize) > present)
    return Fail("truncated IIF file: its header promises " + std::to_string(payloadSize) +
                " payload bytes, the file holds " + std::to_string(present));
  // Every block takes at least one byte, which bounds what the payload can describe.
  const std::int64_t blocks = BlocksAlong(m_width) * BlocksAlong(m_height);
  if (blocks > payloadSize)
    return Fail("invalid IIF file: a " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " image has " + std::to_string(blocks) + " blocks, more than its " +
                std::to_string(payloadSize) + "-byte payload can hold");
  m_bytesPerPixel = bitsPerPixel / 8;
  m_stride = RowStride(m_width, m_bytesPerPixel);
  m_imageSize = m_stride * m_height;
  if (BitmapFileSize(m_width, m_height, m_bytesPerPixel) < 0)
    return Fail("image too large: a " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " bitmap exceeds the 4 GiB a BMP file can hold");
  m_payload = iif.subspan(kHeaderSize, static_cast<std::size_t>(payloadSize));
  return true;
}

bool CBlockCodec::DecodeImage(std::vector<std::uint8_t>& bitmap) {
  // Every byte of the bitmap is written below, so a vector of the right size
  // is taken as it is.
  const auto fileSize = static_cast<std::size_t>(BitmapFileSize(m_width, m_height, m_bytesPerPixel));
  if (bitmap.size() != fileSize) {
    if (bitmap.capacity() < fileSize) bitmap = {};
    bitmap.resize(fileSize);
  }
  WriteBitmapHeader(bitmap.data(), m_width, m_height, m_bytesPerPixel);
  const MutableImageView image{bitmap.data() + kBitmapHeaderSize, static_cast<std::ptrdiff_t>(m_stride), m_width,
                               m_height, m_bytesPerPixel};
  BlockRefusal refusal;
  if (!DecodeBlocks(m_payload, image, static_cast<std::size_t>(m_stride), {Workers(), Pool()}, refusal))
    return Fail("invalid IIF file: block " + std::to_string(refusal.block) + " (at payload byte " +
                std::to_string(refusal.position) + "): " + refusal.reason);
  return true;
}

bool CBlockCodec::DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out) {
  m_error.clear();
  m_failure = Failure::kNone;
  const bool ok = ReadHeader(iif) && DecodeImage(out);
  m_payload = {};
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
  if (!ok) return Fail(NameOf(path, true) + ": " + reason);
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
  if (!ok) return Fail(NameOf(path, false) + ": " + reason, FailureOf(file.Error()));
  return true;
}

bool CBlockCodec::CommitOutput(const char* path, OutputFile& file) {
  std::string reason;
  const std::uint64_t size = file.Size();
  if (!file.Commit(reason)) return Fail(NameOf(path, false) + ": " + reason, FailureOf(file.Error()));
  m_outputSize = size;
  return true;
}

int CBlockCodec::CompressFile(const char* bmpPath, const char* iifPath) {
  BeginFileOperation();
  if (!bmpPath || !*bmpPath) return FailFile("no input file given");
  if (!iifPath || !*iifPath) return FailFile("no output file given");
  InputFile input;
  if (!ReadInput(bmpPath, input)) return 0;
  if (!ReadBitmap(input.bytes)) return FailFile(NameOf(bmpPath, true) + ": " + m_error, m_failure);
  OutputFile file;
  if (!OpenOutput(iifPath, input, file)) return 0;

  std::uint8_t header[kHeaderSize] = {};
  if (file.Seekable()) {
    // The header goes first with its payload size unknown, and is completed
    // once every block has been written behind it.
    FileSink sink(file);
    sink.Append(header);
    if (!EncodeImage(sink)) return FailFile(NameOf(bmpPath, true) + ": " + m_error);
    StoreHeader(m_header, header);
    file.WriteAt(0, header);
  } else {
    // A pipe or device takes the bytes in order only: the file is made whole first.
    std::vector<std::uint8_t> iif(kHeaderSize);
    VectorSink sink(iif);
    if (!EncodeImage(sink)) return FailFile(NameOf(bmpPath, true) + ": " + m_error);
    StoreHeader(m_header, iif.data());
    file.Write(iif);
  }
  input.bytes = {};  // its facts stay for the output's metadata
  return CommitOutput(iifPath, file) ? 1 : 0;
}

int CBlockCodec::DecompressFile(const char* iifPath, const char* bmpPath) {
  BeginFileOperation();
  if (!iifPath || !*iifPath) return FailFile("no input file given");
  if (!bmpPath || !*bmpPath) return FailFile("no output file given");
  InputFile input;
  if (!ReadInput(iifPath, input)) return 0;
  if (!ReadHeader(input.bytes)) return FailFile(NameOf(iifPath, true) + ": " + m_error);
  OutputFile file;
  if (!OpenOutput(bmpPath, input, file)) return 0;
  std::vector<std::uint8_t> bitmap;
  const bool decoded = DecodeImage(bitmap);
  m_payload = {};
  if (!decoded) return FailFile(NameOf(iifPath, true) + ": " + m_error);
  input.bytes = {};
  file.Write(bitmap);
  bitmap = {};
  return CommitOutput(bmpPath, file) ? 1 : 0;
}
