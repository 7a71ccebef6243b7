// The WIC encoder: IWICBitmapEncoder, one frame, IWICBitmapFrameEncode. The
// frame takes 24bppBGR pixels (a 24-bit IIF file), or 32bppBGR or 32bppBGRA
// (a 32-bit one, as the iif tool writes for a 32-bit bitmap): the fourth
// byte of 32bppBGR is not looked at, and a 32bppBGRA pixel that is not
// opaque is refused, since IIF keeps no transparency. Any other pixel format
// is answered with 24bppBGR, into which WriteSource converts. The file is
// encoded at the frame's Commit, the same bytes as `iif compress` writes for
// the same pixels.
#include <windows.h>
#include <wincodec.h>
#include <wincodecsdk.h>
#include <wrl/client.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "com.h"
#include "objects.h"
#include "vorlane/iif.hpp"
#include "wic_ids.h"

using Microsoft::WRL::ComPtr;

namespace vorlane_wic {

namespace {

bool Accepted(const WICPixelFormatGUID& format) {
  return IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) || IsEqualGUID(format, GUID_WICPixelFormat32bppBGR) ||
         IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA);
}
UINT BytesPerPixel(const WICPixelFormatGUID& format) {
  return IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) ? 3 : 4;
}

HRESULT CreateFactory(ComPtr<IWICImagingFactory>& factory) {
  return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
}

// The encoder's bytes into the stream: the blocks as they come, then the
// header over the 16 bytes written first. The first failure of the stream
// is kept, and nothing more is written after it.
class StreamSink final : public vorlane::ByteSink {
 public:
  StreamSink(IStream* stream, ULARGE_INTEGER start) : m_stream(stream), m_start(start) {}
  void Append(std::span<const std::uint8_t> bytes) override {
    while (SUCCEEDED(m_result) && !bytes.empty()) {
      const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      ULONG written = 0;
      if (FAILED(m_stream->Write(bytes.data(), piece, &written)) || written == 0) {
        m_result = WINCODEC_ERR_STREAMWRITE;
        return;
      }
      bytes = bytes.subspan(written);
    }
  }
  void Finish(std::span<const std::uint8_t> header) override {
    if (FAILED(m_result)) return;
    ULARGE_INTEGER end{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(m_start.QuadPart);
    if (FAILED(m_stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end)) ||
        FAILED(m_stream->Seek(at, STREAM_SEEK_SET, nullptr))) {
      m_result = WINCODEC_ERR_STREAMWRITE;
      return;
    }
    Append(header);
    at.QuadPart = static_cast<LONGLONG>(end.QuadPart);
    if (SUCCEEDED(m_result) && FAILED(m_stream->Seek(at, STREAM_SEEK_SET, nullptr)))
      m_result = WINCODEC_ERR_STREAMWRITE;
  }
  HRESULT Result() const { return m_result; }

 private:
  IStream* m_stream;
  ULARGE_INTEGER m_start;
  HRESULT m_result = S_OK;
};

// What the encoder and its frame share.
struct Output {
  std::mutex lock;
  ComPtr<IStream> stream;
  ULARGE_INTEGER start{};  // where the file begins in the stream
  bool frameMade = false;
  bool frameCommitted = false;
  bool committed = false;
};

class FrameEncode final : public ComObject<IWICBitmapFrameEncode> {
 public:
  explicit FrameEncode(std::shared_ptr<Output> output) : m_output(std::move(output)) {}

  STDMETHODIMP Initialize(IPropertyBag2*) override {
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (m_state != State::kNew) return WINCODEC_ERR_WRONGSTATE;
    m_state = State::kInitialized;
    return S_OK;
  }
  STDMETHODIMP SetSize(UINT width, UINT height) override {
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (m_state != State::kInitialized || m_lines > 0) return WINCODEC_ERR_WRONGSTATE;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return E_INVALIDARG;
    m_width = width;
    m_height = height;
    return S_OK;
  }
  // IIF keeps no resolution.
  STDMETHODIMP SetResolution(double, double) override {
    std::lock_guard<std::mutex> hold(m_output->lock);
    return m_state == State::kInitialized ? S_OK : WINCODEC_ERR_WRONGSTATE;
  }
  STDMETHODIMP SetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (m_state != State::kInitialized || m_lines > 0) return WINCODEC_ERR_WRONGSTATE;
    if (!Accepted(*format)) *format = GUID_WICPixelFormat24bppBGR;
    m_format = *format;
    m_formatSet = true;
    return S_OK;
  }
  STDMETHODIMP SetColorContexts(UINT, IWICColorContext**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP WritePixels(UINT lineCount, UINT stride, UINT bufferSize, BYTE* pixels) override {
    return Guarded([&]() -> HRESULT {
      std::lock_guard<std::mutex> hold(m_output->lock);
      return Take(lineCount, stride, bufferSize, pixels);
    });
  }
  STDMETHODIMP WriteSource(IWICBitmapSource* source, WICRect* rect) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
    if (writer) *writer = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }

 private:
  enum class State { kNew, kInitialized, kFailed, kCommitted };

  // `lineCount` rows at `pixels`, `stride` bytes apart, after those taken
  // before; called with the lock held.
  HRESULT Take(UINT lineCount, UINT stride, UINT bufferSize, const BYTE* pixels) {
    if (m_state != State::kInitialized || m_width == 0 || !m_formatSet) return WINCODEC_ERR_WRONGSTATE;
    if (lineCount == 0) return S_OK;
    if (lineCount > m_height - m_lines) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    const std::uint64_t rowBytes = std::uint64_t{BytesPerPixel(m_format)} * m_width;
    if (!pixels || stride < rowBytes || std::uint64_t{stride} * (lineCount - 1) + rowBytes > bufferSize)
      return E_INVALIDARG;
    if (m_pixels.empty()) m_pixels.resize(static_cast<std::size_t>(rowBytes * m_height));
    const bool alpha = IsEqualGUID(m_format, GUID_WICPixelFormat32bppBGRA);
    for (UINT y = 0; y < lineCount; ++y) {
      const BYTE* row = pixels + std::size_t{y} * stride;
      if (alpha)
        for (UINT x = 0; x < m_width; ++x)
          if (row[4 * std::size_t{x} + 3] != 255) {
            // Transparency: refused, and the frame with it.
            m_state = State::kFailed;
            m_pixels = {};
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
          }
      std::memcpy(m_pixels.data() + static_cast<std::size_t>(rowBytes) * (m_lines + y), row,
                  static_cast<std::size_t>(rowBytes));
    }
    m_lines += lineCount;
    return S_OK;
  }

  const std::shared_ptr<Output> m_output;
  State m_state = State::kNew;
  UINT m_width = 0;
  UINT m_height = 0;
  WICPixelFormatGUID m_format = GUID_WICPixelFormat24bppBGR;
  bool m_formatSet = false;
  UINT m_lines = 0;  // rows taken so far
  std::vector<std::uint8_t> m_pixels;
};

// The source's rows (all of them, or those of `rect`, which must be as wide
// as the frame) after those written before; the frame's size and pixel
// format, where not set, are the source's (or 24bppBGR for a format the
// frame does not take). A source of another format is converted by WIC.
STDMETHODIMP FrameEncode::WriteSource(IWICBitmapSource* source, WICRect* rect) {
  if (!source) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (m_state != State::kInitialized) return WINCODEC_ERR_WRONGSTATE;
    UINT width = 0, height = 0;
    HRESULT hr = source->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    const WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    const WICRect r = rect ? *rect : whole;
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
        std::uint64_t{static_cast<UINT>(r.X)} + static_cast<UINT>(r.Width) > width ||
        std::uint64_t{static_cast<UINT>(r.Y)} + static_cast<UINT>(r.Height) > height)
      return E_INVALIDARG;
    if (m_width == 0) {
      m_width = static_cast<UINT>(r.Width);
      m_height = static_cast<UINT>(r.Height);
    }
    if (static_cast<UINT>(r.Width) != m_width) return E_INVALIDARG;
    WICPixelFormatGUID format;
    hr = source->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;
    if (!m_formatSet) {
      m_format = Accepted(format) ? format : GUID_WICPixelFormat24bppBGR;
      m_formatSet = true;
    }
    // The pixels are read in the frame's format, but for a 24bppBGR frame
    // fed another format, which are read as 32bppBGR (WIC converts every
    // format to that, where Wine's converter into 24bppBGR takes fewer) and
    // packed here.
    const bool pack = IsEqualGUID(m_format, GUID_WICPixelFormat24bppBGR) && !IsEqualGUID(format, m_format);
    const WICPixelFormatGUID read = pack ? GUID_WICPixelFormat32bppBGR : m_format;
    ComPtr<IWICBitmapSource> pixels(source);
    if (!IsEqualGUID(format, read)) {
      pixels.Reset();
      hr = WICConvertBitmapSource(read, source, &pixels);
      if (FAILED(hr)) return hr;
    }
    // A band of rows at a time, so that only the frame's pixels are held whole.
    const UINT stride = BytesPerPixel(read) * m_width;
    const UINT bandRows = std::max<UINT>(1, (4u << 20) / stride);
    std::vector<BYTE> band(static_cast<std::size_t>(stride) * std::min<UINT>(bandRows, static_cast<UINT>(r.Height)));
    for (INT y = 0; y < r.Height;) {
      const INT rows = static_cast<INT>(std::min<UINT>(bandRows, static_cast<UINT>(r.Height - y)));
      const WICRect part{r.X, r.Y + y, r.Width, rows};
      UINT size = stride * static_cast<UINT>(rows);
      hr = pixels->CopyPixels(&part, stride, size, band.data());
      if (FAILED(hr)) return hr;
      UINT taken = stride;
      if (pack) {
        for (std::size_t i = 0; i < std::size_t{m_width} * static_cast<UINT>(rows); ++i)
          std::memmove(&band[3 * i], &band[4 * i], 3);
        taken = 3 * m_width;
        size = taken * static_cast<UINT>(rows);
      }
      hr = Take(static_cast<UINT>(rows), taken, size, band.data());
      if (FAILED(hr)) return hr;
      y += rows;
    }
    return S_OK;
  });
}

STDMETHODIMP FrameEncode::Commit() {
  return Guarded([&]() -> HRESULT {
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (m_state != State::kInitialized || m_width == 0 || m_lines != m_height) return WINCODEC_ERR_WRONGSTATE;
    const vorlane::PixelView view{m_pixels.data(), static_cast<int>(m_width), static_cast<int>(m_height),
                                  static_cast<std::ptrdiff_t>(BytesPerPixel(m_format)) * m_width,
                                  BytesPerPixel(m_format) == 3 ? vorlane::ChannelOrder::kBgr
                                                               : vorlane::ChannelOrder::kBgrx};
    StreamSink sink(m_output->stream.Get(), m_output->start);
    vorlane::Codec codec;
    const vorlane::Error error = codec.Encode(view, sink);
    m_pixels = {};
    m_state = State::kFailed;
    HRESULT hr = sink.Result();
    if (error == vorlane::Error::kImageTooLarge)
      hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    else if (error != vorlane::Error::kNone)
      hr = E_FAIL;
    if (FAILED(hr)) {
      // Nothing of a failed file is left in the stream, where it can be cut
      // (a stream that cannot keeps the bytes; the result is the failure
      // above either way).
      static_cast<void>(m_output->stream->SetSize(m_output->start));
      return hr;
    }
    m_state = State::kCommitted;
    m_output->frameCommitted = true;
    return S_OK;
  });
}

class Encoder final : public ComObject<IWICBitmapEncoder> {
 public:
  Encoder() : m_output(std::make_shared<Output>()) {}

  STDMETHODIMP Initialize(IStream* stream, WICBitmapEncoderCacheOption) override {
    if (!stream) return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
      std::lock_guard<std::mutex> hold(m_output->lock);
      if (m_output->stream) return WINCODEC_ERR_WRONGSTATE;
      if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &m_output->start))) return WINCODEC_ERR_STREAMWRITE;
      m_output->stream = stream;
      return S_OK;
    });
  }
  STDMETHODIMP GetContainerFormat(GUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
  }
  STDMETHODIMP GetEncoderInfo(IWICBitmapEncoderInfo** info) override;
  STDMETHODIMP SetColorContexts(UINT, IWICColorContext**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP SetPreview(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override;
  STDMETHODIMP Commit() override {
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (!m_output->frameCommitted || m_output->committed) return WINCODEC_ERR_WRONGSTATE;
    m_output->committed = true;
    return S_OK;
  }
  STDMETHODIMP GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
    if (writer) *writer = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }

 private:
  const std::shared_ptr<Output> m_output;
};

STDMETHODIMP Encoder::GetEncoderInfo(IWICBitmapEncoderInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  return Guarded([&]() -> HRESULT {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CreateFactory(factory);
    if (FAILED(hr)) return hr;
    ComPtr<IWICComponentInfo> component;
    hr = factory->CreateComponentInfo(kEncoderClass, &component);
    if (FAILED(hr)) return hr;
    return component->QueryInterface(IID_PPV_ARGS(info));
  });
}

// One frame; its options, where asked for, an empty property bag: IIF has
// no encoder options.
STDMETHODIMP Encoder::CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) {
  if (!frame) return E_INVALIDARG;
  *frame = nullptr;
  if (options) *options = nullptr;
  return Guarded([&]() -> HRESULT {
    std::lock_guard<std::mutex> hold(m_output->lock);
    if (!m_output->stream) return WINCODEC_ERR_NOTINITIALIZED;
    if (m_output->frameMade) return WINCODEC_ERR_UNSUPPORTEDOPERATION;  // IIF holds one picture
    ComPtr<IPropertyBag2> bag;
    if (options) {
      ComPtr<IWICImagingFactory> factory;
      HRESULT hr = CreateFactory(factory);
      ComPtr<IWICComponentFactory> components;
      if (SUCCEEDED(hr)) hr = factory.As(&components);
      if (SUCCEEDED(hr)) hr = components->CreateEncoderPropertyBag(nullptr, 0, &bag);
      if (FAILED(hr)) return hr;
    }
    *frame = new FrameEncode(m_output);
    m_output->frameMade = true;
    if (options) *options = bag.Detach();
    return S_OK;
  });
}

}  // namespace

HRESULT CreateEncoder(REFIID iid, void** out) { return MakeObject<Encoder>(iid, out); }

}  // namespace vorlane_wic
