// The public codec (vorlane/iif.hpp): its checks and messages, over the image encoder and decoder.
#include "vorlane/iif.hpp"

#include <algorithm>
#include <vector>

#include "core/block_reader.h"
#include "core/iif_format.h"
#include "core/image_decoder.h"
#include "core/image_encoder.h"
#include "core/image_view.h"
#include "core/prefetch.h"
#include "core/worker_pool.h"

namespace vorlane {
namespace {

constexpr std::uint8_t kEmptyHeader[iif::kHeaderSize] = {};

std::string Size(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

bool RedFirst(ChannelOrder order) { return order == ChannelOrder::kRgb || order == ChannelOrder::kRgbx; }

// A view of rows from the top, `stride` apart, as the codec walks them:
// from the bottom row up.
template <typename Byte, typename View>
iif::BasicImageView<Byte> Internal(const View& view) {
  iif::BasicImageView<Byte> image;
  image.width = view.width;
  image.height = view.height;
  image.bytesPerPixel = BytesPerPixel(view.order);
  image.redFirst = RedFirst(view.order);
  // An image without pixels is never read: its view stays where it is.
  const bool empty = view.width <= 0 || view.height <= 0;
  image.rowStep = empty ? 0 : -view.stride;
  image.row0 = empty ? view.pixels : view.pixels + static_cast<std::ptrdiff_t>(view.height - 1) * view.stride;
  return image;
}

template <typename View>
bool Usable(const View& view) {
  if (view.width < 0 || view.height < 0) return false;
  if (view.width == 0 || view.height == 0) return true;
  const std::int64_t rowBytes = std::int64_t{view.width} * BytesPerPixel(view.order);
  const std::int64_t step = view.stride < 0 ? -std::int64_t{view.stride} : std::int64_t{view.stride};
  return view.pixels && (view.height == 1 || step >= rowBytes);
}

void StoreHeader(const ImageInfo& info, std::uint8_t* out) {
  iif::StoreU32(out, static_cast<std::uint32_t>(info.width));
  iif::StoreU32(out + 4, static_cast<std::uint32_t>(info.height));
  iif::StoreU32(out + 8, static_cast<std::uint32_t>(info.bitsPerPixel));
  iif::StoreU32(out + 12, static_cast<std::uint32_t>(info.payloadSize));
}

class VectorSink : public iif::ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : m_out(out) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
  // Within the capacity reserved the vector never moves.
  std::size_t Room() const override { return m_out.capacity() - m_out.size(); }
  std::uint8_t* Extend(std::size_t size) override {
    const std::size_t at = m_out.size();
    m_out.resize(at + size);
    return m_out.data() + at;
  }

 private:
  std::vector<std::uint8_t>& m_out;
};

class CallerSink : public iif::ByteSink {
 public:
  explicit CallerSink(vorlane::ByteSink& sink) : m_sink(sink) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_sink.Append(bytes); }

 private:
  vorlane::ByteSink& m_sink;
};

// The header's checks, each with the message that tells the particulars.
Error CheckHeader(std::span<const std::uint8_t> file, ImageInfo& info, std::string& message) {
  info = {};
  if (file.size() < iif::kHeaderSize) {
    message = "truncated IIF file: it ends inside its 16-byte header";
    return Error::kTruncatedHeader;
  }
  const ImageInfo read{iif::LoadI32(&file[0]), iif::LoadI32(&file[4]), iif::LoadI32(&file[8]),
                       iif::LoadI32(&file[12])};
  if (read.width < 0 || read.height < 0) {
    message = "invalid IIF file: negative image size " + Size(read.width, read.height);
    return Error::kNegativeSize;
  }
  if (read.bitsPerPixel != 24 && read.bitsPerPixel != 32) {
    message = "unsupported IIF file: " + std::to_string(read.bitsPerPixel) + " bits per pixel (24 or 32 expected)";
    return Error::kUnsupportedBits;
  }
  if (read.payloadSize < 0) {
    message = "invalid IIF file: negative payload size " + std::to_string(read.payloadSize);
    return Error::kNegativePayloadSize;
  }
  const std::size_t present = file.size() - iif::kHeaderSize;
  if (static_cast<std::size_t>(read.payloadSize) > present) {
    info = read;  // a sound header, for a caller with only the start of a file
    message = "truncated IIF file: its header promises " + std::to_string(read.payloadSize) +
              " payload bytes, the file holds " + std::to_string(present);
    return Error::kTruncatedPayload;
  }
  // Every block takes at least one byte, which bounds what the payload can describe.
  const std::int64_t blocks = iif::BlocksAlong(read.width) * iif::BlocksAlong(read.height);
  if (blocks > read.payloadSize) {
    message = "invalid IIF file: a " + Size(read.width, read.height) + " image has " + std::to_string(blocks) +
              " blocks, more than its " + std::to_string(read.payloadSize) + "-byte payload can hold";
    return Error::kTooManyBlocks;
  }
  info = read;
  return Error::kNone;
}

}  // namespace

const char* ErrorText(Error error) {
  switch (error) {
    case Error::kNone: return "no error";
#define IIF_ERROR_TEXT(number, name, cxx_name, text) \
  case Error::k##cxx_name: return text;
    IIF_ERROR_TABLE(IIF_ERROR_TEXT)
#undef IIF_ERROR_TEXT
  }
  return "unknown error";
}

const char* ErrorName(Error error) {
  switch (error) {
    case Error::kNone: return "OK";
#define IIF_ERROR_NAME(number, name, cxx_name, text) \
  case Error::k##cxx_name: return #name;
    IIF_ERROR_TABLE(IIF_ERROR_NAME)
#undef IIF_ERROR_NAME
  }
  return nullptr;
}

Error ReadInfo(std::span<const std::uint8_t> file, ImageInfo& info) {
  std::string message;
  return CheckHeader(file, info, message);
}

struct Codec::State {
  const iif::EncoderPath path = iif::DefaultEncoderPath();  // the block encoder, chosen once
  std::unique_ptr<iif::WorkerPool> pool;      // started when first needed
  std::unique_ptr<iif::EncodeBuffers> buffers;  // kept for the next encoding
  std::string message;

  Error Fail(Error error, std::string text) {
    message = std::move(text);
    return error;
  }
  int Workers(const Options& options) const {
    return std::min(options.threads <= 0 ? iif::WorkerPool::CoreCount() : options.threads, kMostThreads);
  }
  // Left to choose (threads 0), at most a worker for every kChunksPerWorker
  // chunks of `blocks`: below that, starting and feeding more threads costs
  // more than they give (a 1-megapixel photograph, 16 chunks, compressed
  // fastest on 4 threads of 15 and decompressed as fast on 4 as on 15, with
  // a fraction of the system time), and an image of fewer than
  // 2 x kChunksPerWorker chunks starts no thread at all. A count the caller
  // gives is taken as it is.
  static constexpr std::int64_t kChunksPerWorker = 4;
  int WorkersFor(const Options& options, std::int64_t blocks) const {
    if (options.threads > 0) return Workers(options);
    const std::int64_t chunks = (blocks + iif::kChunkBlocks - 1) / iif::kChunkBlocks;
    return static_cast<int>(
        std::min<std::int64_t>(Workers(options), std::max<std::int64_t>(1, chunks / kChunksPerWorker)));
  }
  iif::WorkerPool* Pool(int workers) {
    if (workers <= 1) return nullptr;
    if (!pool) pool = std::make_unique<iif::WorkerPool>();
    return pool.get();
  }

  // The blocks of `image` to `sink`, behind a header the caller has put first;
  // fills in `info`.
  Error EncodeBlocks(const PixelView& image, iif::ByteSink& sink, const Options& options, ImageInfo& info) {
    message.clear();
    if (!Usable(image)) return Fail(Error::kInvalidArgument, "invalid image: the pixels described are not usable");
    // Even at the smallest block size the payload must fit its 32-bit word.
    const std::int64_t blocks = iif::BlocksAlong(image.width) * iif::BlocksAlong(image.height);
    if (blocks * static_cast<std::int64_t>(iif::kSingleColourBlockSize) > iif::kMaxPayloadSize)
      return Fail(Error::kImageTooLarge,
                  "image too large: " + Size(image.width, image.height) + " pixels cannot fit in an IIF file");
    if (!buffers) buffers = std::make_unique<iif::EncodeBuffers>();
    const int workers = WorkersFor(options, blocks);
    const std::int64_t payload =
        iif::EncodeBlocks(Internal<const std::uint8_t>(image), {workers, Pool(workers), buffers.get(), path}, sink);
    if (payload < 0)
      return Fail(Error::kImageTooLarge, "image too large: its IIF file would exceed the format's limit of 2 GiB");
    info = {image.width, image.height, 8 * BytesPerPixel(image.order), static_cast<std::int32_t>(payload)};
    return Error::kNone;
  }
};

Codec::Codec() : m_state(std::make_unique<State>()) {}
Codec::~Codec() = default;
Codec::Codec(Codec&&) noexcept = default;
Codec& Codec::operator=(Codec&&) noexcept = default;

const std::string& Codec::LastMessage() const { return m_state->message; }

Error Codec::ReadInfo(std::span<const std::uint8_t> file, ImageInfo& info) {
  m_state->message.clear();
  return CheckHeader(file, info, m_state->message);
}

Error Codec::Encode(const PixelView& image, std::vector<std::uint8_t>& file, const Options& options) {
  file.clear();
  if (Usable(image)) {
    // Room for the largest file the image can give; only what is written of
    // it is ever touched.
    const std::int64_t blocks = iif::BlocksAlong(image.width) * iif::BlocksAlong(image.height);
    file.reserve(iif::kHeaderSize + static_cast<std::size_t>(std::min<std::int64_t>(
                                        blocks * static_cast<std::int64_t>(iif::kRawBlockSize), iif::kMaxPayloadSize)));
  }
  file.resize(iif::kHeaderSize);
  VectorSink sink(file);
  ImageInfo info;
  const Error error = m_state->EncodeBlocks(image, sink, options, info);
  if (error != Error::kNone) {
    file.clear();
    file.shrink_to_fit();
    return error;
  }
  StoreHeader(info, file.data());
  return Error::kNone;
}

Error Codec::Encode(const PixelView& image, ByteSink& sink, const Options& options) {
  CallerSink blocks(sink);
  sink.Append(kEmptyHeader);
  ImageInfo info;
  const Error error = m_state->EncodeBlocks(image, blocks, options, info);
  if (error != Error::kNone) return error;
  std::uint8_t header[iif::kHeaderSize];
  StoreHeader(info, header);
  sink.Finish(header);
  return Error::kNone;
}

Error Codec::Decode(std::span<const std::uint8_t> file, const MutablePixelView& image, const Options& options) {
  State& state = *m_state;
  state.message.clear();
  ImageInfo info;
  if (const Error error = CheckHeader(file, info, state.message); error != Error::kNone) return error;
  if (options.maxPixels > 0 && std::int64_t{info.width} * info.height > options.maxPixels)
    return state.Fail(Error::kImageTooLarge, "image too large: " + Size(info.width, info.height) +
                                                 " pixels, more than the limit of " +
                                                 std::to_string(options.maxPixels));
  if (image.width != info.width || image.height != info.height || !Usable(image))
    return state.Fail(Error::kBufferTooSmall, "the output buffer of " + Size(image.width, image.height) +
                                                  " pixels does not fit the " + Size(info.width, info.height) +
                                                  " image");
  const auto payload = file.subspan(iif::kHeaderSize, static_cast<std::size_t>(info.payloadSize));
  const int workers = state.WorkersFor(options, iif::BlocksAlong(info.width) * iif::BlocksAlong(info.height));
  iif::BlockRefusal refusal;
  if (!iif::DecodeBlocks(payload, Internal<std::uint8_t>(image), {workers, state.Pool(workers)}, refusal))
    return state.Fail(Error::kInvalidBlock, "invalid IIF file: block " + std::to_string(refusal.block) +
                                                " (at payload byte " + std::to_string(refusal.position) +
                                                "): " + refusal.reason);
  return Error::kNone;
}

Error Codec::Decode(std::span<const std::uint8_t> file, ChannelOrder order, std::vector<std::uint8_t>& pixels,
                    ImageInfo& info, const Options& options) {
  m_state->message.clear();
  if (const Error error = CheckHeader(file, info, m_state->message); error != Error::kNone) {
    pixels.clear();
    return error;
  }
  if (options.maxPixels > 0 && std::int64_t{info.width} * info.height > options.maxPixels) {
    pixels.clear();
    return Decode(file, MutablePixelView{}, options);  // refused there, with its message
  }
  const auto rowBytes = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(BytesPerPixel(order));
  // The decoder writes every byte of every pixel, so a vector of the right
  // size, as from the last picture of a series, is taken as it is rather
  // than cleared first.
  const std::size_t size = rowBytes * static_cast<std::size_t>(info.height);
  if (pixels.size() != size) {
    pixels.clear();
    pixels.resize(size);
  }
  const Error error = Decode(
      file, {pixels.data(), info.width, info.height, static_cast<std::ptrdiff_t>(rowBytes), order}, options);
  if (error != Error::kNone) {
    pixels.clear();
    pixels.shrink_to_fit();
  }
  return error;
}

Error Codec::DecodeBands(std::span<const std::uint8_t> file, BandSink& sink, const BandOptions& bands,
                         const Options& options) {
  State& state = *m_state;
  state.message.clear();
  ImageInfo info;
  if (const Error error = CheckHeader(file, info, state.message); error != Error::kNone) return error;
  if (options.maxPixels > 0 && std::int64_t{info.width} * info.height > options.maxPixels)
    return Decode(file, MutablePixelView{}, options);  // refused there, with its message
  const auto payload = file.subspan(iif::kHeaderSize, static_cast<std::size_t>(info.payloadSize));
  const iif::BlockGrid grid(info.width, info.height);
  if (grid.count == 0) return Error::kNone;

  // The bands in file order, each a run of consecutive blocks: `rowsPerBand`
  // whole rows of blocks, or, where one row holds more than a band may,
  // `runBlocks` blocks of a row (`runsPerRow` bands to the row).
  constexpr std::int64_t kBlockPixels = std::int64_t{iif::kBlockEdge} * iif::kBlockEdge;
  const std::int64_t bandBlocks = std::max<std::int64_t>(1, bands.bandPixels / kBlockPixels);
  const std::int64_t blockRows = grid.count / grid.blocksPerRow;
  const std::int64_t runBlocks = std::min(grid.blocksPerRow, bandBlocks);
  const std::int64_t runsPerRow = (grid.blocksPerRow + runBlocks - 1) / runBlocks;
  const std::int64_t rowsPerBand = runsPerRow > 1 ? 1 : std::max<std::int64_t>(1, bandBlocks / grid.blocksPerRow);
  struct Piece {
    Band band;
    std::int64_t firstBlock;
    std::size_t start = 0;  // payload position of its first block
  };
  std::vector<Piece> pieces;
  for (std::int64_t row = 0; row < blockRows; row += rowsPerBand) {
    const std::int64_t top = row * iif::kBlockEdge;
    const int height = static_cast<int>(std::min<std::int64_t>(rowsPerBand * iif::kBlockEdge, info.height - top));
    for (std::int64_t run = 0; run < runsPerRow; ++run) {
      const std::int64_t x = run * runBlocks * iif::kBlockEdge;
      const int width = static_cast<int>(std::min<std::int64_t>(runBlocks * iif::kBlockEdge, info.width - x));
      pieces.push_back({{static_cast<int>(x), static_cast<int>(top), width, height},
                        row * grid.blocksPerRow + run * runBlocks});
    }
  }
  // Where each band starts follows from the layouts of all the blocks before
  // it. From the top down, each band's decoding tells where the next starts;
  // from the bottom up, one walk first finds them all, and any refused block
  // before a pixel is decoded.
  std::size_t end = 0;
  if (bands.bottomUp) {
    constexpr std::size_t kCacheLine = 64, kReadAhead = 16 * 1024;
    std::size_t position = 0, requested = 0, next = 0;
    for (std::int64_t b = 0; b < grid.count; ++b) {
      if (next < pieces.size() && pieces[next].firstBlock == b) pieces[next++].start = position;
      // The walk would otherwise wait for memory at every block.
      for (const std::size_t wanted = std::min(position + kReadAhead, payload.size()); requested < wanted;
           requested += kCacheLine)
        iif::PrefetchForRead(payload.data() + requested);
      iif::BlockLayout layout;
      if (const char* reason = iif::MeasureBlock(payload.data() + position, payload.size() - position, layout))
        return state.Fail(Error::kInvalidBlock, "invalid IIF file: block " + std::to_string(b) +
                                                    " (at payload byte " + std::to_string(position) + "): " + reason);
      position += layout.size;
    }
    end = position;
  }

  // Workers by the blocks of a band (on 15 cores, an 8-megapixel photograph
  // in 1-megapixel bands decoded as fast on 4 workers as on 15, with two
  // thirds of the processor time).
  const int workers = state.WorkersFor(options, runBlocks * rowsPerBand);
  iif::WorkerPool* pool = state.Pool(workers);
  const auto perRow = static_cast<std::size_t>(rowsPerBand > 1 ? 1 : runsPerRow);
  const std::size_t groups = pieces.size() / perRow;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t group = bands.bottomUp ? groups - 1 - g : g;
    for (std::size_t i = group * perRow; i < (group + 1) * perRow; ++i) {
      const Piece& piece = pieces[i];
      const MutablePixelView view = sink.Place(piece.band);
      if (view.width != piece.band.width || view.height != piece.band.height || !Usable(view))
        return state.Fail(Error::kBufferTooSmall, "the output buffer of " + Size(view.width, view.height) +
                                                      " pixels does not fit the band of " +
                                                      Size(piece.band.width, piece.band.height));
      // From the top down the band runs to the payload's end, as far as the
      // decoder knows, and its end is the next band's start.
      const std::size_t stop = !bands.bottomUp ? payload.size() : i + 1 < pieces.size() ? pieces[i + 1].start : end;
      iif::BlockRefusal refusal;
      std::size_t used = 0;
      if (!iif::DecodeBlocks(payload.subspan(piece.start, stop - piece.start), Internal<std::uint8_t>(view),
                             {workers, pool}, refusal, &used))
        return state.Fail(Error::kInvalidBlock, "invalid IIF file: block " +
                                                    std::to_string(piece.firstBlock + refusal.block) +
                                                    " (at payload byte " + std::to_string(piece.start + refusal.position) +
                                                    "): " + refusal.reason);
      if (!bands.bottomUp && i + 1 < pieces.size()) pieces[i + 1].start = piece.start + used;
      sink.Take(piece.band);
    }
  }
  return Error::kNone;
}

Error Codec::ForEachBlock(std::span<const std::uint8_t> file, const std::function<void(const BlockInfo&)>& visit) {
  State& state = *m_state;
  state.message.clear();
  ImageInfo info;
  if (const Error error = CheckHeader(file, info, state.message); error != Error::kNone) return error;
  const auto payload = file.subspan(iif::kHeaderSize, static_cast<std::size_t>(info.payloadSize));
  const std::int64_t blocks = iif::BlocksAlong(info.width) * iif::BlocksAlong(info.height);
  std::size_t position = 0;
  for (std::int64_t b = 0; b < blocks; ++b) {
    iif::BlockLayout layout;
    if (const char* reason = iif::MeasureBlock(payload.data() + position, payload.size() - position, layout))
      return state.Fail(Error::kInvalidBlock, "invalid IIF file: block " + std::to_string(b) + " (at payload byte " +
                                                  std::to_string(position) + "): " + reason);
    BlockInfo block;
    block.index = b;
    block.mode = layout.mode;
    block.offset = position;
    block.size = layout.size;
    switch (layout.mode) {
      case iif::MODE_RAW:
      case iif::MODE_PALETTE:
        block.kind = layout.entries == iif::kRawCountByte + 1 ? BlockKind::kRaw : BlockKind::kPalette;
        break;
      case iif::MODE_SLICES: block.kind = BlockKind::kSlices; break;
      case iif::MODE_RANGE: block.kind = BlockKind::kRange; break;
      default: block.kind = BlockKind::kUndefined;
    }
    visit(block);
    position += layout.size;
  }
  return Error::kNone;
}

}  // namespace vorlane
