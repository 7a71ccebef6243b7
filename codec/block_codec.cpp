/*
 * Converts bitmaps to IIF files and back, in memory or from path to path. Compression parses the
 * bitmap into m_pixels and encodes its blocks into a sink; the payload size is known only
 * afterwards, so room for the header is left in front and filled in last. Decompression checks the
 * header, sizes the bitmap by it and decodes the blocks straight into place. ReadBitmap and
 * ReadHeader set the size fields the later steps rely on, so they have to succeed first. A failure
 * leaves its message in m_error, to which the file methods add the path.
 */
#include "block_codec.h"

#include <algorithm>

#include "bitmap_file.h"
#include "file_io.h"
#include "iif_format.h"
#include "image_decoder.h"
#include "image_encoder.h"
#include "worker_pool.h"

using namespace iif;

namespace {

// The IIF header: width, height, bits per pixel and payload size.
void StoreHeader(const std::int32_t words[4], std::uint8_t* out) {
  // The words fill bytes 0 to 15, with the payload size in the last four, so out needs room for
  // kHeaderSize bytes.
  for (int i = 0; i < 4; ++i) StoreU32(out + 4 * i, static_cast<std::uint32_t>(words[i]));
}

// Adds behind what the vector already holds, which keeps the header room CompressBytes put in
// front. The vector is borrowed and has to outlive the sink.
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : m_out(out) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<std::uint8_t>& m_out;
};

// Append has no result to hand back, so CompressFile learns from Commit whether the output
// succeeded.
class FileSink : public ByteSink {
 public:
  explicit FileSink(FileReplacement& file) : m_file(file) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_file.Write(bytes); }

 private:
  FileReplacement& m_file;
};

// Takes the blocks of a conversion whose output cannot be written, which is
// still encoded to the end so that a refusal of the image itself comes first.
class DiscardingSink : public ByteSink {
 public:
  void Append(std::span<const std::uint8_t>) override {}
};

}  // namespace

// Defined here, where the WorkerPool and EncodeBuffers types are complete, as destroying the
// objects behind m_pool and m_encodeBuffers requires.
CBlockCodec::CBlockCodec() = default;
CBlockCodec::~CBlockCodec() = default;

// Returns false so that a caller can record the reason and leave in one statement. A later reason
// replaces the earlier one.
bool CBlockCodec::Fail(std::string reason) {
  m_error = std::move(reason);
  return false;
}

// The same for the methods that return 1 for success and 0 for failure. Callers build their text
// from m_error before it is replaced here, so they can put a path in front of the old message.
int CBlockCodec::FailFile(std::string reason) {
  Fail(std::move(reason));
  return 0;
}

void CBlockCodec::SetThreadCount(int threads) { m_threadCount = std::max(threads, 0); }

int CBlockCodec::Workers() const {
  // 0 stands for the number of cores, and the cap applies to that as well: a setting of 400 gives
  // 256 workers.
  return std::min(m_threadCount == 0 ? WorkerPool::CoreCount() : m_threadCount, kMostThreads);
}

WorkerPool* CBlockCodec::Pool() {
  // One worker needs no pool and gets null. Otherwise the pool is made at first need and kept for
  // later calls.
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
  // Catches hopeless sizes before any encoding. An image that passes can still outgrow the limit
  // with larger blocks, which EncodeImage then reports.
  if (blocks * static_cast<std::int64_t>(kSingleColourBlockSize) > kMaxPayloadSize)
    return Fail("image too large: " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels cannot fit in an IIF file");
  return true;
}

void CBlockCodec::BeginEncoding() {
  m_header[0] = m_width;
  m_header[1] = m_height;
  m_header[2] = m_bytesPerPixel * 8;
  m_header[3] = 0;  // the payload size, known once the blocks are written
}

// On failure the sink may already hold some blocks, so the callers have to discard what was
// written.
bool CBlockCodec::EncodeImage(ByteSink& sink) {
  BeginEncoding();
  if (!m_encodeBuffers) m_encodeBuffers = std::make_unique<EncodeBuffers>();
  const std::int64_t payload = EncodeBlocks(m_pixels, {Workers(), Pool(), m_encodeBuffers.get()}, sink);
  if (payload < 0) return Fail("image too large: its IIF file would exceed the format's limit of 2 GiB");
  // The cast loses nothing, because a payload beyond the format's limit has come back negative and
  // been refused above.
  m_header[3] = static_cast<std::int32_t>(payload);
  return true;
}

bool CBlockCodec::CompressBytes(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& out) {
  m_error.clear();
  out.clear();
  if (!ReadBitmap(bmp)) return false;
  // Room for the largest file the image can give; only what is written of it
  // is ever touched.
  const std::int64_t blocks = BlocksAlong(m_width) * BlocksAlong(m_height);
  // Reserving the worst case, capped at the largest payload, spares the appends from moving a
  // growing vector.
  out.reserve(kHeaderSize + static_cast<std::size_t>(std::min<std::int64_t>(
                                 blocks * static_cast<std::int64_t>(kRawBlockSize), kMaxPayloadSize)));
  out.resize(kHeaderSize);
  VectorSink sink(out);
  if (!EncodeImage(sink)) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  // data() is asked for only now, since a pointer taken before the appends could have been left
  // behind by a reallocation.
  StoreHeader(m_header, out.data());
  return true;
}

// ---- decompression ---------------------------------------------------------

bool CBlockCodec::ReadHeader(std::span<const std::uint8_t> iif) {
  // Has to come first, as the loop below reads all 16 bytes.
  if (iif.size() < kHeaderSize) return Fail("truncated IIF file: it ends inside its 16-byte header");
  for (int i = 0; i < 4; ++i) m_header[i] = LoadI32(&iif[4 * static_cast<std::size_t>(i)]);
  m_width = m_header[0];
  m_height = m_header[1];
  const std::int32_t bitsPerPixel = m_header[2];
  const std::int32_t payloadSize = m_header[3];
  // Zero is let through: such an image simply has no blocks.
  if (m_width < 0 || m_height < 0)
    return Fail("invalid IIF file: negative image size " + std::to_string(m_width) + " x " +
                std::to_string(m_height));
  if (bitsPerPixel != 24 && bitsPerPixel != 32)
    return Fail("unsupported IIF file: " + std::to_string(bitsPerPixel) +
                " bits per pixel (24 or 32 expected)");
  if (payloadSize < 0) return Fail("invalid IIF file: negative payload size " + std::to_string(payloadSize));
  const std::size_t present = iif.size() - kHeaderSize;
  // Only a shortage is refused. Bytes behind the promised payload are left out of m_payload below.
  if (static_cast<std::size_t>(payloadSize) > present)
    return Fail("truncated IIF file: its header promises " + std::to_string(payloadSize) +
                " payload bytes, the file holds " + std::to_string(present));
  // Every block takes at least one byte, which bounds what the payload can describe.
  const std::int64_t blocks = BlocksAlong(m_width) * BlocksAlong(m_height);
  // Refuses a small file that claims a huge image before memory is taken for it: 1000 x 1000
  // pixels make 63 * 63 = 3969 blocks of 16 x 16, so a payload of 3000 bytes cannot be right.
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
  // A view into the caller's bytes and not a copy, so those have to stay in place until the blocks
  // are decoded.
  m_payload = iif.subspan(kHeaderSize, static_cast<std::size_t>(payloadSize));
  return true;
}

bool CBlockCodec::DecodeImage(std::vector<std::uint8_t>& bitmap) {
  // Every byte of the bitmap is written below, so a vector of the right size
  // is taken as it is.
  const auto fileSize = static_cast<std::size_t>(BitmapFileSize(m_width, m_height, m_bytesPerPixel));
  if (bitmap.size() != fileSize) {
    // Emptying the vector first frees the old memory and saves resize from copying contents that
    // are about to be overwritten.
    if (bitmap.capacity() < fileSize) bitmap = {};
    bitmap.resize(fileSize);
  }
  WriteBitmapHeader(bitmap.data(), m_width, m_height, m_bytesPerPixel);
  // The pixels start right behind the header, so the blocks are decoded into their final place
  // without another copy.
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
  // DecodeImage runs only after ReadHeader has succeeded, as it takes the size and the payload
  // from it.
  const bool ok = ReadHeader(iif) && DecodeImage(out);
  // Dropped on success and failure alike, since the caller's bytes may be gone after this call.
  m_payload = {};
  if (!ok) {
    // A refusal midway leaves some blocks decoded; the caller gets an empty vector instead of half
    // an image.
    out.clear();
    out.shrink_to_fit();
  }
  return ok;
}

// ---- files -----------------------------------------------------------------

int CBlockCodec::CompressFile(const char* bmpPath, const char* iifPath) {
  m_error.clear();
  if (!bmpPath || !*bmpPath) return FailFile("no input file given");
  std::vector<std::uint8_t> input;
  std::string reason;
  if (!ReadWholeFile(bmpPath, input, reason)) return FailFile(std::string(bmpPath) + ": " + reason);
  if (!ReadBitmap(input)) return FailFile(std::string(bmpPath) + ": " + m_error);

  // The header goes first with its payload size unknown, and is completed
  // once every block has been written behind it.
  const bool named = iifPath && *iifPath;
  FileReplacement file;
  // A failed opening does not end the call: its reason is kept for the last line, and encoding
  // goes on into the discarding sink.
  const bool opened = named && file.Open(iifPath, reason);
  FileSink fileSink(file);
  DiscardingSink discard;
  ByteSink& sink = opened ? static_cast<ByteSink&>(fileSink) : discard;
  std::uint8_t header[kHeaderSize] = {};
  sink.Append(header);
  if (!EncodeImage(sink)) return FailFile(std::string(bmpPath) + ": " + m_error);
  input = {};
  if (!named) return FailFile("no output file given");
  if (opened) {
    StoreHeader(m_header, header);
    // The finished header must be in the file before Commit, or the output would keep the zeros
    // written in its place.
    file.WriteAt(0, header);
    if (file.Commit(reason)) return 1;
  }
  // Reached when either the opening or Commit failed, with reason holding the message of that
  // step.
  return FailFile(std::string(iifPath) + ": " + reason);
}

// Decodes the whole image in memory before it looks at the output path, so a damaged input leaves
// an existing output file as it was.
int CBlockCodec::DecompressFile(const char* iifPath, const char* bmpPath) {
  m_error.clear();
  if (!iifPath || !*iifPath) return FailFile("no input file given");
  std::vector<std::uint8_t> input;
  std::string reason;
  if (!ReadWholeFile(iifPath, input, reason)) return FailFile(std::string(iifPath) + ": " + reason);
  std::vector<std::uint8_t> bitmap;
  if (!DecompressBytes(input, bitmap)) return FailFile(std::string(iifPath) + ": " + m_error);
  // The compressed bytes are no longer needed, and freeing them lowers the memory held while the
  // bitmap is written.
  input = {};
  return WriteBitmap(bmpPath, bitmap) ? 1 : 0;
}

bool CBlockCodec::WriteBitmap(const char* bmpPath, std::span<const std::uint8_t> bitmap) {
  if (!bmpPath || !*bmpPath) return Fail("no output file given");
  std::string reason;
  if (!ReplaceFile(bmpPath, bitmap, reason)) return Fail(std::string(bmpPath) + ": " + reason);
  return true;
}
