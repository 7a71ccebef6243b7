// CBlockCodec: one conversion between an uncompressed 24- or 32-bit bitmap
// and an IIF file, in either direction.
//
// The work is done memory to memory (CompressBytes, DecompressBytes); the file
// operations read the input whole, call them, and write the output through a
// temporary file that replaces the target only once it is complete.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "block_analysis.h"
#include "image_view.h"

class CBlockCodec {
 public:
  CBlockCodec() = default;
  virtual ~CBlockCodec() = default;
  CBlockCodec(const CBlockCodec&) = delete;
  CBlockCodec& operator=(const CBlockCodec&) = delete;

  // Converts a bitmap file into an IIF file, or back. Return 1 on success and
  // 0 on failure, with LastError() naming the file and the reason.
  int CompressFile(const char* bmpPath, const char* iifPath);
  int DecompressFile(const char* iifPath, const char* bmpPath);

  // The same conversions in memory. On failure return false, leave `out`
  // empty and set LastError() to the reason.
  bool CompressBytes(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& out);
  bool DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out);

  const std::string& LastError() const { return m_error; }
  // Bits per pixel of the image last converted: 24, or 32 when a fourth
  // channel was present (its bytes are not stored in IIF).
  int BitsPerPixel() const { return m_bytesPerPixel * 8; }

 private:
  bool EncodeImage();
  void BeginEncoding();
  bool EncodeBlock();
  bool WriteStream(const char* iifPath);
  bool DecodeImage();
  bool WriteBitmap(const char* bmpPath);
  bool Fail(std::string reason);

  iif::ImageView m_pixels;  // the image being compressed; rows stay in the input
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  int m_bytesPerPixel = 3;
  std::int64_t m_stride = 0;
  std::int64_t m_imageSize = 0;
  int m_blockX = 0;    // leftmost column of the current block
  int m_blockRow = 0;  // top row of the current block, counted from the bottom
  std::int32_t m_header[4] = {};  // width, height, bits per pixel, payload size
  iif::BlockStats m_block{};      // statistics of the current block
  std::vector<std::uint8_t> m_stream;  // compression: the IIF file as it grows
  std::span<const std::uint8_t> m_payload;  // decompression: the blocks
  std::vector<std::uint8_t>* m_bitmap = nullptr;  // decompression: the bitmap file built
  std::size_t m_streamSize = 0;
  std::size_t m_streamPos = 0;
  std::string m_error;
};
