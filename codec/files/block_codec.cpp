// CBlockCodec: the picture formats and the file rules around the public codec.
#include "files/block_codec.h"

#include <string_view>

#include "formats/band_writers.h"
#include "formats/block_map.h"
#include "formats/png_file.h"
#include "formats/verify.h"
#include "files/input_file.h"
#include "files/output_file.h"

using namespace iif;

namespace {

// The path that stands for standard input or output, when that is asked for.
constexpr char kStandardStream[] = "-";

const char kNoPngWriting[] = "PNG files cannot be written: this program was built without libspng";

// The encoded file straight into an output file, whose header is written
// again once the payload size is known.
class FileSink : public vorlane::ByteSink {
 public:
  // Keeps a reference, so the sink must not outlive the file. Compress makes both as locals, the
  // sink in an inner scope.
  explicit FileSink(OutputFile& file) : m_file(file) {}
  void Append(std::span<const std::uint8_t> bytes) override { m_file.Write(bytes); }
  // Goes back to offset 0 over what Append wrote there, which takes an output that can seek.
  // Compress checks Seekable() before it uses this sink.
  void Finish(std::span<const std::uint8_t> header) override { m_file.WriteAt(0, header); }

 private:
  OutputFile& m_file;
};

std::string EmptyPngReason(const vorlane::ImageInfo& info) {
  return "a PNG file cannot hold an image of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
         " pixels";
}

}  // namespace

CBlockCodec::CBlockCodec() = default;
CBlockCodec::~CBlockCodec() = default;

// A null path is treated as the empty name, since a std::string must not be built from a null
// pointer.
CBlockCodec::ImageFormat CBlockCodec::FormatForName(const char* path) { return iif::FormatForName(path ? path : ""); }

bool CBlockCodec::PngSupported() { return iif::PngSupported(); }

// Negative counts are stored as 0, so -3 and 0 ask for the same thing. No upper bound is applied
// here.
void CBlockCodec::SetThreadCount(int threads) { m_threadCount = std::max(threads, 0); }

// Built anew for each call, so a changed thread count takes effect with the next conversion.
vorlane::Options CBlockCodec::CodecOptions() const {
  vorlane::Options options;
  options.threads = m_threadCount;
  return options;
}

// The result is false in all cases, so that a caller can record a failure and leave in one
// statement: `return Fail(...)`.
bool CBlockCodec::Fail(std::string reason, vorlane::Error error) {
  m_message = std::move(reason);
  m_error = error;
  return false;
}

// On kNone this returns true and leaves m_message and m_error alone. On an error it moves `reason`
// out, so the caller must not use that string's text afterwards; the words are in m_message from
// then on.
bool CBlockCodec::Check(vorlane::Error error, std::string& reason) {
  return error == vorlane::Error::kNone || Fail(std::move(reason), error);
}

int CBlockCodec::FailFile(std::string reason, vorlane::Error error) {
  Fail(std::move(reason), error);
  return 0;
}

// Resets what the last conversion reported but keeps the settings. The public conversions call it
// before they look at their arguments, so a call refused for a missing path does not show the
// sizes or message of an earlier one.
void CBlockCodec::Begin() {
  // -1 means "not known yet". Guarded tests for >= 0, so a width of 0 counts as known.
  m_width = m_height = -1;
  m_message.clear();
  m_error = vorlane::Error::kNone;
  m_picture.fourthChannel = FourthChannel::kNone;
  m_picture.sourceChannelBits = 8;
  m_inputSize = 0;
  m_outputSize = 0;
}

bool CBlockCodec::ReadPicture(std::span<const std::uint8_t> bytes, ImageFormat format) {
  std::string reason;
  // Check takes `reason` by reference and reads it after the inner call has returned, so the words
  // that call wrote are the ones recorded. Passing it by value would make the result depend on the
  // order in which arguments are evaluated.
  return Check(iif::ReadPicture(bytes, format, m_readRules, m_picture, reason), reason);
}

bool CBlockCodec::Encode(vorlane::ByteSink& sink) {
  const vorlane::Error error = m_codec.Encode(m_picture.pixels, sink, CodecOptions());
  // The words come from the codec itself, without a file name. Compress adds the name;
  // CompressBytes has none to add.
  return error == vorlane::Error::kNone || Fail(m_codec.LastMessage(), error);
}

bool CBlockCodec::Encode(std::vector<std::uint8_t>& iif) {
  const vorlane::Error error = m_codec.Encode(m_picture.pixels, iif, CodecOptions());
  return error == vorlane::Error::kNone || Fail(m_codec.LastMessage(), error);
}

// The info in the result is still empty. Decompress and DecompressBytes call CheckDecodable before
// they use it, and Map fills it with ReadInfo.
Decoding CBlockCodec::DecodingOf(std::span<const std::uint8_t> iif) { return {m_codec, iif, {}, CodecOptions()}; }

template <typename Operation>
int CBlockCodec::Guarded(const char* path, Operation&& operation) {
  // By the time the handler runs, unwinding has destroyed the operation's locals, the input and
  // output files among them. The handler may therefore use members only.
  try {
    return operation();
  } catch (const std::exception& failure) {
    m_picture.converted = {};
    // The view may point into an input that unwinding has just destroyed, so it must not stay
    // behind.
    m_picture.pixels = {};
    std::string reason = path ? NameOf(path, true) + ": " : std::string();
    // Three cases: an exception other than bad_alloc gives its own what(); a bad_alloc with the
    // size known gives, say, "not enough memory for 50000 x 40000 pixels"; one before the size is
    // known says the input could not be read. All three are reported as kOutOfMemory.
    if (dynamic_cast<const std::bad_alloc*>(&failure) == nullptr)
      reason += std::string("out of memory or other resources: ") + failure.what();
    else if (m_width >= 0)
      reason += "not enough memory for " + std::to_string(m_width) + " x " + std::to_string(m_height) + " pixels";
    else
      reason += "not enough memory to read it";
    return FailFile(std::move(reason), vorlane::Error::kOutOfMemory);
  }
}

bool CBlockCodec::CompressBytes(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& out,
                                ImageFormat format) {
  Begin();
  // Clearing keeps the vector's capacity, which is what lets a caller reuse one buffer for many
  // conversions.
  out.clear();
  const int ok = Guarded(nullptr, [&] {
    // The announced size is stored before the pixels are read, so that an allocation failing in
    // ReadPicture or Encode can be reported with it. Where the header gives no size, both stay -1.
    if (const Announced announced = AnnouncePicture(image); announced.sized) {
      m_width = static_cast<std::int64_t>(announced.width);
      m_height = static_cast<std::int64_t>(announced.height);
    }
    return ReadPicture(image, format) && Encode(out) ? 1 : 0;
  });
  m_picture.converted = {};
  // The image belongs to the caller and may be gone after this call, so no view of it is kept,
  // whether the conversion succeeded or not.
  m_picture.pixels = {};
  // A failure in the middle of encoding can leave part of a file in `out`, which must not be taken
  // for a result.
  if (!ok) out.clear();
  return ok != 0;
}

bool CBlockCodec::DecompressBytes(std::span<const std::uint8_t> iif, std::vector<std::uint8_t>& out,
                                  ImageFormat format) {
  Begin();
  const int ok = Guarded(nullptr, [&] {
    Decoding decoding = DecodingOf(iif);
    std::string reason;
    // Comes before DecodePicture, so a picture past the limits is refused before its pixels are
    // decoded. The 0 returned here becomes false below.
    if (!Check(CheckDecodable(decoding, m_readRules.limits, reason), reason)) return 0;
    m_width = decoding.info.width;
    m_height = decoding.info.height;
    return Check(DecodePicture(decoding, format, out, reason), reason) ? 1 : 0;
  });
  if (!ok) {
    out.clear();
    // clear() alone would keep the capacity, which may be that of a whole picture; this asks for
    // it to be given back.
    out.shrink_to_fit();
  }
  return ok != 0;
}

// ---- files -----------------------------------------------------------------

std::string CBlockCodec::NameOf(const char* path, bool input) const {
  // For messages only: "-" is put in words when it stands for a stream, and stays "-" when it
  // names a file.
  if (m_standardStreams && std::string_view(path) == kStandardStream)
    return input ? "standard input" : "standard output";
  return path;
}

bool CBlockCodec::ReadInput(const char* path, bool iif, InputFile& input) {
  std::string reason;
  // The callbacks below capture this reference. It names a member, and `bound` is used only within
  // this call, so it stays valid.
  const PictureLimits& limits = m_readRules.limits;
  InputBound bound;
  if (iif)
    bound.length = [&limits](std::span<const std::uint8_t> start) { return IifFileLength(start, limits); };
  else
    bound.length = [&limits](std::span<const std::uint8_t> start) { return PictureFileLength(start, limits); };
  const bool ok = m_standardStreams && std::string_view(path) == kStandardStream
                      ? ReadStandardInput(input, reason, bound)
                      : ReadInputFile(path, input, reason, bound);
  // The message already carries the file's name here, so callers just return 0. Adding the name
  // again would show it twice.
  if (!ok) return Fail(NameOf(path, true) + ": " + reason, vorlane::Error::kCannotRead);
  m_inputSize = input.bytes.size();
  return true;
}

bool CBlockCodec::OpenOutput(const char* path, const InputFile& input, OutputFile& file) {
  OutputRules rules;
  rules.replaceExisting = m_replaceExisting;
  // The output rules point at the input, so the InputFile must outlive the OutputFile. Compress,
  // Decompress and Map declare the input first, and locals are destroyed in reverse order.
  rules.source = &input;
  std::string reason;
  const bool ok = m_standardStreams && std::string_view(path) == kStandardStream
                      ? file.OpenStandardOutput(rules, reason)
                      : file.Open(path, rules, reason);
  if (!ok) return Fail(NameOf(path, false) + ": " + reason, file.Error());
  return true;
}

// Every file operation ends here once its output is made: a mapped input cut
// short while in use reads as zeros where it lost bytes, so nothing made of
// it may take the output's place; then `pending` (what is not written yet) is
// written and the output takes its place.
int CBlockCodec::FinishOutput(const char* inputPath, InputFile& input, const char* outputPath, OutputFile& file,
                              std::vector<std::uint8_t>& pending) {
  // Must be asked before `input.bytes` is reset below, and after the last use of the input: a
  // check made earlier would miss a cut that happens during encoding or decoding.
  if (input.bytes.Changed())
    return FailFile(NameOf(inputPath, true) + ": cannot read: the file was cut short while it was read",
                    vorlane::Error::kCannotRead);
  input.bytes = {};  // its facts stay for the output's metadata
  m_picture.converted = {};
  // Goes together with the input's bytes, since the view may point into them.
  m_picture.pixels = {};
  // `pending` is empty when the output was written as it was made, and holds the complete file
  // when it was made whole first.
  file.Write(pending);
  pending = {};
  std::string reason;
  const std::uint64_t size = file.Size();
  if (!file.Commit(reason)) return FailFile(NameOf(outputPath, false) + ": " + reason, file.Error());
  // Set only after Commit succeeded, so OutputSize() stays 0 for an output that never took its
  // place.
  m_outputSize = size;
  return 1;
}

int CBlockCodec::CompressFile(const char* imagePath, const char* iifPath) {
  Begin();
  if (!imagePath || !*imagePath) return FailFile("no input file given", vorlane::Error::kNoFile);
  if (!iifPath || !*iifPath) return FailFile("no output file given", vorlane::Error::kNoFile);
  return Guarded(imagePath, [&] { return Compress(imagePath, iifPath); });
}

int CBlockCodec::Compress(const char* imagePath, const char* iifPath) {
  InputFile input;
  if (!ReadInput(imagePath, false, input)) return 0;
  ImageFormat format;
  std::string reason;
  // The format is judged by the bytes, not by the path, so a PNG file named "a.bmp" is still read
  // as PNG.
  if (!FormatOfContent(input.bytes, format, reason))
    return FailFile(NameOf(imagePath, true) + ": " + reason, vorlane::Error::kNotBitmap);
  // The size the header announces, for a message where memory runs out.
  if (const Announced announced = AnnouncePicture(input.bytes); announced.sized) {
    m_width = static_cast<std::int64_t>(announced.width);
    m_height = static_cast<std::int64_t>(announced.height);
  }
  // ReadPicture has already recorded a failure without a file name. This records it again with the
  // name in front and the same error.
  if (!ReadPicture(input.bytes, format)) return FailFile(NameOf(imagePath, true) + ": " + m_message, m_error);
  // The size of the picture actually read replaces the announced one.
  m_width = m_picture.pixels.width;
  m_height = m_picture.pixels.height;
  OutputFile file;
  if (!OpenOutput(iifPath, input, file)) return 0;
  std::vector<std::uint8_t> pending;
  bool encoded;
  // Writing directly needs both conditions: Finish must be able to go back to the header, and
  // nothing may be written ahead of its verification. `pending` then stays empty.
  if (file.Seekable() && !m_verify) {
    FileSink sink(file);
    encoded = Encode(sink);
  } else {
    // A pipe or device takes the bytes in order only, and a file to be
    // verified is checked before any of it is written: it is made whole first.
    encoded = Encode(pending) &&
              (!m_verify || Check(VerifyIif(m_codec, pending, m_picture.pixels, CodecOptions(), reason), reason));
  }
  if (!encoded) return FailFile(NameOf(imagePath, true) + ": " + m_message, m_error);
  return FinishOutput(imagePath, input, iifPath, file, pending);
}

int CBlockCodec::DecompressFile(const char* iifPath, const char* imagePath) {
  Begin();
  if (!iifPath || !*iifPath) return FailFile("no input file given", vorlane::Error::kNoFile);
  if (!imagePath || !*imagePath) return FailFile("no output file given", vorlane::Error::kNoFile);
  // "-" has no ending to choose a format by, so a stream gets a bitmap without asking
  // FormatForName.
  const bool toStream = m_standardStreams && std::string_view(imagePath) == kStandardStream;
  const ImageFormat format = toStream ? ImageFormat::kBitmap : FormatForName(imagePath);
  if (format == ImageFormat::kPng && !PngSupported())
    return FailFile(NameOf(imagePath, false) + ": " + kNoPngWriting, vorlane::Error::kCannotWrite);
  return Guarded(iifPath, [&] { return Decompress(iifPath, imagePath, format); });
}

int CBlockCodec::Decompress(const char* iifPath, const char* imagePath, ImageFormat format) {
  InputFile input;
  if (!ReadInput(iifPath, true, input)) return 0;
  Decoding decoding = DecodingOf(input.bytes);
  std::string reason;
  if (const vorlane::Error error = CheckDecodable(decoding, m_readRules.limits, reason); error != vorlane::Error::kNone)
    return FailFile(NameOf(iifPath, true) + ": " + reason, error);
  const vorlane::ImageInfo& info = decoding.info;
  m_width = info.width;
  m_height = info.height;
  // Tested before the output is opened, so an existing file of that name is left as it was. A
  // picture of 0 x 5 pixels is refused here for PNG but goes on as a bitmap.
  if (format == ImageFormat::kPng && (info.width == 0 || info.height == 0))
    return FailFile(NameOf(imagePath, false) + ": " + EmptyPngReason(info), vorlane::Error::kCannotWrite);
  OutputFile file;
  if (!OpenOutput(imagePath, input, file)) return 0;
  // The picture is written a band at a time, so that it is never whole in
  // memory, and read back so to be verified. A pipe or device takes the
  // bytes in order only, and cannot be read back: a picture too wide for
  // bands of whole rows, or one to be verified before any of it is written,
  // goes there whole.
  const bool inBands = file.Seekable() || (!m_verify && BandsOfWholeRows(info.width));
  std::vector<std::uint8_t> pending;
  vorlane::Error error;
  if (format == ImageFormat::kBitmap && inBands) {
    error = WriteBitmapBands(decoding, file, reason);
    // Reading back needs a seekable output, and `inBands` ensures it: with m_verify set, it is
    // true only if the file is seekable.
    if (error == vorlane::Error::kNone && m_verify) error = VerifyBitmapBands(decoding, file, reason);
  } else if (format == ImageFormat::kPng && inBands && BandsOfWholeRows(info.width)) {
    // The width is tested again because `inBands` is true for any seekable file. A PNG too wide
    // for bands of whole rows is made whole even there, while a bitmap is still written in bands.
    error = WritePngBands(decoding, file, reason);
    if (error == vorlane::Error::kNone && m_verify) error = VerifyPngBands(decoding, file, reason);
  } else {
    // Nothing has reached the output yet, so a failed decoding or comparison returns before
    // FinishOutput writes `pending`.
    error = DecodePicture(decoding, format, pending, reason);
    if (error == vorlane::Error::kNone && m_verify) error = VerifyPicture(decoding, format, pending, reason);
  }
  if (error != vorlane::Error::kNone) return FailFile(NameOf(iifPath, true) + ": " + reason, error);
  return FinishOutput(iifPath, input, imagePath, file, pending);
}

int CBlockCodec::MapFile(const char* iifPath, const char* pngPath) {
  Begin();
  if (!iifPath || !*iifPath) return FailFile("no input file given", vorlane::Error::kNoFile);
  if (!pngPath || !*pngPath) return FailFile("no output file given", vorlane::Error::kNoFile);
  if (!PngSupported()) return FailFile(NameOf(pngPath, false) + ": " + kNoPngWriting, vorlane::Error::kCannotWrite);
  return Guarded(iifPath, [&] { return Map(iifPath, pngPath); });
}

int CBlockCodec::Map(const char* iifPath, const char* pngPath) {
  InputFile input;
  if (!ReadInput(iifPath, true, input)) return 0;
  Decoding decoding = DecodingOf(input.bytes);
  std::vector<vorlane::BlockKind> kinds;
  std::string reason;
  vorlane::Error error = m_codec.ReadInfo(input.bytes, decoding.info);
  const vorlane::ImageInfo& info = decoding.info;
  if (error != vorlane::Error::kNone) return FailFile(NameOf(iifPath, true) + ": " + m_codec.LastMessage(), error);
  // Judged before the blocks are walked, so the size of `kinds` is held back by the same limits as
  // a decoded picture.
  if (!m_readRules.limits.Admit(static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height), reason))
    return FailFile(NameOf(iifPath, true) + ": " + reason, vorlane::Error::kLimitExceeded);
  m_width = info.width;
  m_height = info.height;
  // Collects the kinds for the whole picture in the order the blocks are visited. A file whose
  // blocks cannot be walked fails here, before the output is opened.
  error = m_codec.ForEachBlock(input.bytes, [&](const vorlane::BlockInfo& block) { kinds.push_back(block.kind); });
  if (error != vorlane::Error::kNone) return FailFile(NameOf(iifPath, true) + ": " + m_codec.LastMessage(), error);
  if (info.width == 0 || info.height == 0)
    return FailFile(NameOf(pngPath, false) + ": " + EmptyPngReason(info), vorlane::Error::kCannotWrite);
  OutputFile file;
  if (!OpenOutput(pngPath, input, file)) return 0;
  // The map is drawn a band at a time, as a decompression writes its PNG
  // file; a picture too wide for bands of whole rows is drawn whole.
  std::vector<std::uint8_t> png;
  if (BandsOfWholeRows(info.width)) {
    // Runs on each band's pixels before they are written. `kinds` covers the whole picture, so
    // `band.top` is passed to tell which rows these pixels are.
    const auto tint = [&](const vorlane::Band& band, std::span<std::uint8_t> rgb) {
      DrawBlockMap(rgb, band.width, band.height, kinds, band.top);
    };
    error = WritePngBands(decoding, file, reason, tint);
  } else {
    std::vector<std::uint8_t> rgb;
    error = DecodeRgb(decoding, rgb, reason);
    if (error == vorlane::Error::kNone) {
      // No top row is given here, as the buffer holds the picture from its first row. Its rows are
      // packed, unlike a bitmap's: a width of 5 gives a stride of 15 bytes, not 16.
      DrawBlockMap(rgb, info.width, info.height, kinds);
      if (!WritePng({rgb.data(), info.width, info.height, 3 * static_cast<std::ptrdiff_t>(info.width),
                     vorlane::ChannelOrder::kRgb},
                    png, reason))
        error = vorlane::Error::kCannotWrite;
    }
  }
  // A PNG file that cannot be made is the map's failure, a block the IIF file's.
  if (error == vorlane::Error::kCannotWrite) return FailFile(NameOf(pngPath, false) + ": " + reason, error);
  if (error != vorlane::Error::kNone) return FailFile(NameOf(iifPath, true) + ": " + reason, error);
  // `png` is empty when the map was written in bands, and FinishOutput then has nothing left to
  // write.
  return FinishOutput(iifPath, input, pngPath, file, png);
}
