// CBlockCodec: bitmaps, PNG files and files around the public codec.
#include "files/block_codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <string_view>
#include <system_error>

#include "core/iif_format.h"
#include "formats/bitmap_file.h"
#include "formats/block_map.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "formats/png_file.h"

using namespace iif;

namespace {

// The path that stands for standard input or output, when that is asked for.
constexpr char kStandardStream[] = "-";

const char kNoPngWriting[] = "PNG files cannot be written: this program was built without libspng";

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

CBlockCodec::Failure FailureOf(PngError error) {
  switch (error) {
    case PngError::kUnsupported: return CBlockCodec::Failure::kUnsupportedBitmap;
    case PngError::kTruncated: return CBlockCodec::Failure::kTruncatedBitmap;
    case PngError::kTooLarge: return CBlockCodec::Failure::kImageTooLarge;
    case PngError::kInvalid:
    case PngError::kNone: break;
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

// Where red, green and blue are in a pixel of a view.
struct ChannelPlaces {
  int red, green, blue, bytes;
  explicit ChannelPlaces(vorlane::ChannelOrder order)
      : red(order == vorlane::ChannelOrder::kRgb || order == vorlane::ChannelOrder::kRgbx ? 0 : 2),
        green(1),
        blue(2 - red),
        bytes(vorlane::BytesPerPixel(order)) {}
};

// Whether two views of the same size hold the same colours; if not, (x, y)
// is the first pixel that differs, row by row from the top.
bool SameColours(const vorlane::PixelView& a, const vorlane::PixelView& b, int& x, int& y) {
  const ChannelPlaces pa(a.order), pb(b.order);
  for (y = 0; y < a.height; ++y) {
    const std::uint8_t* p = a.pixels + y * a.stride;
    const std::uint8_t* q = b.pixels + y * b.stride;
    for (x = 0; x < a.width; ++x, p += pa.bytes, q += pb.bytes)
      if (p[pa.red] != q[pb.red] || p[pa.green] != q[pb.green] || p[pa.blue] != q[pb.blue]) return false;
  }
  return true;
}

std::string PixelName(int x, int y) {
  // Appended in turn: GCC 12 warns of a false overlap in "(" + std::string.
  std::string name = "(";
  name += std::to_string(x);
  name += ", ";
  name += std::to_string(y);
  name += ")";
  return name;
}

// Pixels of a band of a bitmap decompressed a band at a time: a few
// megabytes, small enough to stay in the caches between being decoded and
// written, large enough that the threads share each band well.
constexpr std::int64_t kBandPixels = std::int64_t{1} << 20;

// A bitmap written a band at a time. Each band is decoded into one buffer
// laid out as its rows are in the file: bottom-up and, for a band of whole
// rows, each row filled to a multiple of 4 bytes, so that the band is one run
// of the file's bytes, written from there. Into a file the bands come in the
// IIF file's order, from the top of the picture down, each written at its
// place (the decoder finds each band's start as it goes); into a pipe they
// come from the bottom up, in the bitmap's order (the decoder walks all the
// blocks first for that). Where a single row of blocks is wider than a band,
// a band is a piece of 16 rows, each piece of a row written at its place (a
// file only).
class BitmapBands : public vorlane::BandSink {
 public:
  BitmapBands(OutputFile& file, std::int32_t width, std::int32_t height, int bytesPerPixel)
      : m_file(file),
        m_width(width),
        m_height(height),
        m_bytesPerPixel(bytesPerPixel),
        m_fileStride(RowStride(width, bytesPerPixel)),
        m_inOrder(!file.Seekable()) {}

  vorlane::BandOptions Options() const {
    vorlane::BandOptions options;
    options.bandPixels = kBandPixels;
    options.bottomUp = m_inOrder;
    return options;
  }
  // Whether the bands are whole rows, written in order.
  static bool WholeRows(std::int32_t width) {
    return iif::BlocksAlong(width) * iif::kBlockEdge * iif::kBlockEdge <= kBandPixels;
  }

  void WriteHeader() {
    std::uint8_t header[kBitmapHeaderSize];
    WriteBitmapHeader(header, m_width, m_height, m_bytesPerPixel);
    if (m_inOrder)
      m_file.Write(header);
    else
      m_file.WriteAt(0, header);
  }

  ~BitmapBands() { Finish(); }

  // A band is written on a thread of its own while the next one is decoded
  // into the other buffer.
  vorlane::MutablePixelView Place(const vorlane::Band& band) override { return Lay(band, m_buffers[m_current]); }

  void Take(const vorlane::Band& band) override {
    Finish();
    try {
      m_writing = std::async(std::launch::async, [this, band, buffer = m_current] { Write(band, m_buffers[buffer]); });
    } catch (const std::system_error&) {
      Write(band, m_buffers[m_current]);  // no thread to be had: written here
    }
    m_current ^= 1;
  }

  // Waits for the last band to be written.
  void Finish() {
    if (m_writing.valid()) m_writing.get();
  }

  // The band's bytes as the file holds them, into `bytes`, laid out as Place
  // lays them; `view` shows their pixels. False where they cannot be read.
  bool ReadBack(const vorlane::Band& band, std::vector<std::uint8_t>& bytes, vorlane::PixelView& view) {
    const vorlane::MutablePixelView laid = Lay(band, bytes);
    view = {laid.pixels, laid.width, laid.height, laid.stride, laid.order};
    if (band.width == m_width) return m_file.ReadAt(RowOffset(band, band.height - 1), bytes);
    const std::size_t used = PieceBytes(band);
    for (int r = 0; r < band.height; ++r)
      if (!m_file.ReadAt(RowOffset(band, r), {bytes.data() + static_cast<std::size_t>(band.height - 1 - r) * used, used}))
        return false;
    return true;
  }

 private:
  void Write(const vorlane::Band& band, const std::vector<std::uint8_t>& bytes) {
    if (band.width == m_width) {
      if (m_inOrder)
        m_file.Write(bytes);
      else
        m_file.WriteAt(RowOffset(band, band.height - 1), bytes);
      return;
    }
    static constexpr std::uint8_t kFill[3] = {};
    const std::size_t used = PieceBytes(band);
    const std::size_t fill = static_cast<std::size_t>(m_fileStride) - static_cast<std::size_t>(m_width) * m_bytesPerPixel;
    for (int r = 0; r < band.height; ++r) {
      const std::uint64_t offset = RowOffset(band, r);
      m_file.WriteAt(offset, {bytes.data() + static_cast<std::size_t>(band.height - 1 - r) * used, used});
      if (band.x + band.width == m_width && fill > 0) m_file.WriteAt(offset + used, {kFill, fill});
    }
  }

  std::size_t PieceBytes(const vorlane::Band& band) const {
    return static_cast<std::size_t>(band.width) * static_cast<std::size_t>(m_bytesPerPixel);
  }
  // Where row r of the band (from its top) starts in the file.
  std::uint64_t RowOffset(const vorlane::Band& band, int r) const {
    const std::int64_t fileRow = std::int64_t{m_height} - 1 - band.top - r;
    return kBitmapHeaderSize + static_cast<std::uint64_t>(fileRow * m_fileStride) +
           static_cast<std::uint64_t>(band.x) * static_cast<std::uint64_t>(m_bytesPerPixel);
  }
  // `bytes` sized for the band, its rows bottom-up. The fill bytes of whole
  // rows are never decoded into: they are 0 from the first band on, since
  // every band of whole rows has the same stride.
  vorlane::MutablePixelView Lay(const vorlane::Band& band, std::vector<std::uint8_t>& bytes) const {
    const auto stride = band.width == m_width ? static_cast<std::size_t>(m_fileStride) : PieceBytes(band);
    bytes.resize(stride * static_cast<std::size_t>(band.height));
    return {bytes.data() + (static_cast<std::size_t>(band.height) - 1) * stride, band.width, band.height,
            -static_cast<std::ptrdiff_t>(stride),
            m_bytesPerPixel == 4 ? vorlane::ChannelOrder::kBgrx : vorlane::ChannelOrder::kBgr};
  }

  OutputFile& m_file;
  std::int32_t m_width, m_height;
  int m_bytesPerPixel;
  std::int64_t m_fileStride;
  bool m_inOrder;  // written in the file's order (else each band at its place)
  std::vector<std::uint8_t> m_buffers[2];
  int m_current = 0;              // the buffer Place gives
  std::future<void> m_writing;   // the band being written from the other one
};

}  // namespace

CBlockCodec::CBlockCodec() = default;
CBlockCodec::~CBlockCodec() = default;

CBlockCodec::ImageFormat CBlockCodec::FormatForName(const char* path) {
  const std::string_view name(path ? path : "");
  if (name.size() < 4) return ImageFormat::kBitmap;
  std::string last(name.substr(name.size() - 4));
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return last == ".png" ? ImageFormat::kPng : ImageFormat::kBitmap;
}

bool CBlockCodec::PngSupported() { return iif::PngSupported(); }

void CBlockCodec::BeforeVerify(std::vector<std::uint8_t>&) {}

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

bool CBlockCodec::ReadImage(std::span<const std::uint8_t> bytes, ImageFormat format) {
  m_sourceChannelBits = 8;
  return format == ImageFormat::kPng ? ReadPngImage(bytes) : ReadBitmap(bytes);
}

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

bool CBlockCodec::ReadPngImage(std::span<const std::uint8_t> png) {
  std::string reason;
  PngImage image;
  const PngError error = ReadPng(png, m_reduceSixteenBits, m_converted, image, reason);
  m_sourceChannelBits = image.bitDepth;
  if (error != PngError::kNone) {
    m_converted = {};
    return Fail(reason, FailureOf(error));
  }
  m_pixels = image.pixels;
  m_width = m_pixels.width;
  m_height = m_pixels.height;
  m_bytesPerPixel = 3;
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

bool CBlockCodec::CompressBytes(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& out,
                                ImageFormat format) {
  m_error.clear();
  m_failure = Failure::kNone;
  m_codecError = vorlane::Error::kNone;
  m_fourthChannel = FourthChannel::kNone;
  out.clear();
  return ReadImage(image, format) && EncodeImage(out);
}

bool CBlockCodec::VerifyEncoded(std::vector<std::uint8_t>& iif) {
  BeforeVerify(iif);
  std::vector<std::uint8_t> rgb;
  if (!DecodeRgb(iif, rgb))
    return Fail("verification failed: the IIF file made cannot be read back: " + m_error, Failure::kVerifyFailed);
  const vorlane::PixelView back{rgb.data(), m_width, m_height, 3 * static_cast<std::ptrdiff_t>(m_width),
                                vorlane::ChannelOrder::kRgb};
  int x = 0, y = 0;
  if (!SameColours(m_pixels, back, x, y))
    return Fail("verification failed: the IIF file made decodes to other pixels, the first at " + PixelName(x, y),
                Failure::kVerifyFailed);
  return true;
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

bool CBlockCodec::DecodeRgb(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& rgb) {
  rgb.resize(3 * static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height));
  const vorlane::Error error = m_codec.Decode(
      iif, {rgb.data(), m_width, m_height, 3 * static_cast<std::ptrdiff_t>(m_width), vorlane::ChannelOrder::kRgb},
      CodecOptions());
  return error == vorlane::Error::kNone || FailCodec(error);
}

bool CBlockCodec::DecodeImage(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out, ImageFormat format) {
  if (format == ImageFormat::kPng) {
    std::string reason;
    const bool ok = DecodeRgb(iif, m_converted) &&
                    (WritePng({m_converted.data(), m_width, m_height, 3 * static_cast<std::ptrdiff_t>(m_width),
                               vorlane::ChannelOrder::kRgb},
                              out, reason) ||
                     Fail(reason, Failure::kCannotWrite));
    m_converted = {};
    return ok;
  }
  // Every byte of the bitmap is written below, so a vector of the right size
  // is taken as it is.
  const auto fileSize = static_cast<std::size_t>(BitmapFileSize(m_width, m_height, m_bytesPerPixel));
  if (out.size() != fileSize) {
    if (out.capacity() < fileSize) out = {};
    out.resize(fileSize);
  }
  WriteBitmapHeader(out.data(), m_width, m_height, m_bytesPerPixel);
  ClearRowFill(out.data(), m_width, m_height, m_bytesPerPixel);
  const vorlane::Error error =
      m_codec.Decode(iif, BitmapPixels(out.data(), m_width, m_height, m_bytesPerPixel), CodecOptions());
  return error == vorlane::Error::kNone || FailCodec(error);
}

bool CBlockCodec::DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out,
                                  ImageFormat format) {
  m_error.clear();
  m_failure = Failure::kNone;
  m_codecError = vorlane::Error::kNone;
  const bool ok = ReadHeader(iif) && DecodeImage(iif, out, format);
  if (!ok) {
    out.clear();
    out.shrink_to_fit();
  }
  return ok;
}

bool CBlockCodec::VerifyDecoded(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& image,
                                ImageFormat format) {
  BeforeVerify(image);
  // The output read back as a reader of its format reads it ...
  std::string reason;
  std::vector<std::uint8_t> converted;
  vorlane::PixelView written;
  bool read;
  if (format == ImageFormat::kPng) {
    PngImage png;
    read = ReadPng(image, false, converted, png, reason) == PngError::kNone;
    written = png.pixels;
  } else {
    BitmapImage bitmap;
    read = ParseBitmap(image, bitmap, converted, reason) == BitmapError::kNone;
    written = bitmap.pixels;
  }
  if (!read) return Fail("verification failed: the file made cannot be read back: " + reason, Failure::kVerifyFailed);
  // ... and the IIF file decoded once more.
  std::vector<std::uint8_t> rgb;
  if (!DecodeRgb(iif, rgb)) return false;
  const vorlane::PixelView decoded{rgb.data(), m_width, m_height, 3 * static_cast<std::ptrdiff_t>(m_width),
                                   vorlane::ChannelOrder::kRgb};
  int x = 0, y = 0;
  if (written.width != m_width || written.height != m_height)
    return Fail("verification failed: the file made holds a " + std::to_string(written.width) + " x " +
                    std::to_string(written.height) + " image",
                Failure::kVerifyFailed);
  if (!SameColours(written, decoded, x, y))
    return Fail("verification failed: the file made holds other pixels, the first at " + PixelName(x, y),
                Failure::kVerifyFailed);
  return true;
}

bool CBlockCodec::DecodeBitmapBands(std::span<const std::uint8_t> iif, OutputFile& file) {
  BitmapBands bands(file, m_width, m_height, m_bytesPerPixel);
  bands.WriteHeader();
  const vorlane::Error error = m_codec.DecodeBands(iif, bands, bands.Options(), CodecOptions());
  bands.Finish();
  return error == vorlane::Error::kNone || FailCodec(error);
}

bool CBlockCodec::DecodePngBands(std::span<const std::uint8_t> iif, OutputFile& file) {
  // A pipe keeps what it is given: every block is checked before the first byte.
  if (!file.Seekable())
    if (const vorlane::Error error = m_codec.ForEachBlock(iif, [](const vorlane::BlockInfo&) {});
        error != vorlane::Error::kNone)
      return FailCodec(error);
  PngRowWriter png;
  png.Begin(m_width, m_height, [&file](std::span<const std::uint8_t> bytes) { file.Write(bytes); });
  class Rows : public vorlane::BandSink {
   public:
    explicit Rows(PngRowWriter& png) : m_png(png) {}
    vorlane::MutablePixelView Place(const vorlane::Band& band) override {
      m_rgb.resize(3 * static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
      return {m_rgb.data(), band.width, band.height, 3 * static_cast<std::ptrdiff_t>(band.width),
              vorlane::ChannelOrder::kRgb};
    }
    void Take(const vorlane::Band& band) override {
      for (int y = 0; y < band.height; ++y) m_png.Row(m_rgb.data() + 3 * static_cast<std::size_t>(y) * band.width);
    }

   private:
    PngRowWriter& m_png;
    std::vector<std::uint8_t> m_rgb;
  } rows(png);
  vorlane::BandOptions bands;
  bands.bandPixels = kBandPixels;
  if (!png.Failed())
    if (const vorlane::Error error = m_codec.DecodeBands(iif, rows, bands, CodecOptions()); error != vorlane::Error::kNone)
      return FailCodec(error);
  if (!png.Complete()) return Fail(png.Failed() ? png.Reason() : "cannot write a PNG file: it was left unfinished",
                                   Failure::kCannotWrite);
  return true;
}

// The bitmap written read back from the file, band by band, against the IIF
// file decoded once more.
bool CBlockCodec::VerifyBitmapBands(std::span<const std::uint8_t> iif, OutputFile& file) {
  if (file.Failed()) return true;  // Commit tells why
  std::uint8_t header[kBitmapHeaderSize], written[kBitmapHeaderSize];
  WriteBitmapHeader(header, m_width, m_height, m_bytesPerPixel);
  if (!file.ReadAt(0, written))
    return Fail("verification failed: the file made cannot be read back", Failure::kVerifyFailed);
  if (std::memcmp(header, written, sizeof header) != 0)
    return Fail("verification failed: the file made cannot be read back: its header is not the one written",
                Failure::kVerifyFailed);

  class Comparison : public vorlane::BandSink {
   public:
    Comparison(CBlockCodec& codec, BitmapBands& bands) : m_codec(codec), m_bands(bands) {}
    std::string failure;  // the first difference found

    vorlane::MutablePixelView Place(const vorlane::Band& band) override {
      m_rgb.resize(3 * static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
      return {m_rgb.data(), band.width, band.height, 3 * static_cast<std::ptrdiff_t>(band.width),
              vorlane::ChannelOrder::kRgb};
    }
    void Take(const vorlane::Band& band) override {
      if (!failure.empty()) return;
      vorlane::PixelView written;
      if (!m_bands.ReadBack(band, m_written, written)) {
        failure = "verification failed: the file made cannot be read back";
        return;
      }
      m_codec.BeforeVerify(m_written);
      const vorlane::PixelView decoded{m_rgb.data(), band.width, band.height,
                                       3 * static_cast<std::ptrdiff_t>(band.width), vorlane::ChannelOrder::kRgb};
      int x = 0, y = 0;
      if (!SameColours(written, decoded, x, y))
        failure = "verification failed: the file made holds other pixels, the first at " +
                  PixelName(band.x + x, band.top + y);
    }

   private:
    CBlockCodec& m_codec;
    BitmapBands& m_bands;
    std::vector<std::uint8_t> m_rgb, m_written;
  };
  BitmapBands bands(file, m_width, m_height, m_bytesPerPixel);
  Comparison comparison(*this, bands);
  const vorlane::Error error = m_codec.DecodeBands(iif, comparison, bands.Options(), CodecOptions());
  if (error != vorlane::Error::kNone) return FailCodec(error);
  return comparison.failure.empty() || Fail(comparison.failure, Failure::kVerifyFailed);
}

// The PNG file written read back from the file a piece at a time, decoded
// row by row against the IIF file decoded once more, band by band.
bool CBlockCodec::VerifyPngBands(std::span<const std::uint8_t> iif, OutputFile& file) {
  if (file.Failed()) return true;  // Commit tells why
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece;
  std::size_t used = 0;       // bytes of the piece handed to the reader
  std::uint64_t offset = 0;   // where the next piece starts in the file
  bool unreadable = false;
  const auto input = [&](std::span<std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      if (used == piece.size()) {
        const std::uint64_t left = file.Size() - offset;
        if (left == 0) return false;
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
        if (!file.ReadAt(offset, piece)) {
          unreadable = true;
          return false;
        }
        BeforeVerify(piece);
        offset += piece.size();
        used = 0;
      }
      const std::size_t n = std::min(bytes.size() - done, piece.size() - used);
      std::memcpy(bytes.data() + done, piece.data() + used, n);
      done += n;
      used += n;
    }
    return true;
  };
  const auto cannotRead = [&](const std::string& reason) {
    return Fail(unreadable ? "verification failed: the file made cannot be read back"
                           : "verification failed: the file made cannot be read back: " + reason,
                Failure::kVerifyFailed);
  };
  PngRowReader png;
  int width = 0, height = 0;
  if (!png.Begin(input, width, height)) return cannotRead(png.Reason());
  if (width != m_width || height != m_height)
    return Fail("verification failed: the file made holds a " + std::to_string(width) + " x " +
                    std::to_string(height) + " image",
                Failure::kVerifyFailed);

  class Comparison : public vorlane::BandSink {
   public:
    explicit Comparison(PngRowReader& png) : m_png(png) {}
    std::string failure;  // the first difference found
    bool unread = false;  // the reader failed; it says why

    vorlane::MutablePixelView Place(const vorlane::Band& band) override {
      m_rgb.resize(3 * static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
      m_row.resize(3 * static_cast<std::size_t>(band.width));
      return {m_rgb.data(), band.width, band.height, 3 * static_cast<std::ptrdiff_t>(band.width),
              vorlane::ChannelOrder::kRgb};
    }
    void Take(const vorlane::Band& band) override {
      for (int r = 0; r < band.height && failure.empty() && !unread; ++r) {
        if (!m_png.Row(m_row.data())) {
          unread = true;
          return;
        }
        const std::uint8_t* decoded = m_rgb.data() + 3 * static_cast<std::size_t>(r) * band.width;
        if (std::memcmp(m_row.data(), decoded, m_row.size()) != 0) {
          int x = 0;
          while (std::memcmp(m_row.data() + 3 * x, decoded + 3 * x, 3) == 0) ++x;
          failure = "verification failed: the file made holds other pixels, the first at " +
                    PixelName(x, band.top + r);
        }
      }
    }

   private:
    PngRowReader& m_png;
    std::vector<std::uint8_t> m_rgb, m_row;
  } comparison(png);
  vorlane::BandOptions bands;
  bands.bandPixels = kBandPixels;
  if (const vorlane::Error error = m_codec.DecodeBands(iif, comparison, bands, CodecOptions());
      error != vorlane::Error::kNone)
    return FailCodec(error);
  if (comparison.unread) return cannotRead(png.Reason());
  if (!comparison.failure.empty()) return Fail(comparison.failure, Failure::kVerifyFailed);
  if (!png.Finish()) return cannotRead(png.Reason());
  return true;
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

// A mapped input cut short while in use reads as zeros where it lost bytes:
// nothing made of it may take the output's place.
bool CBlockCodec::InputIntact(const char* path, const InputFile& input) {
  if (!input.bytes.Changed()) return true;
  return Fail(NameOf(path, true) + ": cannot read: the file was cut short while it was read", Failure::kCannotRead);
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

int CBlockCodec::CompressFile(const char* imagePath, const char* iifPath) {
  BeginFileOperation();
  if (!imagePath || !*imagePath) return FailFile("no input file given", Failure::kNoFile);
  if (!iifPath || !*iifPath) return FailFile("no output file given", Failure::kNoFile);
  InputFile input;
  if (!ReadInput(imagePath, input)) return 0;
  const bool png = HasPngSignature(input.bytes);
  if (!png && (input.bytes.size() < 2 || input.bytes[0] != 'B' || input.bytes[1] != 'M'))
    return FailFile(NameOf(imagePath, true) + ": not a BMP or PNG file (it starts with neither \"BM\" nor the PNG signature)",
                    Failure::kNotBitmap);
  if (!ReadImage(input.bytes, png ? ImageFormat::kPng : ImageFormat::kBitmap))
    return FailFile(NameOf(imagePath, true) + ": " + m_error, m_failure);
  OutputFile file;
  if (!OpenOutput(iifPath, input, file)) return 0;
  bool encoded;
  if (file.Seekable() && !m_verify) {
    FileSink sink(file);
    encoded = EncodeImage(sink);
  } else {
    // A pipe or device takes the bytes in order only, and a file to be
    // verified is checked before any of it is written: it is made whole first.
    std::vector<std::uint8_t> iif;
    encoded = EncodeImage(iif) && (!m_verify || VerifyEncoded(iif));
    if (encoded) file.Write(iif);
  }
  if (!encoded) return FailFile(NameOf(imagePath, true) + ": " + m_error, m_failure);
  if (!InputIntact(imagePath, input)) return 0;
  input.bytes = {};  // its facts stay for the output's metadata
  m_converted = {};
  return CommitOutput(iifPath, file) ? 1 : 0;
}

int CBlockCodec::DecompressFile(const char* iifPath, const char* imagePath) {
  BeginFileOperation();
  if (!iifPath || !*iifPath) return FailFile("no input file given", Failure::kNoFile);
  if (!imagePath || !*imagePath) return FailFile("no output file given", Failure::kNoFile);
  const bool toStream = m_standardStreams && std::string_view(imagePath) == kStandardStream;
  const ImageFormat format = toStream ? ImageFormat::kBitmap : FormatForName(imagePath);
  if (format == ImageFormat::kPng && !PngSupported())
    return FailFile(NameOf(imagePath, false) + ": " + kNoPngWriting, Failure::kCannotWrite);
  InputFile input;
  if (!ReadInput(iifPath, input)) return 0;
  if (!ReadHeader(input.bytes)) return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  if (format == ImageFormat::kPng && (m_width == 0 || m_height == 0))
    return FailFile(NameOf(imagePath, false) + ": a PNG file cannot hold an image of " + std::to_string(m_width) +
                        " x " + std::to_string(m_height) + " pixels",
                    Failure::kCannotWrite);
  OutputFile file;
  if (!OpenOutput(imagePath, input, file)) return 0;
  // A bitmap is written a band at a time, so that the picture is never
  // whole in memory; a pipe or device takes the bytes in order only, so a
  // picture too wide for bands of whole rows, or one to be verified before
  // any of it is written, goes there whole.
  if (format == ImageFormat::kBitmap &&
      (file.Seekable() || (!m_verify && BitmapBands::WholeRows(m_width)))) {
    if (!DecodeBitmapBands(input.bytes, file) || (m_verify && !VerifyBitmapBands(input.bytes, file)))
      return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
    if (!InputIntact(iifPath, input)) return 0;
    input.bytes = {};
    return CommitOutput(imagePath, file) ? 1 : 0;
  }
  // A PNG file is written a band of rows at a time as well, and read back
  // so, where it is not wider than a band and, to be verified, can be read
  // back.
  if (format == ImageFormat::kPng && (file.Seekable() || !m_verify) && BitmapBands::WholeRows(m_width)) {
    if (!DecodePngBands(input.bytes, file) || (m_verify && !VerifyPngBands(input.bytes, file)))
      return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
    if (!InputIntact(iifPath, input)) return 0;
    input.bytes = {};
    return CommitOutput(imagePath, file) ? 1 : 0;
  }
  std::vector<std::uint8_t> image;
  if (!DecodeImage(input.bytes, image, format) || (m_verify && !VerifyDecoded(input.bytes, image, format)))
    return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  if (!InputIntact(iifPath, input)) return 0;
  input.bytes = {};
  file.Write(image);
  image = {};
  return CommitOutput(imagePath, file) ? 1 : 0;
}

int CBlockCodec::MapFile(const char* iifPath, const char* pngPath) {
  BeginFileOperation();
  if (!iifPath || !*iifPath) return FailFile("no input file given", Failure::kNoFile);
  if (!pngPath || !*pngPath) return FailFile("no output file given", Failure::kNoFile);
  if (!PngSupported()) return FailFile(NameOf(pngPath, false) + ": " + kNoPngWriting, Failure::kCannotWrite);
  InputFile input;
  if (!ReadInput(iifPath, input)) return 0;
  vorlane::ImageInfo info;
  std::vector<vorlane::BlockKind> kinds;
  if (const vorlane::Error error = m_codec.ReadInfo(input.bytes, info); error != vorlane::Error::kNone) {
    FailCodec(error);
    return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  }
  if (const vorlane::Error error =
          m_codec.ForEachBlock(input.bytes, [&](const vorlane::BlockInfo& block) { kinds.push_back(block.kind); });
      error != vorlane::Error::kNone) {
    FailCodec(error);
    return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  }
  m_width = info.width;
  m_height = info.height;
  m_bytesPerPixel = 3;
  if (m_width == 0 || m_height == 0)
    return FailFile(NameOf(pngPath, false) + ": a PNG file cannot hold an image of " + std::to_string(m_width) +
                        " x " + std::to_string(m_height) + " pixels",
                    Failure::kCannotWrite);
  OutputFile file;
  if (!OpenOutput(pngPath, input, file)) return 0;
  std::vector<std::uint8_t> png;
  std::string reason;
  if (!DecodeRgb(input.bytes, m_converted)) return FailFile(NameOf(iifPath, true) + ": " + m_error, m_failure);
  DrawBlockMap(m_converted, m_width, m_height, kinds);
  const bool written = WritePng({m_converted.data(), m_width, m_height, 3 * static_cast<std::ptrdiff_t>(m_width),
                                 vorlane::ChannelOrder::kRgb},
                                png, reason);
  m_converted = {};
  if (!written) return FailFile(NameOf(pngPath, false) + ": " + reason, Failure::kCannotWrite);
  if (!InputIntact(iifPath, input)) return 0;
  input.bytes = {};
  file.Write(png);
  return CommitOutput(pngPath, file) ? 1 : 0;
}
