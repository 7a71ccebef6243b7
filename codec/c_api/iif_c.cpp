// The C interface (vorlane/iif.h): argument checks, limits and memory over the public codec.
#include "vorlane/iif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/iif_format.h"
#include "vorlane/iif.hpp"

namespace {

// Wraps the C++ codec in plain C functions that report failure by error code. Each call checks its
// arguments, reads the header where there is one, checks sizes, and only then runs the codec
// inside Guarded, which keeps exceptions from reaching C. Nothing is shared between calls: codec
// and sink are local to each. Memory handed to the caller comes from malloc or realloc and goes
// back through iif_free.
constexpr std::uint32_t kLargestSide = std::numeric_limits<std::int32_t>::max();  // a header word is signed

// The C and C++ errors are the same table's rows under the same numbers.
iif_error FromCodec(vorlane::Error error) { return static_cast<iif_error>(error); }
#define IIF_SAME_NUMBER(number, name, cxx_name, text) \
  static_assert(IIF_ERROR_##name == static_cast<int>(vorlane::Error::k##cxx_name));
// Expands to one static_assert per row of the table, so a number that differs between the two
// enums stops the build. The plain casts in FromCodec and iif_strerror depend on this.
IIF_ERROR_TABLE(IIF_SAME_NUMBER)
#undef IIF_SAME_NUMBER

bool KnownFormat(iif_format format) {
  // A C caller can pass any integer as the enum, so the entry points ask this before OrderOf or
  // BytesOf sees the value.
  return format == IIF_RGB || format == IIF_BGR || format == IIF_RGBA || format == IIF_BGRA;
}

vorlane::ChannelOrder OrderOf(iif_format format) {
  switch (format) {
    case IIF_RGB: return vorlane::ChannelOrder::kRgb;
    case IIF_RGBA: return vorlane::ChannelOrder::kRgbx;
    case IIF_BGRA: return vorlane::ChannelOrder::kBgrx;
    // Stands for IIF_BGR, and would take an unknown value for it as well; hence the check with
    // KnownFormat beforehand.
    default: return vorlane::ChannelOrder::kBgr;
  }
}

std::size_t BytesOf(iif_format format) { return static_cast<std::size_t>(vorlane::BytesPerPixel(OrderOf(format))); }

vorlane::Options OptionsOf(int threads) {
  vorlane::Options options;
  // A negative count is treated like 0 rather than refused.
  options.threads = threads < 0 ? 0 : threads;
  return options;
}

// Whether rows of `width` pixels fit `stride`; a single row needs no stride.
bool RowsFit(std::uint32_t width, std::uint32_t height, std::size_t stride, iif_format format) {
  // Five RGB pixels need a stride of at least 15; with a height of 1 even a stride of 0 passes, as
  // no second row has to be found.
  return height <= 1 || stride >= BytesOf(format) * width;
}

// Runs `work`, turning what the codec may throw (a failed allocation, a
// thread that cannot be started) into an error code: nothing may unwind
// into C.
template <typename Work>
iif_error Guarded(Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    // Every exception gets this one code, whatever its cause, a thread that could not be started
    // included.
    return IIF_ERROR_OUT_OF_MEMORY;
  }
}

// The encoded file in memory from malloc, which the caller frees.
class MallocSink : public vorlane::ByteSink {
 public:
  // Frees the buffer of an encoding that failed or threw. After Release the pointer is null and
  // free does nothing.
  ~MallocSink() override { std::free(m_data); }
  void Append(std::span<const std::uint8_t> bytes) override {
    if (m_size + bytes.size() > m_capacity) {
      // Growing to more than double keeps the number of reallocations small: a first append of 16
      // bytes reserves 4096, and the append that overflows those reserves 2 * 4096 + 4096 = 12288,
      // or more if it needs more.
      const std::size_t capacity = std::max(m_size + bytes.size(), 2 * m_capacity + 4096);
      // The result goes to a variable of its own because a failed realloc leaves the old block
      // allocated; m_data still holds it for the destructor.
      void* grown = std::realloc(m_data, capacity);
      if (!grown) throw std::bad_alloc();
      m_data = static_cast<std::uint8_t*>(grown);
      m_capacity = capacity;
    }
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
  }
  // Overwrites the first bytes and leaves the size alone, so it relies on earlier appends having
  // made room for the header.
  void Finish(std::span<const std::uint8_t> header) override { std::memcpy(m_data, header.data(), header.size()); }
  // Passes ownership to the caller, who has to free the block; the sink forgets it.
  std::uint8_t* Release(std::size_t& size) {
    size = m_size;
    std::uint8_t* data = m_data;
    m_data = nullptr;
    return data;
  }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

iif_error ReadHeaderOf(const void* data, std::size_t size, vorlane::ImageInfo& info) {
  // Null with a size of 0 is let through and left to the header check, as an empty file.
  if (!data && size > 0) return IIF_ERROR_INVALID_ARGUMENT;
  // Guarded too: the header's checks put their messages into strings.
  return Guarded([&] { return FromCodec(vorlane::ReadInfo({static_cast<const std::uint8_t*>(data), size}, info)); });
}

// Expects the format, the header, the stride and the buffer to have been checked by the caller. It
// may throw, so both callers run it inside Guarded.
iif_error DecodeInto(const void* data, std::size_t size, iif_format format, int threads,
                     const vorlane::ImageInfo& info, void* pixels, std::size_t stride) {
  vorlane::Codec codec;
  const vorlane::MutablePixelView view{static_cast<std::uint8_t*>(pixels), info.width, info.height,
                                       static_cast<std::ptrdiff_t>(stride), OrderOf(format)};
  const iif_error error =
      FromCodec(codec.Decode({static_cast<const std::uint8_t*>(data), size}, view, OptionsOf(threads)));
  // The codec writes the fourth byte as 0; a canvas takes it for alpha. A
  // picture without columns has no pixel, however many rows it claims.
  if (error == IIF_OK && BytesOf(format) == 4 && info.width > 0)
    for (std::int32_t y = 0; y < info.height; ++y) {
      // The row number is widened before the multiplication, so that the offset of a late row in a
      // large picture is not computed in 32 bits.
      std::uint8_t* row = static_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * stride;
      for (std::int32_t x = 0; x < info.width; ++x) row[4 * static_cast<std::size_t>(x) + 3] = 255;
    }
  return error;
}

}  // namespace

extern "C" {

const char* iif_strerror(iif_error error) { return vorlane::ErrorText(static_cast<vorlane::Error>(error)); }

const char* iif_version(void) { return VORLANE_VERSION_STRING; }

iif_error iif_read_header(const void* data, size_t size, iif_header* header) {
  if (!header) return IIF_ERROR_INVALID_ARGUMENT;
  vorlane::ImageInfo info;
  const iif_error error = ReadHeaderOf(data, size, info);
  // A truncated payload still has a sound header, so the caller gets the sizes together with the
  // error; other errors leave `header` untouched.
  if (error != IIF_OK && error != IIF_ERROR_TRUNCATED_PAYLOAD) return error;
  *header = {static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height),
             static_cast<std::uint32_t>(info.bitsPerPixel)};
  return error;
}

iif_error iif_encode(const void* pixels, uint32_t width, uint32_t height, size_t stride, iif_format format,
                     int threads, uint8_t** out, size_t* out_size) {
  // The outputs are cleared right after this test, so a caller who frees *out after a later
  // failure frees null.
  if (!out || !out_size) return IIF_ERROR_INVALID_ARGUMENT;
  *out = nullptr;
  *out_size = 0;
  // The sides and the stride are passed on as signed numbers, so values that would turn negative
  // are refused. Null pixels are accepted only for an image without any.
  if (!KnownFormat(format) || width > kLargestSide || height > kLargestSide || !RowsFit(width, height, stride, format) ||
      stride > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) ||
      (!pixels && width > 0 && height > 0))
    return IIF_ERROR_INVALID_ARGUMENT;
  return Guarded([&] {
    vorlane::Codec codec;
    MallocSink sink;
    const vorlane::PixelView view{static_cast<const std::uint8_t*>(pixels), static_cast<int>(width),
                                  static_cast<int>(height), static_cast<std::ptrdiff_t>(stride), OrderOf(format)};
    const iif_error error = FromCodec(codec.Encode(view, sink, OptionsOf(threads)));
    // Released only on success; otherwise the sink's destructor frees what was encoded so far.
    if (error == IIF_OK) *out = sink.Release(*out_size);
    return error;
  });
}

iif_error iif_decode(const void* data, size_t size, iif_format format, int threads, const iif_limits* limits,
                     uint8_t** pixels, iif_header* header) {
  if (!pixels || !header || !KnownFormat(format)) return IIF_ERROR_INVALID_ARGUMENT;
  *pixels = nullptr;
  vorlane::ImageInfo info;
  if (const iif_error error = ReadHeaderOf(data, size, info); error != IIF_OK) return error;
  // The limits before any allocation: the header alone says how much it takes.
  const iif_limits applied = limits ? *limits : iif_limits{IIF_DEFAULT_MAX_PIXELS, IIF_DEFAULT_MAX_BYTES};
  // Neither product can overflow 64 bits: the sides are below 2^31, so the count is below 2^62 and
  // four bytes for each stay below 2^64.
  const std::uint64_t count = static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
  const std::uint64_t bytes = BytesOf(format) * count;
  // A limit of 0 means none. The last test matters where size_t is narrower than 64 bits and the
  // cast for malloc would cut the size.
  if ((applied.max_pixels && count > applied.max_pixels) || (applied.max_bytes && bytes > applied.max_bytes) ||
      bytes > std::numeric_limits<std::size_t>::max())
    return IIF_ERROR_LIMIT_EXCEEDED;
  return Guarded([&] {
    // malloc(0) may return null, which would look like a lack of memory, so an empty picture gets
    // one byte.
    void* buffer = std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
    if (!buffer) return IIF_ERROR_OUT_OF_MEMORY;
    iif_error error = IIF_ERROR_OUT_OF_MEMORY;
    try {
      error = DecodeInto(data, size, format, threads, info, buffer, BytesOf(format) * static_cast<std::size_t>(info.width));
    } catch (...) {
      // Guarded knows nothing of the buffer, so it is freed here before the exception travels on
      // to become an error code.
      std::free(buffer);
      throw;
    }
    if (error != IIF_OK) {
      std::free(buffer);
      return error;
    }
    *pixels = static_cast<std::uint8_t*>(buffer);
    *header = {static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height),
               static_cast<std::uint32_t>(info.bitsPerPixel)};
    return IIF_OK;
  });
}

iif_error iif_decode_into(const void* data, size_t size, iif_format format, int threads, void* pixels, size_t stride,
                          size_t buffer_size) {
  if (!KnownFormat(format)) return IIF_ERROR_INVALID_ARGUMENT;
  vorlane::ImageInfo info;
  if (const iif_error error = ReadHeaderOf(data, size, info); error != IIF_OK) return error;
  const auto width = static_cast<std::uint64_t>(info.width), height = static_cast<std::uint64_t>(info.height);
  // A picture without pixels needs no buffer, so null pixels and a size of 0 are accepted for it.
  if (width > 0 && height > 0) {
    if (!pixels || !RowsFit(info.width, info.height, stride, format) ||
        stride > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
      return IIF_ERROR_INVALID_ARGUMENT;
    const std::uint64_t last = BytesOf(format) * width;  // the last row needs no stride behind it
    // Dividing avoids a product that could overflow, and the stride is not 0 here because RowsFit
    // passed. Three RGB rows of 5 pixels with a stride of 16 need 15 + 2 * 16 = 47 bytes: 47 gives
    // 32 / 16 = 2 and passes, 46 gives 31 / 16 = 1 and is too small.
    if (last > buffer_size || (height > 1 && (buffer_size - last) / stride < height - 1))
      return IIF_ERROR_BUFFER_TOO_SMALL;
  }
  return Guarded([&] { return DecodeInto(data, size, format, threads, info, pixels, stride); });
}

// iif_block_kinds stores the C++ kind as a bare number, which the C caller compares with these
// constants.
static_assert(IIF_BLOCK_RAW == static_cast<int>(vorlane::BlockKind::kRaw) &&
              IIF_BLOCK_PALETTE == static_cast<int>(vorlane::BlockKind::kPalette) &&
              IIF_BLOCK_SLICES == static_cast<int>(vorlane::BlockKind::kSlices) &&
              IIF_BLOCK_RANGE == static_cast<int>(vorlane::BlockKind::kRange) &&
              IIF_BLOCK_UNDEFINED == static_cast<int>(vorlane::BlockKind::kUndefined));

iif_error iif_block_kinds(const void* data, size_t size, uint8_t* kinds, size_t capacity, size_t* count) {
  if (!count) return IIF_ERROR_INVALID_ARGUMENT;
  *count = 0;
  vorlane::ImageInfo info;
  if (const iif_error error = ReadHeaderOf(data, size, info); error != IIF_OK) return error;
  // A header that passed holds no more blocks than its payload has bytes.
  const auto blocks = static_cast<std::size_t>(iif::BlocksAlong(info.width) * iif::BlocksAlong(info.height));
  *count = blocks;
  // The count is already set, so a caller can ask with a capacity of 0, allocate that many bytes
  // and call again.
  if (capacity < blocks || (!kinds && blocks > 0)) return IIF_ERROR_BUFFER_TOO_SMALL;
  return Guarded([&] {
    vorlane::Codec codec;
    // Kinds are written as the walk goes, so when a later block is refused the entries before it
    // are filled and the rest are left as they were.
    return FromCodec(codec.ForEachBlock({static_cast<const std::uint8_t*>(data), size}, [&](const vorlane::BlockInfo& block) {
      kinds[block.index] = static_cast<std::uint8_t>(block.kind);
    }));
  });
}

// Has to be the same C library's free that belongs to the malloc used here, which is why callers
// go through this function; null is allowed.
void iif_free(void* memory) { std::free(memory); }

}  // extern "C"
