// A decoded IIF file written a band at a time, as a bitmap or as a PNG file,
// so that the picture need never be whole in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "formats/picture.h"
#include "vorlane/iif.hpp"

namespace iif {

// Where a picture file is written: bytes appended in order, and where the
// output is a file rather than a pipe (Seekable), written over at any offset
// and read back as another reader would find them.
class PictureOutput {
 public:
  virtual ~PictureOutput() = default;
  virtual bool Seekable() const = 0;
  // A failure is kept by the output; later writes are then ignored.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // False where the bytes cannot all be read.
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
  virtual std::uint64_t Size() const = 0;
  // Whether a write has failed; the output's owner tells why.
  virtual bool Failed() const = 0;
};

// Pixels of a band: a few megabytes, small enough to stay in the caches
// between being decoded and written, large enough that the threads share each
// band well.
inline constexpr std::int64_t kBandPixels = std::int64_t{1} << 20;

// Whether a picture `width` pixels wide is decoded in bands of whole rows;
// a wider one, in bands of 16 rows' pieces, can be written only at places.
bool BandsOfWholeRows(std::int32_t width);

// A bitmap written a band at a time. Each band is decoded into one buffer
// laid out as its rows are in the file: bottom-up and, for a band of whole
// rows, each row filled to a multiple of 4 bytes, so that the band is one run
// of the file's bytes, written from there. Into a file the bands come in the
// IIF file's order, from the top of the picture down, each written at its
// place (the decoder finds each band's start as it goes); into a pipe they
// come from the bottom up, in the bitmap's order (the decoder walks all the
// blocks first for that). Where a single row of blocks is wider than a band,
// a band is a piece of 16 rows, each piece of a row written at its place (a
// file only). The bands are written on one thread of their own, each while the
// next is decoded into a second buffer (on the calling thread where no thread
// can be started).
class BitmapBands : public vorlane::BandSink {
 public:
  BitmapBands(PictureOutput& output, const vorlane::ImageInfo& info);
  ~BitmapBands() override;
  BitmapBands(const BitmapBands&) = delete;
  BitmapBands& operator=(const BitmapBands&) = delete;

  vorlane::BandOptions Options() const;
  void WriteHeader();
  vorlane::MutablePixelView Place(const vorlane::Band& band) override;
  void Take(const vorlane::Band& band) override;
  // Waits for the last band to be written.
  void Finish();

  // The band's bytes as the output holds them, into `bytes`, laid out as
  // Place lays them; `view` shows their pixels. False where they cannot be
  // read.
  bool ReadBack(const vorlane::Band& band, std::vector<std::uint8_t>& bytes, vorlane::PixelView& view);

 private:
  void Write(const vorlane::Band& band, const std::vector<std::uint8_t>& bytes);
  std::size_t PieceBytes(const vorlane::Band& band) const;
  std::uint64_t RowOffset(const vorlane::Band& band, int r) const;
  vorlane::MutablePixelView Lay(const vorlane::Band& band, std::vector<std::uint8_t>& bytes) const;

  PictureOutput& m_output;
  std::int32_t m_width, m_height;
  int m_bytesPerPixel;
  std::int64_t m_fileStride;
  bool m_inOrder;  // written in the file's order (else each band at its place)
  std::vector<std::uint8_t> m_buffers[2];
  int m_current = 0;  // the buffer Place gives
  // The writer: the band it is given, from the buffer other than the current.
  std::thread m_writer;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::optional<vorlane::Band> m_pending;  // handed over, not written yet
  std::exception_ptr m_failure;            // what the writing of the last band threw
  bool m_stop = false;
};

// Decodes `decoding` into `output` as a bitmap, a band at a time (from the
// bottom up into an output that is not Seekable, which needs bands of whole
// rows). On a refusal returns the codec's error with its message in `reason`.
vorlane::Error WriteBitmapBands(const Decoding& decoding, PictureOutput& output, std::string& reason);

// Decodes `decoding` into `output` as a PNG file, a band of rows at a time
// (bands of whole rows only), each band's R, G, B rows first handed to
// `change` where one is given (the block-mode map tints them so). Into an
// output that is not Seekable every block is checked first, since a pipe
// keeps what it is given.
using BandChange = std::function<void(const vorlane::Band& band, std::span<std::uint8_t> rgb)>;
vorlane::Error WritePngBands(const Decoding& decoding, PictureOutput& output, std::string& reason,
                             const BandChange& change = nullptr);

}  // namespace iif
