// IIF files read from an IStream, the only way the DLL's objects get a file:
// the header first, judged alone, then no more of the stream than the
// payload the header announces (the stream may go on without end). The
// limits are checked on the header, before anything is allocated for the
// picture.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <vector>

#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

namespace vorlane_wic {

// What the DLL takes at most, the C interface's defaults for a decode: the
// pixels of a picture (2^28), and the bytes of its payload and of its
// decoded pixels (512 MiB each).
inline constexpr std::int64_t kMaxPixels = static_cast<std::int64_t>(IIF_DEFAULT_MAX_PIXELS);
inline constexpr std::int64_t kMaxBytes = static_cast<std::int64_t>(IIF_DEFAULT_MAX_BYTES);

// A refusal of the codec as the HRESULT WIC has for it: a header no IIF file
// has WINCODEC_ERR_BADHEADER, a payload cut short or a block that cannot be
// read WINCODEC_ERR_BADIMAGE, a picture too large WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
// memory E_OUTOFMEMORY.
HRESULT ErrorResult(vorlane::Error error);

// The 16 bytes at the start of `stream` (it is moved there first), checked
// as a header alone: its words, and the picture's blocks against the
// payload (every block takes a byte). `header` gets the bytes, `info` the
// words. The stream is left just past the header.
HRESULT ReadHeader(IStream* stream, std::uint8_t (&header)[vorlane::kHeaderSize], vorlane::ImageInfo& info);

// The bytes the stream holds from its current position to its end, where it
// says; -1 where it cannot tell (a stream without end, or one that keeps no
// size).
std::int64_t BytesAhead(IStream* stream);

// Whether the stream's length bears out the header: S_OK where it holds the
// whole payload or cannot tell, WINCODEC_ERR_BADIMAGE where it ends sooner.
// Called with the stream just past the header.
HRESULT CheckPayloadFits(IStream* stream, const vorlane::ImageInfo& info);

// The whole file, for a header ReadHeader read: the header and then the
// payload, read from where the stream is, in pieces, so that a stream that
// ends early costs no more than it held. A stream that ends inside the
// payload gives WINCODEC_ERR_BADIMAGE, a failing read WINCODEC_ERR_STREAMREAD.
HRESULT ReadFile(IStream* stream, const std::uint8_t (&header)[vorlane::kHeaderSize],
                 const vorlane::ImageInfo& info, std::vector<std::uint8_t>& file);

// The limits of a picture the DLL decodes whole: S_OK, or
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE for an empty picture (no pixels), one of
// more than kMaxPixels pixels or whose 24-bit pixels or payload take more
// than kMaxBytes. `wholePicture` false leaves out the pixels' bytes, for a
// reader that holds a band of them at a time.
HRESULT CheckLimits(const vorlane::ImageInfo& info, bool wholePicture);

}  // namespace vorlane_wic
