// All the blocks of an image decoded, their layouts walked in file order and chunks decoded in parallel.
#include "core/image_decoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "core/block_reader.h"
#include "core/iif_format.h"
#include "core/prefetch.h"
#include "core/worker_pool.h"

namespace iif {
namespace {

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kReadAhead = 16 * 1024;

// Sets the bytes of the block's inside pixels to 0.
void ClearBlock(const MutableImageView& image, const BlockExtent& extent) {
  const auto bytes = static_cast<std::size_t>(extent.columns * image.bytesPerPixel);
  for (int r = extent.firstRow; r < kBlockEdge; ++r) std::memset(image.Pixel(extent.blockX, extent.RowOf(r)), 0, bytes);
}

class ChunkedDecoding {
 public:
  ChunkedDecoding(std::span<const std::uint8_t> payload, const MutableImageView& image, DecoderPath path)
      : m_payload(payload),
        m_image(image),
        m_decodeBlock(BlockDecoderFor(path)),
        m_grid(image.width, image.height),
        m_chunkStarts(static_cast<std::size_t>(ChunkCount()) + 1) {}

  std::int64_t ChunkCount() const { return (m_grid.count + kChunkBlocks - 1) / kChunkBlocks; }
  // The payload position behind the last block, once all chunks are located.
  std::size_t End() const { return m_chunkStarts.back(); }

  // Walks the layouts of the blocks of chunk `number`, whose start is known,
  // and notes where the next chunk starts. False at a refused block. With
  // `layouts` (room for kChunkBlocks), keeps them for DecodeChunk.
  bool LocateChunk(std::int64_t number, BlockRefusal& refusal, BlockLayout* layouts = nullptr) {
    std::size_t position = m_chunkStarts[static_cast<std::size_t>(number)];
    const std::int64_t end = std::min((number + 1) * kChunkBlocks, m_grid.count);
    for (std::int64_t b = number * kChunkBlocks; b < end; ++b) {
      // Each block's start depends on the bytes of the one before, so
      // without this the walk would wait for memory at every block.
      // Walking alone (the workers decode), the walk needs each line only
      // for a moment: asked for as such, the payload streams through this
      // core faster.
      for (const std::size_t wanted = std::min(position + kReadAhead, m_payload.size()); m_requested < wanted;
           m_requested += kCacheLine)
        layouts ? PrefetchForRead(m_payload.data() + m_requested) : PrefetchOnce(m_payload.data() + m_requested);
      BlockLayout own;
      BlockLayout& layout = layouts ? layouts[b - number * kChunkBlocks] : own;
      if (const char* reason = MeasureBlock(m_payload.data() + position, m_payload.size() - position, layout)) {
        refusal = {b, position, reason};
        return false;
      }
      position += layout.size;
    }
    // The payload's size is a 32-bit word, so every start fits in one.
    m_chunkStarts[static_cast<std::size_t>(number) + 1] = static_cast<std::uint32_t>(position);
    return true;
  }

  // Decodes the blocks of a chunk that LocateChunk accepted, with the
  // layouts it kept, or measuring them again.
  void DecodeChunk(std::int64_t number, const BlockLayout* layouts = nullptr) const {
    std::size_t position = m_chunkStarts[static_cast<std::size_t>(number)];
    const std::int64_t end = std::min((number + 1) * kChunkBlocks, m_grid.count);
    BlockExtent extent = m_grid.ExtentOf(number * kChunkBlocks);
    for (std::int64_t b = number * kChunkBlocks; b < end; ++b, extent = m_grid.NextExtent(extent)) {
      const std::uint8_t* block = m_payload.data() + position;
      BlockLayout measured;
      if (!layouts && MeasureBlock(block, m_payload.size() - position, measured)) return;  // LocateChunk stopped here
      const BlockLayout& layout = layouts ? layouts[b - number * kChunkBlocks] : measured;
      if (layout.mode <= MODE_RANGE)
        m_decodeBlock(block, layout, m_image, extent);
      else
        ClearBlock(m_image, extent);
      position += layout.size;
    }
  }

 private:
  std::span<const std::uint8_t> m_payload;
  const MutableImageView& m_image;
  BlockDecoder m_decodeBlock;
  BlockGrid m_grid;
  std::vector<std::uint32_t> m_chunkStarts;  // payload position of each chunk, and of the end
  std::size_t m_requested = 0;               // payload bytes asked for ahead of the walk
};

// The calling thread walks the chunks and hands each on as soon as it is
// located, by raising a counter that waiting workers watch; the workers take
// chunks in order from another counter. A refusal raises the first counter to
// its end, so that no worker waits for ever, and no chunk behind it is
// decoded.
bool DecodeOnWorkers(ChunkedDecoding& decoding, int workers, WorkerPool& pool, BlockRefusal& refusal) {
  constexpr std::int64_t kWalkStopped = INT64_MAX;
  const std::int64_t chunks = decoding.ChunkCount();
  std::atomic<std::int64_t> located{0};  // chunks whose blocks were all accepted
  std::atomic<bool> refused{false};
  std::atomic<std::int64_t> nextChunk{0};

  const std::function<void(int)> decode = [&](int) {
    for (std::int64_t c = nextChunk.fetch_add(1); c < chunks; c = nextChunk.fetch_add(1)) {
      // The walk takes a few microseconds a chunk: a waiting worker gives way
      // for a while before it sleeps, so that it need not be woken.
      int turns = 0;
      for (std::int64_t seen = located.load(std::memory_order_acquire); seen <= c;
           seen = located.load(std::memory_order_acquire)) {
        if (++turns < kTurnsBeforeSleep)
          std::this_thread::yield();
        else
          located.wait(seen, std::memory_order_acquire);
      }
      if (refused.load(std::memory_order_acquire)) return;
      decoding.DecodeChunk(c);
    }
  };
  const std::function<void()> walk = [&] {
    for (std::int64_t c = 0; c < chunks; ++c) {
      if (!decoding.LocateChunk(c, refusal)) {
        refused.store(true, std::memory_order_release);
        located.store(kWalkStopped, std::memory_order_release);
        located.notify_all();
        return;
      }
      located.store(c + 1, std::memory_order_release);
      located.notify_all();
    }
  };
  pool.Run(workers, decode, walk);
  return !refused.load();
}

}  // namespace

bool DecodeBlocks(std::span<const std::uint8_t> payload, const MutableImageView& image,
                  const DecodeSettings& settings, BlockRefusal& refusal, std::size_t* end) {
  ChunkedDecoding decoding(payload, image, settings.path);
  const std::int64_t chunks = decoding.ChunkCount();
  int workers = static_cast<int>(std::min<std::int64_t>(settings.threads, chunks));
  if (workers > 1 && settings.pool) workers = settings.pool->Start(workers);
  if (workers <= 1 || !settings.pool) {
    // On one thread each block is measured once: the walk keeps the layouts
    // of the chunk it has just accepted for its decoding.
    std::vector<BlockLayout> layouts(static_cast<std::size_t>(kChunkBlocks));
    for (std::int64_t c = 0; c < chunks; ++c) {
      if (!decoding.LocateChunk(c, refusal, layouts.data())) return false;
      decoding.DecodeChunk(c, layouts.data());
    }
  } else if (!DecodeOnWorkers(decoding, workers, *settings.pool, refusal)) {
    return false;
  }
  if (end) *end = decoding.End();
  return true;
}

}  // namespace iif
