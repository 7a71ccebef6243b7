// PNG files read to and written from R, G, B rows, through libspng.
#include "formats/png_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if IIF_HAVE_SPNG
#include <spng.h>
#endif

namespace iif {
namespace {

// Reads PNG files into 8-bit R, G, B rows and writes such rows as PNG files through libspng,
// either whole in memory or row by row through a caller's callback; without libspng the same
// functions fail with a reason. The whole-file reader checks header, limits and compressed size
// before it allocates pixels, then picks its decoding by colour type and depth. The row classes
// keep a libspng context in their State from call to call: Begin comes first, then Row once for
// each row of the image, and for reading Finish after the last.
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Sets the words and passes the error through, so that a refusal is a single return statement.
vorlane::Error Refuse(std::string& reason, vorlane::Error error, std::string text) {
  reason = std::move(text);
  return error;
}

#if IIF_HAVE_SPNG
// The widest and tallest image read, the largest ancillary chunk, and what
// all of them together may take: metadata the conversion throws away.
constexpr std::uint32_t kMostSide = 1u << 24;
constexpr std::size_t kMostChunk = std::size_t{16} << 20;
constexpr std::size_t kMostChunkCache = std::size_t{64} << 20;
constexpr int kMostChunks = 4096;
// Deflate's largest expansion: 258 bytes from two bits.
constexpr std::uint64_t kMostInflation = 1032;

// As the deleter of Context it frees the libspng context on every way out, early returns included.
struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Sorts libspng's codes into the codec's errors and puts the words in `reason`. It is meant for
// codes other than 0, as whatever is not named here becomes kInvalidBitmap with libspng's own
// text. SPNG_IO_EOF is also what the row reader's State::Get returns when its input runs dry.
vorlane::Error Failure(int error, std::string& reason) {
  switch (error) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
      return Refuse(reason, vorlane::Error::kTruncatedBitmap, std::string("truncated PNG file: ") + spng_strerror(error));
    // These two come from the side limits given to spng_set_image_limits, hence kMostSide in the
    // text.
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      return Refuse(reason, vorlane::Error::kImageTooLarge,
                    "PNG image too large: more than " + std::to_string(kMostSide) + " pixels wide or tall");
    case SPNG_ECHUNK_LIMITS:
      return Refuse(reason, vorlane::Error::kInvalidBitmap, "invalid PNG file: its chunks are larger or more than are taken");
    default:
      return Refuse(reason, vorlane::Error::kInvalidBitmap, std::string("invalid PNG file: ") + spng_strerror(error));
  }
}

// The pixels of a palette image, from its indices as they are: libspng's own
// expansion gives an index past the palette the colour black, where PNG
// calls it an error, and a bitmap's reader refuses it. The rest is looked up
// as libspng looks it up (its palette's colours; with `trns`, an index past
// the tRNS entries is opaque).
vorlane::Error ReadIndexed(spng_ctx* ctx, const spng_ihdr& ihdr, const spng_trns* trns, std::vector<std::uint8_t>& rgb,
                           PngImage& image, std::string& reason) {
  std::size_t length = 0;
  // SPNG_FMT_PNG keeps the file's own layout: indices packed at their depth, each row starting on
  // a whole byte.
  if (const int error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &length)) return Failure(error, reason);
  std::vector<std::uint8_t> indices(length);
  if (const int error = spng_decode_image(ctx, indices.data(), length, SPNG_FMT_PNG, 0)) return Failure(error, reason);
  spng_plte plte{};
  if (const int error = spng_get_plte(ctx, &plte)) return Failure(error, reason);
  const unsigned depth = ihdr.bit_depth, mask = (1u << depth) - 1;
  // Rounded up to whole bytes: 5 pixels of 2 bits are 10 bits, and (10 + 7) / 8 gives 2.
  const std::size_t rowBytes = (std::size_t{ihdr.width} * depth + 7) / 8;
  rgb.resize(3 * std::size_t{ihdr.width} * ihdr.height);
  std::uint8_t* out = rgb.data();
  bool opaque = true;
  for (std::uint32_t y = 0; y < ihdr.height; ++y) {
    const std::uint8_t* row = indices.data() + y * rowBytes;
    for (std::uint32_t x = 0; x < ihdr.width; ++x, out += 3) {
      const std::size_t bit = std::size_t{x} * depth;  // most significant bits first
      // Brings the index to the bottom of its byte. At depth 2, pixel 5 starts at bit 10: byte 1,
      // bit 2 within it, so the shift is 8 - 2 - 2 = 4. An index does not straddle two bytes, as
      // palette depths (1, 2, 4, 8) divide 8.
      const unsigned index = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
      if (index >= plte.n_entries)
        return Refuse(reason, vorlane::Error::kInvalidBitmap,
                      "invalid PNG file: pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") uses colour " +
                          std::to_string(index) + " of a " + std::to_string(plte.n_entries) + "-entry palette");
      out[0] = plte.entries[index].red;
      out[1] = plte.entries[index].green;
      out[2] = plte.entries[index].blue;
      // One pixel that is not opaque settles it for the image. The entry count is tested before
      // the alpha table is read.
      opaque = opaque && (!trns || index >= trns->n_type3_entries || trns->type3_alpha[index] == 0xFF);
    }
  }
  // Without tRNS the value ReadPng reset the image to is kept.
  if (trns) image.fourthChannel = opaque ? FourthChannel::kOpaque : FourthChannel::kTransparent;
  return vorlane::Error::kNone;
}

// Samples per pixel as the file stores them; greyscale and palette images fall to the default of
// 1. ReadPng works out from it how many bytes the rows inflate to.
int ChannelsOf(std::uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}
#endif

}  // namespace

bool PngSupported() { return IIF_HAVE_SPNG != 0; }

// Empty in a build without libspng.
std::string PngLibraryVersion() {
#if IIF_HAVE_SPNG
  return std::string("libspng ") + spng_version_string();
#else
  return {};
#endif
}

// The size is tested first, so a file of fewer than 8 bytes is not read past its end.
bool HasPngSignature(std::span<const std::uint8_t> file) {
  return file.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), file.begin());
}

// True while fewer than 8 bytes are in and those agree, no bytes at all included. Once 8 are in it
// is false, and HasPngSignature decides.
bool MayBePngSignature(std::span<const std::uint8_t> start) {
  return start.size() < sizeof kSignature && std::equal(start.begin(), start.end(), std::begin(kSignature));
}

#if !IIF_HAVE_SPNG
vorlane::Error ReadPng(std::span<const std::uint8_t>, bool, const PictureLimits&, std::vector<std::uint8_t>&,
                       PngImage& image, std::string& reason) {
  // ReadPicture copies the image's fields before it looks at the error, so they are reset here as
  // well.
  image = {};
  return Refuse(reason, vorlane::Error::kUnsupportedBitmap, "PNG files cannot be read: this program was built without libspng");
}

bool WritePng(const vorlane::PixelView&, std::vector<std::uint8_t>&, std::string& reason) {
  reason = "PNG files cannot be written: this program was built without libspng";
  return false;
}

// Empty but complete, and placed before the constructor and destructor: a unique_ptr cannot
// destroy an incomplete type.
struct PngRowWriter::State {};
PngRowWriter::PngRowWriter() = default;
PngRowWriter::~PngRowWriter() = default;
void PngRowWriter::Begin(int, int, Output) {
  m_reason = "PNG files cannot be written: this program was built without libspng";
}
void PngRowWriter::Row(const std::uint8_t*) {}
bool PngRowWriter::Complete() const { return false; }

struct PngRowReader::State {};
PngRowReader::PngRowReader() = default;
PngRowReader::~PngRowReader() = default;
// Leaves width and height as they were.
bool PngRowReader::Begin(Input, int&, int&) {
  m_reason = "PNG files cannot be read: this program was built without libspng";
  return false;
}
bool PngRowReader::Row(std::uint8_t*) { return false; }
bool PngRowReader::Finish() { return false; }
#else
// Palette images go through ReadIndexed; the others are decoded by libspng and packed to three
// bytes a pixel where alpha or 16-bit samples come along. The view in `image` points into `rgb`,
// so the caller must keep that vector, unchanged in size, as long as it uses the view.
vorlane::Error ReadPng(std::span<const std::uint8_t> file, bool reduceSixteenBits, const PictureLimits& limits,
                       std::vector<std::uint8_t>& rgb, PngImage& image, std::string& reason) {
  image = {};
  const Context ctx(spng_ctx_new(0));
  if (!ctx) return Refuse(reason, vorlane::Error::kInvalidBitmap, "cannot read the PNG file: out of memory");
  // Set before the header is read, so that libspng holds the header to them. Sides of at most 2^24
  // also make the casts to int further down fit.
  spng_set_image_limits(ctx.get(), kMostSide, kMostSide);
  spng_set_chunk_limits(ctx.get(), kMostChunk, kMostChunkCache);
  spng_set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, kMostChunks);
  if (const int error = spng_set_png_buffer(ctx.get(), file.data(), file.size())) return Failure(error, reason);
  spng_ihdr ihdr{};
  if (const int error = spng_get_ihdr(ctx.get(), &ihdr)) return Failure(error, reason);
  // Noted before the refusal below, so the caller learns the depth of a 16-bit file that is turned
  // away.
  image.bitDepth = ihdr.bit_depth;
  const std::string size = std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height);
  if (ihdr.bit_depth == 16 && !reduceSixteenBits)
    return Refuse(reason, vorlane::Error::kUnsupportedBitmap, "unsupported PNG file: 16 bits per channel, which IIF cannot keep");
  if (!limits.Admit(ihdr.width, ihdr.height, reason)) return vorlane::Error::kLimitExceeded;

  // Every row of the image inflates to a filter byte and its samples.
  const std::uint64_t rowBytes =
      1 + (std::uint64_t{ihdr.width} * static_cast<std::uint64_t>(ChannelsOf(ihdr.color_type)) * ihdr.bit_depth + 7) / 8;
  // A 1000 x 1000 truecolour image of 8 bits inflates to 3001 x 1000 bytes, so a file of 2907
  // bytes (at most 3,000,024 inflated) is refused before pixels are allocated. The left side stays
  // within about 2^51, as sides are at most 2^24 and pixels at most 8 bytes.
  if (rowBytes * ihdr.height > kMostInflation * file.size())
    return Refuse(reason, vorlane::Error::kTruncatedBitmap,
                  "truncated PNG file: its " + size + " image needs more compressed data than the file holds");

  spng_trns trns{};
  // A result of 0 means that a tRNS chunk was read; any other counts as having none.
  const bool keyed = spng_get_trns(ctx.get(), &trns) == 0;
  const bool alpha = keyed || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    if (const vorlane::Error error = ReadIndexed(ctx.get(), ihdr, keyed ? &trns : nullptr, rgb, image, reason);
        error != vorlane::Error::kNone)
      return error;
    image.pixels = {rgb.data(), static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                    static_cast<std::ptrdiff_t>(3 * std::size_t{ihdr.width}), vorlane::ChannelOrder::kRgb};
    return vorlane::Error::kNone;
  }
  const bool wide = ihdr.bit_depth == 16;
  // R, G, B straight into the caller's buffer where nothing else is needed;
  // otherwise R, G, B, A (16 bits each for 16-bit images) to be judged and packed.
  const int format = wide ? SPNG_FMT_RGBA16 : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  std::size_t length = 0;
  if (const int error = spng_decoded_image_size(ctx.get(), format, &length)) return Failure(error, reason);
  const std::size_t pixelCount = std::size_t{ihdr.width} * ihdr.height;
  std::vector<std::uint8_t> decoded;
  // For RGB8 the caller's vector is the target itself, and the packing below is skipped.
  std::vector<std::uint8_t>& target = format == SPNG_FMT_RGB8 ? rgb : decoded;
  target.resize(length);
  // With SPNG_DECODE_TRNS the colour that tRNS names gets alpha 0; without it a keyed image would
  // come out fully opaque.
  if (const int error = spng_decode_image(ctx.get(), target.data(), length, format, keyed ? SPNG_DECODE_TRNS : 0))
    return Failure(error, reason);
  if (format != SPNG_FMT_RGB8) {
    rgb.resize(3 * pixelCount);
    bool opaque = true;
    if (wide) {
      // Host-endian 16-bit samples; each keeps its high byte.
      for (std::size_t i = 0; i < pixelCount; ++i) {
        std::uint16_t sample[4];
        // Copied rather than read through a cast pointer, which would break the aliasing rules.
        std::memcpy(sample, &decoded[8 * i], sizeof sample);
        // The low byte is cut off, not rounded: 0x80FF becomes 0x80.
        for (int c = 0; c < 3; ++c) rgb[3 * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(sample[c] >> 8);
        // Judged on all 16 bits: an alpha of 0xFFFE counts as transparent, though its high byte is
        // 0xFF.
        opaque = opaque && sample[3] == 0xFFFF;
      }
    } else {
      for (std::size_t i = 0; i < pixelCount; ++i) {
        std::copy_n(&decoded[4 * i], 3, &rgb[3 * i]);
        opaque = opaque && decoded[4 * i + 3] == 0xFF;
      }
    }
    // A 16-bit image is decoded with an alpha channel even if its file has none; that alpha is
    // libspng's filling and must not be reported as the file's.
    if (alpha) image.fourthChannel = opaque ? FourthChannel::kOpaque : FourthChannel::kTransparent;
  }
  image.pixels = {rgb.data(), static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                  static_cast<std::ptrdiff_t>(3 * std::size_t{ihdr.width}), vorlane::ChannelOrder::kRgb};
  return vorlane::Error::kNone;
}

// Expects 8-bit R, G, B rows from the top without gaps: of the view only the pointer and the sides
// are used, not its stride or channel order. `out` is emptied first, so it holds nothing after a
// failure.
bool WritePng(const vorlane::PixelView& pixels, std::vector<std::uint8_t>& out, std::string& reason) {
  out.clear();
  if (pixels.width <= 0 || pixels.height <= 0) {
    reason = "a PNG file cannot hold an image of " + std::to_string(pixels.width) + " x " +
             std::to_string(pixels.height) + " pixels";
    return false;
  }
  const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    reason = "cannot write a PNG file: out of memory";
    return false;
  }
  // Makes libspng collect the file in memory of its own; spng_get_png_buffer further down depends
  // on it.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(pixels.width);
  ihdr.height = static_cast<std::uint32_t>(pixels.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int error = spng_set_ihdr(ctx.get(), &ihdr);
  const std::size_t length = 3 * std::size_t{ihdr.width} * ihdr.height;
  // SPNG_ENCODE_FINALIZE has libspng close the file with its IEND chunk.
  if (!error) error = spng_encode_image(ctx.get(), pixels.pixels, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  // `error` is carried from step to step: after a failure the fetch is skipped, and the message
  // names the step that failed first.
  void* buffer = error ? nullptr : spng_get_png_buffer(ctx.get(), &size, &error);
  if (!buffer) {
    reason = std::string("cannot write a PNG file: ") + spng_strerror(error);
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out.resize(size);
  std::copy(bytes, bytes + size, out.begin());
  // Once fetched, the buffer belongs to the caller, and it comes from malloc, so free has to
  // release it.
  std::free(buffer);
  return true;
}

// Holds what must last from Begin to the final row. libspng keeps the State's address as its user
// pointer, so the State must not move while the context is in use.
struct PngRowWriter::State {
  Context ctx;
  Output output;
  std::size_t rowBytes = 0;
  bool ended = false;

  // Called by libspng with each piece of the file in order. It returns 0 in every case, so libspng
  // does not learn of trouble in `output`.
  static int Put(spng_ctx*, void* user, void* bytes, std::size_t length) {
    static_cast<State*>(user)->output({static_cast<const std::uint8_t*>(bytes), length});
    return 0;
  }
};

PngRowWriter::PngRowWriter() = default;
PngRowWriter::~PngRowWriter() = default;

// Failures are left in m_reason, as nothing is returned. `output` may be called before the first
// row, since the signature and header come ahead of the pixels.
void PngRowWriter::Begin(int width, int height, Output output) {
  m_reason.clear();
  if (width <= 0 || height <= 0) {
    m_reason = "a PNG file cannot hold an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return;
  }
  // A new State also clears `ended` and drops the context of an earlier file.
  m_state = std::make_unique<State>();
  m_state->ctx.reset(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!m_state->ctx) {
    m_reason = "cannot write a PNG file: out of memory";
    return;
  }
  m_state->output = std::move(output);
  m_state->rowBytes = 3 * static_cast<std::size_t>(width);
  spng_ctx* ctx = m_state->ctx.get();
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int error = spng_set_png_stream(ctx, &State::Put, m_state.get());
  if (!error) error = spng_set_ihdr(ctx, &ihdr);
  // No pixels are passed here: in progressive mode they follow through Row, and libspng finishes
  // the file by itself after the last one.
  if (!error) error = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (error) m_reason = std::string("cannot write a PNG file: ") + spng_strerror(error);
}

// With too few rows `ended` is still false, so a file cut short does not count as complete.
bool PngRowWriter::Complete() const { return !Failed() && m_state && m_state->ended; }

void PngRowWriter::Row(const std::uint8_t* rgb) {
  if (Failed() || !m_state) return;
  if (m_state->ended) {
    m_reason = "cannot write a PNG file: more rows than its height";
    return;
  }
  const int error = spng_encode_row(m_state->ctx.get(), rgb, m_state->rowBytes);
  // libspng answers the last row with SPNG_EOI, which is no failure. At a height of 2 the first
  // call gives 0 and the second SPNG_EOI.
  if (error == SPNG_EOI)
    m_state->ended = true;
  else if (error)
    m_reason = std::string("cannot write a PNG file: ") + spng_strerror(error);
}

// Like the writer's State, it has to stay at one address, which libspng hands back to Get.
struct PngRowReader::State {
  Context ctx;
  Input input;
  std::size_t rowBytes = 0;
  bool ended = false;

  // `input` must fill the whole span or return false; false reaches Failure as SPNG_IO_EOF and is
  // reported as a truncated file.
  static int Get(spng_ctx*, void* user, void* bytes, std::size_t length) {
    return static_cast<State*>(user)->input({static_cast<std::uint8_t*>(bytes), length}) ? 0 : SPNG_IO_EOF;
  }
};

PngRowReader::PngRowReader() = default;
PngRowReader::~PngRowReader() = default;

// Sets width and height only on success. No PictureLimits are applied here, just libspng's own
// limits on sides and chunks, so judging the size is up to the caller.
bool PngRowReader::Begin(Input input, int& width, int& height) {
  m_reason.clear();
  m_state = std::make_unique<State>();
  m_state->ctx.reset(spng_ctx_new(0));
  if (!m_state->ctx) {
    m_reason = "cannot read a PNG file: out of memory";
    return false;
  }
  m_state->input = std::move(input);
  spng_ctx* ctx = m_state->ctx.get();
  spng_set_image_limits(ctx, kMostSide, kMostSide);
  spng_set_chunk_limits(ctx, kMostChunk, kMostChunkCache);
  spng_set_option(ctx, SPNG_CHUNK_COUNT_LIMIT, kMostChunks);
  spng_ihdr ihdr{};
  int error = spng_set_png_stream(ctx, &State::Get, m_state.get());
  if (!error) error = spng_get_ihdr(ctx, &ihdr);
  // An interlaced image is stored in seven passes over the whole picture, so its rows cannot be
  // handed out one by one from the top.
  if (!error && ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    m_reason = "the PNG file is interlaced";
    return false;
  }
  // libspng converts whatever the file holds to 8-bit R, G, B. Alpha and tRNS are not looked at on
  // this path, and no FourthChannel is reported.
  if (!error) error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
  if (error) {
    // Only the words are kept; the error code Failure returns is dropped.
    Failure(error, m_reason);
    return false;
  }
  width = static_cast<int>(ihdr.width);
  height = static_cast<int>(ihdr.height);
  m_state->rowBytes = 3 * std::size_t{ihdr.width};
  return true;
}

bool PngRowReader::Row(std::uint8_t* rgb) {
  if (!m_reason.empty() || !m_state) return false;
  if (m_state->ended) {
    m_reason = "the PNG file has fewer rows than asked for";
    return false;
  }
  const int error = spng_decode_row(m_state->ctx.get(), rgb, m_state->rowBytes);
  // The last row arrives together with SPNG_EOI and its pixels are good, so this call still
  // returns true. It is the next one that fails.
  if (error == SPNG_EOI) {
    m_state->ended = true;
  } else if (error) {
    Failure(error, m_reason);
    return false;
  }
  return true;
}

// Succeeds only after Row has delivered the last row. It then has libspng read the chunks behind
// the pixels, so a file that is damaged or ends early there is still noticed.
bool PngRowReader::Finish() {
  if (!m_reason.empty() || !m_state) return false;
  if (!m_state->ended) {
    m_reason = "the PNG file has more rows than were read";
    return false;
  }
  if (const int error = spng_decode_chunks(m_state->ctx.get())) {
    Failure(error, m_reason);
    return false;
  }
  return true;
}
#endif

}  // namespace iif
