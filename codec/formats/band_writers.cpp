// Bitmaps and PNG files written a band at a time as an IIF file is decoded.
#include "formats/band_writers.h"

#include <exception>
#include <system_error>
#include <utility>

#include "core/iif_format.h"
#include "formats/bitmap_file.h"
#include "formats/png_file.h"

namespace iif {

// Decodes a picture band by band into a bitmap or a PNG file. In both cases the decoder drives a
// sink: Place lends it memory to fill, and Take receives the filled band. For a bitmap, Take hands
// the buffer to a writer thread and switches to the other one, with m_mutex guarding the
// hand-over; Finish has to follow the last band, since it is what brings a failed write to the
// caller. For a PNG, Take passes the rows straight to the encoder.
bool BandsOfWholeRows(std::int32_t width) { return BlocksAlong(width) * kBlockEdge * kBlockEdge <= kBandPixels; }

// m_inOrder settles the band order asked of the decoder and whether bytes are appended or placed,
// so the two always agree. The output is held by reference and must outlive this object.
BitmapBands::BitmapBands(PictureOutput& output, const vorlane::ImageInfo& info)
    : m_output(output),
      m_width(info.width),
      m_height(info.height),
      m_bytesPerPixel(info.bitsPerPixel / 8),
      m_fileStride(RowStride(info.width, info.bitsPerPixel / 8)),
      m_inOrder(!output.Seekable()) {}

// The pending band is waited for, as the thread still reads a buffer of this object. m_stop is set
// under the lock so that the writer cannot miss it between its test and its sleep. A failure not
// yet collected by Finish is dropped here.
BitmapBands::~BitmapBands() {
  if (!m_writer.joinable()) return;
  {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_pending; });
    m_stop = true;
  }
  m_wake.notify_all();
  m_writer.join();
}

vorlane::BandOptions BitmapBands::Options() const {
  vorlane::BandOptions options;
  options.bandPixels = kBandPixels;
  options.bottomUp = m_inOrder;
  return options;
}

void BitmapBands::WriteHeader() {
  std::uint8_t header[kBitmapHeaderSize];
  WriteBitmapHeader(header, m_width, m_height, m_bytesPerPixel);
  if (m_inOrder)
    m_output.Write(header);
  else
    m_output.WriteAt(0, header);
}

vorlane::MutablePixelView BitmapBands::Place(const vorlane::Band& band) { return Lay(band, m_buffers[m_current]); }

void BitmapBands::Take(const vorlane::Band& band) {
  // Until the previous band is written, its buffer is the one about to become current. Waiting
  // here keeps at most one band in flight and raises that band's failure before another is handed
  // over.
  Finish();
  if (!m_writer.joinable()) {
    try {
      m_writer = std::thread([this] {
        std::unique_lock lock(m_mutex);
        for (;;) {
          m_wake.wait(lock, [this] { return m_stop || m_pending; });
          // Awake with nothing pending means m_stop; a band still pending is written first.
          if (!m_pending) return;
          const vorlane::Band pending = *m_pending;
          // The reference stays good after the unlock: Take does not switch buffers again until
          // m_pending is reset below.
          const std::vector<std::uint8_t>& buffer = m_buffers[m_current ^ 1];
          lock.unlock();
          std::exception_ptr failure;
          try {
            Write(pending, buffer);
          } catch (...) {
            failure = std::current_exception();  // for the calling thread to meet
          }
          lock.lock();
          m_failure = failure;
          m_pending.reset();
          m_wake.notify_all();
        }
      });
    } catch (const std::system_error&) {
      // The buffers are not switched, since this one is free again once Write returns. The next
      // band tries again to start the thread.
      Write(band, m_buffers[m_current]);  // no thread to be had: written here
      return;
    }
  }
  {
    const std::lock_guard lock(m_mutex);
    // Both change under one lock, because the writer derives its buffer from m_current: going from
    // 0 to 1 here makes it read 1 ^ 1 = 0, the buffer just filled.
    m_pending = band;
    m_current ^= 1;  // the writer takes the other buffer from here on
  }
  m_wake.notify_all();
}

void BitmapBands::Finish() {
  std::unique_lock lock(m_mutex);
  m_wake.wait(lock, [this] { return !m_pending; });
  // The exchange clears the failure, so it is thrown once and a later Finish does not repeat it.
  if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
}

// Does not wait for the writer, so a band just given to Take needs a Finish before it is read
// back.
bool BitmapBands::ReadBack(const vorlane::Band& band, std::vector<std::uint8_t>& bytes, vorlane::PixelView& view) {
  const vorlane::MutablePixelView laid = Lay(band, bytes);
  view = {laid.pixels, laid.width, laid.height, laid.stride, laid.order};
  // In a bottom-up file the band's last row has the lowest offset, so one read from there covers
  // all its rows.
  if (band.width == m_width) return m_output.ReadAt(RowOffset(band, band.height - 1), bytes);
  const std::size_t used = PieceBytes(band);
  for (int r = 0; r < band.height; ++r)
    if (!m_output.ReadAt(RowOffset(band, r), {bytes.data() + static_cast<std::size_t>(band.height - 1 - r) * used, used}))
      return false;
  return true;
}

void BitmapBands::Write(const vorlane::Band& band, const std::vector<std::uint8_t>& bytes) {
  if (band.width == m_width) {
    if (m_inOrder)
      m_output.Write(bytes);
    else
      m_output.WriteAt(RowOffset(band, band.height - 1), bytes);
    return;
  }
  static constexpr std::uint8_t kFill[3] = {};
  const std::size_t used = PieceBytes(band);
  // The bytes that fill a row to a multiple of 4: 5 pixels of 3 bytes take 15 of a stride of 16,
  // leaving 1.
  const std::size_t fill = static_cast<std::size_t>(m_fileStride) - static_cast<std::size_t>(m_width) * m_bytesPerPixel;
  for (int r = 0; r < band.height; ++r) {
    const std::uint64_t offset = RowOffset(band, r);
    m_output.WriteAt(offset, {bytes.data() + static_cast<std::size_t>(band.height - 1 - r) * used, used});
    // Only the piece that reaches the right edge writes the row's fill.
    if (band.x + band.width == m_width && fill > 0) m_output.WriteAt(offset + used, {kFill, fill});
  }
}

std::size_t BitmapBands::PieceBytes(const vorlane::Band& band) const {
  return static_cast<std::size_t>(band.width) * static_cast<std::size_t>(m_bytesPerPixel);
}

// Where row r of the band (from its top) starts in the file.
std::uint64_t BitmapBands::RowOffset(const vorlane::Band& band, int r) const {
  // In a picture 100 rows high, a band with top 16 has its row 0 at file row 83 and its row 15 at
  // 68.
  const std::int64_t fileRow = std::int64_t{m_height} - 1 - band.top - r;
  return kBitmapHeaderSize + static_cast<std::uint64_t>(fileRow * m_fileStride) +
         static_cast<std::uint64_t>(band.x) * static_cast<std::uint64_t>(m_bytesPerPixel);
}

// `bytes` sized for the band, its rows bottom-up. The fill bytes of whole
// rows are never decoded into: they are 0 from the first band on, since
// every band of whole rows has the same stride.
vorlane::MutablePixelView BitmapBands::Lay(const vorlane::Band& band, std::vector<std::uint8_t>& bytes) const {
  const auto stride = band.width == m_width ? static_cast<std::size_t>(m_fileStride) : PieceBytes(band);
  bytes.resize(stride * static_cast<std::size_t>(band.height));
  // The view starts at the last row in memory and steps backwards: with 16 rows of 48 bytes the
  // band's top row is at byte 720 and its bottom row at 0.
  return {bytes.data() + (static_cast<std::size_t>(band.height) - 1) * stride, band.width, band.height,
          -static_cast<std::ptrdiff_t>(stride),
          m_bytesPerPixel == 4 ? vorlane::ChannelOrder::kBgrx : vorlane::ChannelOrder::kBgr};
}

vorlane::Error WriteBitmapBands(const Decoding& decoding, PictureOutput& output, std::string& reason) {
  BitmapBands bands(output, decoding.info);
  bands.WriteHeader();
  const vorlane::Error error = decoding.codec.DecodeBands(decoding.iif, bands, bands.Options(), decoding.options);
  // Run even when decoding was refused, so that a failed write is thrown here and not lost in the
  // destructor.
  bands.Finish();
  if (error != vorlane::Error::kNone) reason = decoding.codec.LastMessage();
  return error;
}

namespace {

// Each band's rows handed to the PNG writer as they come.
class PngRows : public vorlane::BandSink {
 public:
  PngRows(PngRowWriter& png, const BandChange& change) : m_png(png), m_change(change) {}
  vorlane::MutablePixelView Place(const vorlane::Band& band) override {
    m_rgb.resize(3 * static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
    return {m_rgb.data(), band.width, band.height, 3 * static_cast<std::ptrdiff_t>(band.width),
            vorlane::ChannelOrder::kRgb};
  }
  void Take(const vorlane::Band& band) override {
    // The change works on the buffer in place, before the rows are encoded.
    if (m_change) m_change(band, m_rgb);
    for (int y = 0; y < band.height; ++y) m_png.Row(m_rgb.data() + 3 * static_cast<std::size_t>(y) * band.width);
  }

 private:
  PngRowWriter& m_png;
  const BandChange& m_change;
  std::vector<std::uint8_t> m_rgb;
};

}  // namespace

vorlane::Error WritePngBands(const Decoding& decoding, PictureOutput& output, std::string& reason,
                             const BandChange& change) {
  // A pipe keeps what it is given: every block is checked before the first byte.
  if (!output.Seekable())
    if (const vorlane::Error error = decoding.codec.ForEachBlock(decoding.iif, [](const vorlane::BlockInfo&) {});
        error != vorlane::Error::kNone) {
      reason = decoding.codec.LastMessage();
      return error;
    }
  PngRowWriter png;
  png.Begin(decoding.info.width, decoding.info.height,
            [&output](std::span<const std::uint8_t> bytes) { output.Write(bytes); });
  PngRows rows(png, change);
  vorlane::BandOptions bands;
  bands.bandPixels = kBandPixels;
  // If Begin has already failed nothing is decoded, and the check of Complete below reports the
  // reason.
  if (!png.Failed())
    if (const vorlane::Error error = decoding.codec.DecodeBands(decoding.iif, rows, bands, decoding.options);
        error != vorlane::Error::kNone) {
      reason = decoding.codec.LastMessage();
      return error;
    }
  // Take does not look at how a row fared, so a failure while encoding comes to light here, after
  // the decoder has reported success.
  if (!png.Complete()) {
    reason = png.Failed() ? png.Reason() : "cannot write a PNG file: it was left unfinished";
    return vorlane::Error::kCannotWrite;
  }
  return vorlane::Error::kNone;
}

}  // namespace iif
