#include "block_codec.h"

#include <cstring>

#include "bitmap_file.h"
#include "block_reader.h"
#include "block_writer.h"
#include "file_io.h"
#include "iif_format.h"

using namespace iif;

bool CBlockCodec::Fail(std::string reason) {
  m_error = std::move(reason);
  return false;
}

// ---- compression -----------------------------------------------------------

bool CBlockCodec::CompressBytes(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& out) {
  m_error.clear();
  out.clear();
  const std::string refusal = ParseBitmap(bmp, m_pixels);
  if (!refusal.empty()) return Fail(refusal);
  m_width = m_pixels.width;
  m_height = m_pixels.height;
  m_bytesPerPixel = m_pixels.bytesPerPixel;
  m_stride = RowStride(m_width, m_bytesPerPixel);
  m_imageSize = m_stride * m_height;
  if (!EncodeImage()) {
    m_stream = {};
    return false;
  }
  out.swap(m_stream);
  m_stream = {};
  return true;
}

void CBlockCodec::BeginEncoding() {
  m_header[0] = m_width;
  m_header[1] = m_height;
  m_header[2] = m_bytesPerPixel * 8;
  m_header[3] = 0;
  m_stream.assign(kHeaderSize, 0);
  m_streamSize = kHeaderSize;
  m_streamPos = m_streamSize;
}

bool CBlockCodec::EncodeImage() {
  // Even at the smallest block size the payload must fit its 32-bit word.
  const std::int64_t blocks = BlocksAlong(m_width) * BlocksAlong(m_height);
  if (blocks * static_cast<std::int64_t>(kSingleColourBlockSize) > kMaxPayloadSize)
    return Fail("image too large: " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels cannot fit in an IIF file");
  BeginEncoding();
  bool ok = true;
  ForEachBlock(m_width, m_height, [&](const BlockExtent& block) {
    if (!ok) return;
    m_blockX = block.blockX;
    m_blockRow = block.blockRow;
    ok = EncodeBlock();
  });
  if (!ok) return false;
  m_header[3] = static_cast<std::int32_t>(m_streamSize - kHeaderSize);
  for (int i = 0; i < 4; ++i) StoreU32(&m_stream[4 * static_cast<std::size_t>(i)], static_cast<std::uint32_t>(m_header[i]));
  return true;
}

bool CBlockCodec::EncodeBlock() {
  const BlockExtent block(m_blockX, m_blockRow, m_width);
  AnalyseBlock(m_pixels, block, m_block);
  const std::size_t size = m_block.BlockSize();
  if (static_cast<std::int64_t>(m_streamSize - kHeaderSize + size) > kMaxPayloadSize)
    return Fail("image too large: its IIF file would exceed the format's limit of 2 GiB");
  m_stream.resize(m_streamSize + size);
  WriteBlock(m_block, m_pixels, block, m_stream.data() + m_streamPos);
  m_streamSize += size;
  m_streamPos = m_streamSize;
  return true;
}

// ---- decompression ---------------------------------------------------------

bool CBlockCodec::DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out) {
  m_error.clear();
  out.clear();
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
  const std::int64_t fileSize = BitmapFileSize(m_width, m_height, m_bytesPerPixel);
  if (fileSize < 0)
    return Fail("image too large: a " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " bitmap exceeds the 4 GiB a BMP file can hold");

  m_payload = iif.subspan(kHeaderSize, static_cast<std::size_t>(payloadSize));
  m_streamSize = m_payload.size();
  m_streamPos = 0;
  out.assign(static_cast<std::size_t>(fileSize), 0);
  WriteBitmapHeader(out.data(), m_width, m_height, m_bytesPerPixel);
  m_bitmap = &out;
  const bool ok = DecodeImage();
  m_bitmap = nullptr;
  m_payload = {};
  if (!ok) {
    out.clear();
    out.shrink_to_fit();
  }
  return ok;
}

bool CBlockCodec::DecodeImage() {
  const MutableImageView image{m_bitmap->data() + kBitmapHeaderSize, static_cast<std::ptrdiff_t>(m_stride),
                               m_width, m_height, m_bytesPerPixel};
  std::int64_t index = 0;
  const char* refusal = nullptr;
  ForEachBlock(m_width, m_height, [&](const BlockExtent& block) {
    if (refusal) return;
    m_blockX = block.blockX;
    m_blockRow = block.blockRow;
    BlockLayout layout;
    refusal = MeasureBlock(m_payload.data() + m_streamPos, m_streamSize - m_streamPos, layout);
    if (refusal) return;
    DecodeBlock(m_payload.data() + m_streamPos, layout, image, block);
    m_streamPos += layout.size;
    ++index;
  });
  // Bytes behind the last block are not looked at.
  if (refusal)
    return Fail("invalid IIF file: block " + std::to_string(index) + " (at payload byte " +
                std::to_string(m_streamPos) + "): " + refusal);
  return true;
}

// ---- files -----------------------------------------------------------------

int CBlockCodec::CompressFile(const char* bmpPath, const char* iifPath) {
  m_error.clear();
  if (!bmpPath || !*bmpPath) return Fail("no input file given"), 0;
  std::vector<std::uint8_t> input;
  std::string reason;
  if (!ReadWholeFile(bmpPath, input, reason)) return Fail(std::string(bmpPath) + ": " + reason), 0;
  std::vector<std::uint8_t> output;
  if (!CompressBytes(input, output)) return Fail(std::string(bmpPath) + ": " + m_error), 0;
  input = {};
  m_stream.swap(output);
  const bool written = WriteStream(iifPath);
  m_stream = {};
  return written ? 1 : 0;
}

bool CBlockCodec::WriteStream(const char* iifPath) {
  if (!iifPath || !*iifPath) return Fail("no output file given");
  std::string reason;
  if (!ReplaceFile(iifPath, m_stream, reason)) return Fail(std::string(iifPath) + ": " + reason);
  return true;
}

int CBlockCodec::DecompressFile(const char* iifPath, const char* bmpPath) {
  m_error.clear();
  if (!iifPath || !*iifPath) return Fail("no input file given"), 0;
  std::vector<std::uint8_t> input;
  std::string reason;
  if (!ReadWholeFile(iifPath, input, reason)) return Fail(std::string(iifPath) + ": " + reason), 0;
  std::vector<std::uint8_t> bitmap;
  if (!DecompressBytes(input, bitmap)) return Fail(std::string(iifPath) + ": " + m_error), 0;
  input = {};
  m_bitmap = &bitmap;
  const bool written = WriteBitmap(bmpPath);
  m_bitmap = nullptr;
  return written ? 1 : 0;
}

bool CBlockCodec::WriteBitmap(const char* bmpPath) {
  if (!bmpPath || !*bmpPath) return Fail("no output file given");
  std::string reason;
  if (!ReplaceFile(bmpPath, *m_bitmap, reason)) return Fail(std::string(bmpPath) + ": " + reason);
  return true;
}
