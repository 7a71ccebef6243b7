// The WIC decoder: IWICBitmapDecoder over an IIF file read whole from its
// stream at Initialize (header, limits, every block's layout checked there),
// and its one frame, IWICBitmapFrameDecode, whose pixels (24bppBGR, the
// codec's kBgr order) are decoded at the first CopyPixels and kept for the
// next ones.
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "com.h"
#include "iif_stream.h"
#include "objects.h"
#include "vorlane/iif.hpp"
#include "wic_ids.h"

using Microsoft::WRL::ComPtr;

namespace vorlane_wic {

namespace {

// What a decoder and its frame share: the file as read, until its pixels are
// decoded, then the pixels alone.
struct Picture {
  // Guards file, pixels and decoded. Not info: Initialize fills that before the picture is shared
  // and nothing changes it afterwards, so GetSize and CopyPixels read it without the lock.
  std::mutex lock;
  vorlane::ImageInfo info;
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> pixels;  // rows from the top, 3 bytes a pixel, no gaps
  // Set last, after a decode that succeeded. A failed one leaves it false and the file in place,
  // so the next CopyPixels tries again.
  bool decoded = false;

  // The pixels, decoded once; called with the lock held.
  HRESULT Decode() {
    if (decoded) return S_OK;
    // Widened before multiplying, so the product is a size_t and not an int. Rows are not padded
    // to four bytes: a width of 5 gives 15, not 16.
    const std::size_t row = 3 * static_cast<std::size_t>(info.width);
    // May throw when memory runs out; the Guarded in CopyPixels makes that E_OUTOFMEMORY. It must
    // come before the view below, which holds a pointer into this storage.
    pixels.resize(row * static_cast<std::size_t>(info.height));
    vorlane::Codec codec;
    const vorlane::MutablePixelView view{pixels.data(), info.width, info.height, static_cast<std::ptrdiff_t>(row),
                                         vorlane::ChannelOrder::kBgr};
    if (const vorlane::Error error = codec.Decode(file, view); error != vorlane::Error::kNone) {
      pixels = {};
      return ErrorResult(error);
    }
    file = {};
    decoded = true;
    return S_OK;
  }
};

// Each GetFrame call makes a new one of these, but all from one decoder share its Picture, so the
// pixels are decoded once between them.
class FrameDecode final : public ComObject<IWICBitmapFrameDecode> {
 public:
  explicit FrameDecode(std::shared_ptr<Picture> picture) : m_picture(std::move(picture)) {}

  // IWICBitmapSource
  STDMETHODIMP GetSize(UINT* width, UINT* height) override {
    if (!width || !height) return E_INVALIDARG;
    *width = static_cast<UINT>(m_picture->info.width);
    *height = static_cast<UINT>(m_picture->info.height);
    return S_OK;
  }
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }
  // IIF keeps no resolution: the screen's customary 96 dots per inch.
  STDMETHODIMP GetResolution(double* x, double* y) override {
    if (!x || !y) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  STDMETHODIMP CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;

  // IWICBitmapFrameDecode
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  // Success with a count of zero says that the frame has no colour profile, where a failure would
  // say that it could not be asked.
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    if (!actual) return E_INVALIDARG;
    *actual = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

 protected:
  // IWICBitmapFrameDecode derives from IWICBitmapSource, but ComObject compares only the
  // interfaces it was given by name. Without this, asking a frame for IWICBitmapSource would give
  // E_NOINTERFACE.
  void* FindBase(REFIID iid) override {
    return IsEqualIID(iid, __uuidof(IWICBitmapSource)) ? static_cast<IWICBitmapSource*>(this) : nullptr;
  }

 private:
  // Shared ownership lets a frame outlive the decoder that made it.
  const std::shared_ptr<Picture> m_picture;
};

// The rectangle and the buffer are checked before the lock is taken, so a call with bad arguments
// never starts a decode.
STDMETHODIMP FrameDecode::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  return Guarded([&]() -> HRESULT {
    const vorlane::ImageInfo& info = m_picture->info;
    const WICRect r = rect ? *rect : WICRect{0, 0, info.width, info.height};
    // Summed in 64 bits: X = 2147483647 with Width = 1 would overflow an int and could slip past
    // the comparison.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || std::int64_t{r.X} + r.Width > info.width ||
        std::int64_t{r.Y} + r.Height > info.height)
      return E_INVALIDARG;
    // An empty rectangle succeeds even with a null buffer, and decodes nothing. It also keeps
    // Height - 1 below from going negative.
    if (r.Width == 0 || r.Height == 0) return S_OK;
    const std::uint64_t rowBytes = 3 * std::uint64_t{static_cast<UINT>(r.Width)};
    // The last row needs only its pixels, not a full stride: 10 by 4 pixels at stride 32 need 32 *
    // 3 + 30 = 126 bytes, not 128.
    if (!buffer || stride < rowBytes ||
        std::uint64_t{stride} * static_cast<UINT>(r.Height - 1) + rowBytes > bufferSize)
      return E_INVALIDARG;
    // Held through the copy as well, so calls on frames of the same picture take turns, and a
    // second caller waits for the first one's decode.
    std::lock_guard<std::mutex> hold(m_picture->lock);
    if (const HRESULT hr = m_picture->Decode(); FAILED(hr)) return hr;
    const std::size_t pictureRow = 3 * static_cast<std::size_t>(info.width);
    // In a picture 5 pixels wide, X = 2 and Y = 1 start at byte 1 * 15 + 3 * 2 = 21.
    const std::uint8_t* from =
        m_picture->pixels.data() + static_cast<std::size_t>(r.Y) * pictureRow + 3 * static_cast<std::size_t>(r.X);
    // Bytes between the end of a row and the next stride are left as the caller had them.
    for (int y = 0; y < r.Height; ++y)
      std::memcpy(buffer + static_cast<std::size_t>(y) * stride, from + static_cast<std::size_t>(y) * pictureRow,
                  static_cast<std::size_t>(rowBytes));
    return S_OK;
  });
}

class Decoder final : public ComObject<IWICBitmapDecoder> {
 public:
  STDMETHODIMP QueryCapability(IStream* stream, DWORD* capability) override;
  STDMETHODIMP Initialize(IStream* stream, WICDecodeOptions options) override;
  STDMETHODIMP GetContainerFormat(GUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
  }
  STDMETHODIMP GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetPreview(IWICBitmapSource** preview) override {
    if (preview) *preview = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    if (!actual) return E_INVALIDARG;
    *actual = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }
  STDMETHODIMP GetFrameCount(UINT* count) override;
  STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

 private:
  // Hands out a copy of the pointer, so callers use the picture without holding m_lock. Null until
  // Initialize has succeeded.
  std::shared_ptr<Picture> Current() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_picture;
  }

  // Guards the pointer m_picture only; what it points to has its own lock.
  std::mutex m_lock;
  std::shared_ptr<Picture> m_picture;  // set by Initialize
};

// From the header, with the stream left where it was: a header IIF files
// have, with a payload the stream can hold, is this encoder's; within the
// limits, it can be decoded.
STDMETHODIMP Decoder::QueryCapability(IStream* stream, DWORD* capability) {
  if (!stream || !capability) return E_INVALIDARG;
  *capability = 0;
  return Guarded([&]() -> HRESULT {
    ULARGE_INTEGER position{};
    if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position))) return WINCODEC_ERR_STREAMREAD;
    std::uint8_t header[vorlane::kHeaderSize];
    vorlane::ImageInfo info;
    HRESULT hr = ReadHeader(stream, header, info);
    if (SUCCEEDED(hr)) hr = CheckPayloadFits(stream, info);
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    // Done before hr is looked at, so the position is restored for refused headers too.
    if (FAILED(stream->Seek(back, STREAM_SEEK_SET, nullptr))) return WINCODEC_ERR_STREAMREAD;
    // Only a stream that fails to read is an error here. Any other refusal returns S_OK with a
    // capability of 0, meaning that the file is not for this decoder.
    if (hr == WINCODEC_ERR_STREAMREAD) return hr;
    if (SUCCEEDED(hr)) {
      *capability = WICBitmapDecoderCapabilitySameEncoder;
      // A file over the limits still counts as this encoder's, but not as one that can be decoded.
      if (SUCCEEDED(CheckLimits(info, true))) *capability |= WICBitmapDecoderCapabilityCanDecodeAllImages;
    }
    return S_OK;
  });
}

STDMETHODIMP Decoder::Initialize(IStream* stream, WICDecodeOptions) {
  if (!stream) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    // Held to the end, so of two simultaneous calls the second finds the first one's picture and
    // is refused.
    std::lock_guard<std::mutex> hold(m_lock);
    // Only success sets m_picture, so a decoder can be initialized once, but may be tried again
    // after a failure.
    if (m_picture) return WINCODEC_ERR_WRONGSTATE;
    std::uint8_t header[vorlane::kHeaderSize];
    auto picture = std::make_shared<Picture>();
    HRESULT hr = ReadHeader(stream, header, picture->info);
    // The limits and the payload's size are checked from the header alone, before ReadFile takes
    // in the rest.
    if (SUCCEEDED(hr)) hr = CheckLimits(picture->info, true);
    if (SUCCEEDED(hr)) hr = CheckPayloadFits(stream, picture->info);
    if (SUCCEEDED(hr)) hr = ReadFile(stream, header, picture->info, picture->file);
    if (FAILED(hr)) return hr;
    // Every block's layout against the payload, so that a damaged file is
    // refused here rather than at its pixels.
    vorlane::Codec codec;
    // The callback does nothing, as only the walk's error matters here.
    if (const vorlane::Error error = codec.ForEachBlock(picture->file, [](const vorlane::BlockInfo&) {});
        error != vorlane::Error::kNone)
      return ErrorResult(error);
    m_picture = std::move(picture);
    return S_OK;
  });
}

// Answered by WIC's own factory from the decoder's class identifier, so it works before
// Initialize, but needs COM initialized on the calling thread.
STDMETHODIMP Decoder::GetDecoderInfo(IWICBitmapDecoderInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  return Guarded([&]() -> HRESULT {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    ComPtr<IWICComponentInfo> component;
    hr = factory->CreateComponentInfo(kDecoderClass, &component);
    if (FAILED(hr)) return hr;
    // Gives the caller a reference of its own; the two ComPtrs drop theirs on return.
    return component->QueryInterface(IID_PPV_ARGS(info));
  });
}

STDMETHODIMP Decoder::GetFrameCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    if (!Current()) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
  });
}

// The new frame's first reference passes to the caller, who must release it.
STDMETHODIMP Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
  if (!frame) return E_INVALIDARG;
  *frame = nullptr;
  return Guarded([&]() -> HRESULT {
    std::shared_ptr<Picture> picture = Current();
    // Checked before the index, so an uninitialized decoder reports its state whatever index is
    // asked for.
    if (!picture) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return E_INVALIDARG;
    *frame = new FrameDecode(std::move(picture));
    return S_OK;
  });
}

}  // namespace

HRESULT CreateDecoder(REFIID iid, void** out) { return MakeObject<Decoder>(iid, out); }

}  // namespace vorlane_wic
