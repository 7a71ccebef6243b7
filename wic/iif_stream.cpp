/*
 * Turns an IStream into a checked IIF header or a complete file in memory, and codec errors into
 * HRESULTs. ReadHeader rewinds the stream and stops just behind the header; CheckPayloadFits and
 * ReadFile measure or read from the current position, so they must follow it with no seek or read
 * in between. CheckLimits needs only the parsed info and belongs before ReadFile, which sets no
 * limit of its own on the memory it takes.
 */
#include "iif_stream.h"

#include <wincodec.h>

#include <algorithm>
#include <span>

namespace vorlane_wic {

namespace {

// Reads up to `size` bytes into `bytes`, as many reads as it takes; `got`
// tells how many came before the stream's end.
HRESULT ReadFully(IStream* stream, std::uint8_t* bytes, ULONG size, ULONG& got) {
  got = 0;
  while (got < size) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes + got, size - got, &read);
    if (FAILED(hr)) return WINCODEC_ERR_STREAMREAD;
    // A read that succeeds with no bytes counts as the end; without this a drained stream would
    // loop forever.
    if (read == 0) break;
    // Clamped so that a stream reporting more than was asked cannot push `got` past `size` and
    // make `size - got` wrap.
    got += std::min(read, size - got);
  }
  return S_OK;
}

// Blocks of 16 x 16 pixels along a side of `pixels`.
std::int64_t BlocksAlong(std::int32_t pixels) { return (std::int64_t{pixels} + 15) / 16; }

}  // namespace

HRESULT ErrorResult(vorlane::Error error) {
  switch (error) {
    case vorlane::Error::kNone: return S_OK;
    case vorlane::Error::kTruncatedHeader:
    case vorlane::Error::kNegativeSize:
    case vorlane::Error::kUnsupportedBits:
    case vorlane::Error::kNegativePayloadSize:
    case vorlane::Error::kTooManyBlocks: return WINCODEC_ERR_BADHEADER;
    case vorlane::Error::kTruncatedPayload:
    case vorlane::Error::kInvalidBlock: return WINCODEC_ERR_BADIMAGE;
    case vorlane::Error::kImageTooLarge:
    case vorlane::Error::kLimitExceeded: return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    case vorlane::Error::kOutOfMemory: return E_OUTOFMEMORY;
    case vorlane::Error::kInvalidArgument:
    case vorlane::Error::kBufferTooSmall: return E_INVALIDARG;
    default: return E_FAIL;
  }
}

HRESULT ReadHeader(IStream* stream, std::uint8_t (&header)[vorlane::kHeaderSize], vorlane::ImageInfo& info) {
  info = {};
  if (!stream) return E_INVALIDARG;
  if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return WINCODEC_ERR_STREAMREAD;
  ULONG got = 0;
  if (const HRESULT hr = ReadFully(stream, header, vorlane::kHeaderSize, got); FAILED(hr)) return hr;
  // The header alone: its payload is not there yet (kTruncatedPayload), or is
  // empty.
  const vorlane::Error error = vorlane::ReadInfo(std::span<const std::uint8_t>(header, got), info);
  if (error != vorlane::Error::kNone && error != vorlane::Error::kTruncatedPayload) return ErrorResult(error);
  // A 17 x 16 picture has 2 x 1 blocks, so a payload of 1 byte is refused. A side of 0 gives 0
  // blocks and passes here; CheckLimits turns it away.
  if (BlocksAlong(info.width) * BlocksAlong(info.height) > info.payloadSize) return WINCODEC_ERR_BADHEADER;
  return S_OK;
}

std::int64_t BytesAhead(IStream* stream) {
  STATSTG stat{};
  ULARGE_INTEGER position{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
      FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position)))
    return -1;
  // Compared before subtracting, since the unsigned difference would wrap for a position beyond
  // the end.
  if (stat.cbSize.QuadPart < position.QuadPart || stat.cbSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX))
    return -1;
  return static_cast<std::int64_t>(stat.cbSize.QuadPart - position.QuadPart);
}

HRESULT CheckPayloadFits(IStream* stream, const vorlane::ImageInfo& info) {
  const std::int64_t ahead = BytesAhead(stream);
  // The -1 of an unknown length must be excluded first, or it would count as too short.
  return ahead >= 0 && ahead < info.payloadSize ? WINCODEC_ERR_BADIMAGE : S_OK;
}

HRESULT ReadFile(IStream* stream, const std::uint8_t (&header)[vorlane::kHeaderSize],
                 const vorlane::ImageInfo& info, std::vector<std::uint8_t>& file) {
  file.clear();
  const std::size_t size = vorlane::kHeaderSize + static_cast<std::size_t>(info.payloadSize);
  // Room for all of it at once where the stream says it holds all of it;
  // otherwise it grows with what comes.
  if (BytesAhead(stream) >= info.payloadSize) file.reserve(size);
  file.assign(header, header + vorlane::kHeaderSize);
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  while (file.size() < size) {
    const std::size_t at = file.size();
    // A payload of 9 MiB is read as 4, 4 and 1 MiB.
    const std::size_t piece = std::min(kPiece, size - at);
    file.resize(at + piece);
    ULONG got = 0;
    if (const HRESULT hr = ReadFully(stream, file.data() + at, static_cast<ULONG>(piece), got); FAILED(hr)) {
      file.clear();
      return hr;
    }
    if (got < piece) {
      file.clear();
      return WINCODEC_ERR_BADIMAGE;  // the stream ends inside the payload
    }
  }
  // Parsed again with the payload present, so kTruncatedPayload, which ReadHeader lets pass, is
  // now an error.
  vorlane::ImageInfo whole;
  return ErrorResult(vorlane::ReadInfo(file, whole));
}

HRESULT CheckLimits(const vorlane::ImageInfo& info, bool wholePicture) {
  const std::int64_t pixels = std::int64_t{info.width} * info.height;
  if (pixels == 0 || pixels > kMaxPixels || info.payloadSize > kMaxBytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  // 2^28 pixels pass the check above, yet at 3 bytes each take 768 MiB and are refused here.
  if (wholePicture && 3 * pixels > kMaxBytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  return S_OK;
}

}  // namespace vorlane_wic
