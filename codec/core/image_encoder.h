// Encoding the blocks of a whole image, on one thread or several.
//
// The blocks are independent: the image is cut into chunks of consecutive
// blocks in file order, each worker encodes whole chunks into buffers of a
// small ring, and the calling thread hands the finished chunks to the output
// in file order; into memory it only gives each chunk its place, and the
// workers copy the chunks there. The bytes are the same for every number of
// threads, and the memory held is the ring, whatever the size of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/block_encoder.h"
#include "core/iif_format.h"
#include "core/image_view.h"

namespace iif {

class WorkerPool;

// The buffers of the chunks and the block encoders of the workers, kept
// from one encoding to the next so that a series of them allocates once.
class EncodeBuffers {
 public:
  EncodeBuffers();
  ~EncodeBuffers();
  EncodeBuffers(const EncodeBuffers&) = delete;
  EncodeBuffers& operator=(const EncodeBuffers&) = delete;

  // At least `chunks` chunk buffers and `encoders` block encoders of `path`.
  void Reserve(std::size_t chunks, std::size_t encoders, EncoderPath path);
  std::uint8_t* ChunkBuffer(std::size_t i) { return m_chunks[i].get(); }
  BlockEncoder& Encoder(std::size_t i) { return *m_encoders[i]; }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
  std::vector<std::unique_ptr<BlockEncoder>> m_encoders;
  EncoderPath m_path = EncoderPath::kPortable;  // of the encoders
};

// Where the encoded bytes go, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  // A sink of memory can also hand out its room: Extend adds the next `size`
  // bytes and returns where they are, for any thread to fill before the
  // encoding returns; what it hands out never moves. Room says how many bytes
  // Extend can still give; 0 (the default) if the bytes must be appended.
  virtual std::size_t Room() const { return 0; }
  virtual std::uint8_t* Extend(std::size_t size) {
    (void)size;
    return nullptr;
  }
};

struct EncodeSettings {
  int threads = 1;                   // workers; 1 encodes on the calling thread
  WorkerPool* pool = nullptr;        // threads for more than one worker
  EncodeBuffers* buffers = nullptr;  // kept by the caller; when null, made for this encoding
  EncoderPath path = DefaultEncoderPath();  // the block encoders'; the bytes are the same on every path
  std::int64_t payloadLimit = kMaxPayloadSize;  // the format's; lower only to try the stop on small images
};

// Encodes every block of `image` in file order and appends the payload to
// `sink`. Returns the payload size, or -1, having stopped, as soon as the
// payload would exceed `payloadLimit`; the sink has then been given no more
// than the limit.
std::int64_t EncodeBlocks(const ImageView& image, const EncodeSettings& settings, ByteSink& sink);

}  // namespace iif
