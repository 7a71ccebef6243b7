// The image encoder's stop when the payload would exceed its limit, on every
// number of workers, into a sink that only takes appended bytes and into one
// that gives its room for the workers to copy into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_encoder.h"
#include "core/worker_pool.h"
#include "oracle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class AppendSink : public iif::ByteSink {
 public:
  void Append(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  Bytes bytes_;
};

// Memory that never moves: `room` bytes reserved.
class RoomSink : public AppendSink {
 public:
  explicit RoomSink(std::size_t room) { bytes_.reserve(room); }
  std::size_t Room() const override { return bytes_.capacity() - bytes_.size(); }
  std::uint8_t* Extend(std::size_t size) override {
    if (size > Room()) {
      ADD_FAILURE() << "room of " << size << " bytes asked for, " << Room() << " left";
      return nullptr;
    }
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    return bytes_.data() + at;
  }
  void Append(std::span<const std::uint8_t> bytes) override {
    appended_ = true;
    AppendSink::Append(bytes);
  }
  bool appended_ = false;
};

TEST(ImageEncoder, StopsAtThePayloadLimitOnEveryWorkerCount) {
  // 132 x 128 blocks, partial ones at two edges: 66 chunks, more than the
  // ring holds on any number of workers, so that its slots are used again.
  const oracle::Picture picture = oracle::ContentPicture(oracle::Content::kMixed, 2100, 2040, 77);
  Bytes pixels;
  for (const oracle::Colour& c : picture.pixels) pixels.insert(pixels.end(), {c.b, c.g, c.r});
  iif::ImageView view;
  const std::ptrdiff_t row = 3 * std::ptrdiff_t{picture.width};
  view.row0 = pixels.data() + (picture.height - 1) * row;  // rows stored from the top
  view.rowStep = -row;
  view.width = picture.width;
  view.height = picture.height;

  // The bytes of one thread (held to the oracle by the differential tests).
  AppendSink whole;
  ASSERT_GT(iif::EncodeBlocks(view, {}, whole), 0);
  const Bytes payload = whole.bytes_;
  const auto size = static_cast<std::int64_t>(payload.size());
  const std::int64_t mostRoom = std::int64_t{132} * 128 * static_cast<std::int64_t>(iif::kRawBlockSize);
  const std::int64_t limits[] = {size, size - 1, size / 2, 1, 0};

  iif::WorkerPool pool;  // one for all, as a codec keeps it from one encoding to the next
  for (int threads : {1, 2, 3, 8, 16}) {
    for (std::int64_t limit : limits) {
      for (const char* sinkKind : {"append", "room", "too little room"}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit) + ", " + sinkKind);
        const std::string kind = sinkKind;
        // The room a sink gives is for the largest payload the image can
        // have, or one byte short of this image's.
        const auto room = static_cast<std::size_t>(kind == "room" ? mostRoom : size - 1);
        AppendSink appendSink;
        RoomSink roomSink(room);
        AppendSink& sink = kind == "append" ? appendSink : roomSink;
        const std::int64_t result =
            iif::EncodeBlocks(view, {threads, &pool, nullptr, iif::DefaultEncoderPath(), limit}, sink);
        EXPECT_LE(static_cast<std::int64_t>(sink.bytes_.size()), limit);
        EXPECT_EQ(result, limit >= size ? size : -1);
        if (limit >= size) {
          EXPECT_TRUE(sink.bytes_ == payload);
        }
        // Workers copy into room that holds the largest payload the limit
        // allows; otherwise the bytes are appended in order, and on a stop
        // what was given is the payload's start.
        const bool placed = kind != "append" && threads > 1 && room >= static_cast<std::size_t>(std::min(mostRoom, limit));
        if (placed) {
          EXPECT_FALSE(roomSink.appended_);
        } else {
          EXPECT_TRUE(std::equal(sink.bytes_.begin(), sink.bytes_.end(), payload.begin()));
        }
      }
    }
  }
}

}  // namespace
