// All the blocks of an image encoded in chunks on the workers and handed on in file order.
#include "core/image_encoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/block_encoder.h"
#include "core/iif_format.h"
#include "core/prefetch.h"
#include "core/worker_pool.h"

namespace iif {
namespace {

constexpr std::int64_t kMostChunksHeld = 64;  // the ring's bound, about 12.6 MB, however many threads
constexpr std::int64_t kRingChunksPerWorker = 7;
constexpr int kPrefetchBlocks = 2;  // how many blocks ahead their pixels are asked for

constexpr std::size_t kChunkBufferSize = static_cast<std::size_t>(kChunkBlocks) * kRawBlockSize;  // 197 KB

struct Chunk {
  std::uint8_t* bytes = nullptr;  // room for kChunkBufferSize bytes
  std::size_t size = 0;
};

// Asks for the pixels of a block ahead of reading them: its 16 rows lie
// in as many places of the image, too far apart for the processor to
// foresee, and a block reads each row's few bytes a whole memory latency
// after the block before. The blocks are asked for in order, each right
// after the one to its left, so past the first block of a row of blocks only
// the line of each row's last byte can be new: the first byte lies in the
// line of the last byte of the block to the left, or, where it starts a
// line, in that of its own last byte (a row of a block is at most 64 bytes).
void PrefetchBlock(const ImageView& image, const BlockExtent& block) {
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(block.columns) * image.bytesPerPixel - 1;
  for (int r = block.firstRow; r < kBlockEdge; ++r) {
    const std::uint8_t* row = image.Pixel(block.blockX, block.RowOf(r));
    if (block.blockX == 0) PrefetchForRead(row);
    PrefetchForRead(row + last);
  }
}

class ChunkedEncoding {
 public:
  ChunkedEncoding(const ImageView& image, std::int64_t limit, ByteSink& sink)
      : m_image(image), m_grid(image.width, image.height), m_limit(limit), m_sink(sink) {
    m_chunks = (m_grid.count + kChunkBlocks - 1) / kChunkBlocks;
  }

  std::int64_t ChunkCount() const { return m_chunks; }

  // Encodes the blocks of chunk `number` into `chunk`.
  void EncodeChunk(std::int64_t number, BlockEncoder& encoder, Chunk& chunk) const {
    const std::int64_t first = number * kChunkBlocks;
    const std::int64_t end = std::min(first + kChunkBlocks, m_grid.count);
    std::uint8_t* out = chunk.bytes;
    std::size_t size = 0;
    BlockExtent block = m_grid.ExtentOf(first);
    BlockExtent ahead = block;
    for (int k = 1; k < kPrefetchBlocks && first + k < m_grid.count; ++k) {
      ahead = m_grid.NextExtent(ahead);
      PrefetchBlock(m_image, ahead);
    }
    for (std::int64_t b = first; b < end; ++b) {
      if (b + kPrefetchBlocks < m_grid.count) {
        ahead = m_grid.NextExtent(ahead);
        PrefetchBlock(m_image, ahead);
      }
      size += encoder.EncodeBlock(m_image, block, out + size);
      if (b + 1 < end) block = m_grid.NextExtent(block);
    }
    chunk.size = size;
  }

  // Adds the chunk to the payload; false once the payload is too large.
  bool Commit(const Chunk& chunk) {
    m_payload += static_cast<std::int64_t>(chunk.size);
    if (m_payload > m_limit) return false;
    m_sink.Append({chunk.bytes, chunk.size});
    return true;
  }

  // Whether the sink can give the room of the largest payload the image can
  // have, for the chunks to be copied into in place of Commit.
  bool Placeable() const {
    const std::int64_t most = std::min(m_grid.count * static_cast<std::int64_t>(kRawBlockSize), m_limit);
    return m_sink.Room() >= static_cast<std::size_t>(most);
  }
  // As Commit, but only takes the chunk's room in the sink and returns where
  // its bytes go; null once the payload is too large.
  std::uint8_t* Place(const Chunk& chunk) {
    m_payload += static_cast<std::int64_t>(chunk.size);
    if (m_payload > m_limit) return nullptr;
    return m_sink.Extend(chunk.size);
  }

  std::int64_t PayloadSize() const { return m_payload; }

 private:
  const ImageView& m_image;
  BlockGrid m_grid;
  std::int64_t m_limit;  // of the payload
  ByteSink& m_sink;
  std::int64_t m_chunks = 0;
  std::int64_t m_payload = 0;
};

std::int64_t EncodeOnCallingThread(ChunkedEncoding& encoding, EncodeBuffers& buffers, EncoderPath path) {
  buffers.Reserve(1, 1, path);
  Chunk chunk{buffers.ChunkBuffer(0), 0};
  for (std::int64_t c = 0; c < encoding.ChunkCount(); ++c) {
    encoding.EncodeChunk(c, buffers.Encoder(0), chunk);
    if (!encoding.Commit(chunk)) return -1;
  }
  return encoding.PayloadSize();
}

// Workers take chunks in order from a counter and encode each into its place
// in the ring, chunk c into slot c % ring size, once the chunk before it in
// that slot has been committed. The calling thread commits in order. Each
// side waits on a counter that the other raises: a slot's number of the chunk
// it holds, and the number of chunks committed.
//
// Into a sink that gives its room, committing is only the room's taking (a
// sum of the sizes, and the sink's own filling of the room), and the copies
// are the workers': the worker that takes a slot first copies the chunk it
// held to that chunk's place, and the last chunks, which no later chunk
// follows into their slots, are copied by the workers as they run out of
// chunks to encode. The committer would otherwise copy the whole payload on
// its own.
std::int64_t EncodeOnWorkers(ChunkedEncoding& encoding, int workers, WorkerPool& pool, EncodeBuffers& buffers,
                             EncoderPath path) {
  constexpr std::int64_t kStopped = INT64_MAX;  // raised to when the encoding ends early
  const std::int64_t chunks = encoding.ChunkCount();
  // Room for several chunks a worker: a worker that the system stops in the
  // middle of a chunk holds up the committer, and the others go on until
  // the ring is full. On 15 cores shared with other jobs, a ring of 7 chunks
  // a worker encoded on 8 workers about a fifth faster than one of 2; with
  // the cores to itself the encoding was as fast with either.
  const std::int64_t ringSize = std::min({kRingChunksPerWorker * workers + 2, chunks, kMostChunksHeld});
  buffers.Reserve(static_cast<std::size_t>(ringSize), static_cast<std::size_t>(workers), path);
  std::vector<Chunk> ring;
  for (std::int64_t i = 0; i < ringSize; ++i) ring.push_back({buffers.ChunkBuffer(static_cast<std::size_t>(i)), 0});
  std::vector<std::atomic<std::int64_t>> held(static_cast<std::size_t>(ringSize));  // chunk in each slot
  for (auto& h : held) h.store(-1);
  const bool placing = encoding.Placeable();
  // Where the chunk in each slot goes once committed, when placing; written
  // by the committer before it raises `committed` past the chunk.
  std::vector<std::uint8_t*> places(static_cast<std::size_t>(ringSize), nullptr);
  std::atomic<std::int64_t> nextTail{0};  // the last chunks' copies, taken in order
  const std::int64_t firstTail = chunks - ringSize;

  std::atomic<std::int64_t> nextChunk{0};
  std::atomic<std::int64_t> committed{0};  // chunks committed so far
  std::atomic<bool> stopped{false};        // the payload is too large, or something failed
  auto halt = [&] {
    stopped.store(true, std::memory_order_release);
    committed.store(kStopped, std::memory_order_release);
    committed.notify_all();
    for (auto& h : held) {
      h.store(kStopped, std::memory_order_release);
      h.notify_all();
    }
  };

  // Waits until chunk `c` has been committed; false if the encoding stopped.
  auto awaitCommitted = [&](std::int64_t c) {
    for (std::int64_t seen = committed.load(std::memory_order_acquire); seen <= c;
         seen = committed.load(std::memory_order_acquire))
      committed.wait(seen, std::memory_order_acquire);
    return !stopped.load(std::memory_order_acquire);
  };
  auto copyOut = [&](std::size_t slot) { std::copy_n(ring[slot].bytes, ring[slot].size, places[slot]); };

  const std::function<void(int)> work = [&](int w) {
    try {
      for (std::int64_t c = nextChunk.fetch_add(1); c < chunks; c = nextChunk.fetch_add(1)) {
        const auto slot = static_cast<std::size_t>(c % ringSize);
        if (c >= ringSize) {
          if (!awaitCommitted(c - ringSize)) return;
          if (placing) copyOut(slot);
        } else if (stopped.load(std::memory_order_acquire)) {
          return;
        }
        encoding.EncodeChunk(c, buffers.Encoder(static_cast<std::size_t>(w)), ring[slot]);
        held[slot].store(c, std::memory_order_release);
        held[slot].notify_one();
      }
      if (placing) {
        for (std::int64_t t = firstTail + nextTail.fetch_add(1); t < chunks; t = firstTail + nextTail.fetch_add(1)) {
          if (!awaitCommitted(t)) return;
          copyOut(static_cast<std::size_t>(t % ringSize));
        }
      }
    } catch (...) {
      halt();
      throw;
    }
  };
  bool tooLarge = false;
  const std::function<void()> commit = [&] {
    try {
      for (std::int64_t c = 0; c < chunks; ++c) {
        const auto slot = static_cast<std::size_t>(c % ringSize);
        // Chunks of plain blocks come every few microseconds: the committer
        // gives way for a while before it sleeps, so that it need not be woken.
        int turns = 0;
        for (std::int64_t seen = held[slot].load(std::memory_order_acquire); seen != c;
             seen = held[slot].load(std::memory_order_acquire)) {
          if (stopped.load(std::memory_order_acquire)) return;
          if (++turns < kTurnsBeforeSleep)
            std::this_thread::yield();
          else
            held[slot].wait(seen, std::memory_order_acquire);
        }
        const bool taken = placing ? (places[slot] = encoding.Place(ring[slot])) != nullptr : encoding.Commit(ring[slot]);
        if (!taken) {
          tooLarge = true;
          halt();
          return;
        }
        committed.store(c + 1, std::memory_order_release);
        committed.notify_all();
      }
    } catch (...) {
      halt();
      throw;
    }
  };
  pool.Run(workers, work, commit);
  return tooLarge ? -1 : encoding.PayloadSize();
}

}  // namespace

EncodeBuffers::EncodeBuffers() = default;
EncodeBuffers::~EncodeBuffers() = default;

void EncodeBuffers::Reserve(std::size_t chunks, std::size_t encoders, EncoderPath path) {
  // Not cleared: only what an encoder writes is ever read.
  while (m_chunks.size() < chunks) m_chunks.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kChunkBufferSize]));
  if (path != m_path) {
    m_encoders.clear();
    m_path = path;
  }
  while (m_encoders.size() < encoders) m_encoders.push_back(MakeBlockEncoder(path));
}

std::int64_t EncodeBlocks(const ImageView& image, const EncodeSettings& settings, ByteSink& sink) {
  ChunkedEncoding encoding(image, std::min(settings.payloadLimit, kMaxPayloadSize), sink);
  EncodeBuffers ownBuffers;
  EncodeBuffers& buffers = settings.buffers ? *settings.buffers : ownBuffers;
  int workers = static_cast<int>(std::min<std::int64_t>(settings.threads, encoding.ChunkCount()));
  if (workers > 1 && settings.pool) workers = settings.pool->Start(workers);
  if (workers <= 1 || !settings.pool) return EncodeOnCallingThread(encoding, buffers, settings.path);
  return EncodeOnWorkers(encoding, workers, *settings.pool, buffers, settings.path);
}

}  // namespace iif
