// Explorer's thumbnails of IIF files: IThumbnailProvider over the stream
// IInitializeWithStream gives. The picture is decoded a band at a time
// (Codec::DecodeBands) into a box filter that adds each band's pixels into
// the thumbnail's rows, so that memory holds the file, one band and the rows
// of the thumbnail still being summed, whatever the picture's size. The
// thumbnail's longer side is the size asked for (the picture's own where it
// is smaller: it is never enlarged), the other one keeps the aspect; each of
// its pixels is the mean of the picture's pixels that fall into it.
#include <windows.h>
#include <propsys.h>
#include <thumbcache.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "com.h"
#include "iif_stream.h"
#include "objects.h"
#include "vorlane/iif.hpp"

using Microsoft::WRL::ComPtr;

namespace vorlane_wic {

namespace {

// The pixels of a picture `width` x `height` into a thumbnail `outWidth` x
// `outHeight` (at most as large), 32-bit BGRX rows from the top at `out`.
// Picture column x falls into thumbnail column x * outWidth / width (rounded
// down), and rows likewise, so the boxes of a side differ by a pixel at most.
class BoxFilter final : public vorlane::BandSink {
 public:
  BoxFilter(int width, int height, int outWidth, int outHeight, std::uint8_t* out)
      : m_width(width), m_height(height), m_outWidth(outWidth), m_outHeight(outHeight), m_out(out) {}

  vorlane::MutablePixelView Place(const vorlane::Band& band) override {
    m_band.resize(3 * static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
    return {m_band.data(), band.width, band.height, 3 * static_cast<std::ptrdiff_t>(band.width),
            vorlane::ChannelOrder::kBgr};
  }

  void Take(const vorlane::Band& band) override {
    for (int y = 0; y < band.height; ++y) {
      const int row = band.top + y;
      const int outRow = static_cast<int>(std::int64_t{row} * m_outHeight / m_height);
      Sums& sums = m_rows[outRow];
      if (sums.bgr.empty()) sums.bgr.assign(3 * static_cast<std::size_t>(m_outWidth), 0);
      const std::uint8_t* pixel = m_band.data() + 3 * static_cast<std::size_t>(band.width) * y;
      // Run by run of the pixels that fall into one thumbnail column.
      int x = band.x;
      const int end = band.x + band.width;
      int column = static_cast<int>(std::int64_t{x} * m_outWidth / m_width);
      while (x < end) {
        const int next = std::min<std::int64_t>(end, First(column + 1, m_width, m_outWidth));
        std::uint64_t b = 0, g = 0, r = 0;
        for (; x < next; ++x, pixel += 3) {
          b += pixel[0];
          g += pixel[1];
          r += pixel[2];
        }
        std::uint64_t* sum = &sums.bgr[3 * static_cast<std::size_t>(column)];
        sum[0] += b;
        sum[1] += g;
        sum[2] += r;
        ++column;
      }
      sums.pixels += static_cast<std::uint64_t>(band.width);
      // A row of the thumbnail is done once all its pixels are in.
      const std::int64_t rows = First(outRow + 1, m_height, m_outHeight) - First(outRow, m_height, m_outHeight);
      if (sums.pixels == static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(m_width)) {
        Write(outRow, sums, rows);
        m_rows.erase(outRow);
      }
    }
  }

 private:
  struct Sums {
    std::vector<std::uint64_t> bgr;  // per thumbnail column
    std::uint64_t pixels = 0;        // of the picture, added in so far
  };

  // The first of `size` picture pixels that falls into thumbnail pixel
  // `index` of `outSize`.
  static std::int64_t First(std::int64_t index, std::int64_t size, std::int64_t outSize) {
    return (index * size + outSize - 1) / outSize;
  }

  void Write(int outRow, const Sums& sums, std::int64_t rows) {
    std::uint8_t* out = m_out + 4 * static_cast<std::size_t>(m_outWidth) * outRow;
    for (int column = 0; column < m_outWidth; ++column, out += 4) {
      const std::uint64_t count = static_cast<std::uint64_t>(
          rows * (First(column + 1, m_width, m_outWidth) - First(column, m_width, m_outWidth)));
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>((sums.bgr[3 * static_cast<std::size_t>(column) + c] + count / 2) / count);
      out[3] = 255;
    }
  }

  const int m_width, m_height, m_outWidth, m_outHeight;
  std::uint8_t* const m_out;
  std::vector<std::uint8_t> m_band;
  std::unordered_map<int, Sums> m_rows;  // the thumbnail's rows being summed
};

// The thumbnail's size for a picture of `width` x `height` and a longer side
// of `size` at most.
void ThumbnailSize(int width, int height, UINT size, int& outWidth, int& outHeight) {
  const std::int64_t longer = std::min<std::int64_t>(std::max(width, height), size);
  auto scaled = [&](int side, int longSide) {
    return static_cast<int>(
        std::clamp<std::int64_t>((2 * std::int64_t{side} * longer + longSide) / (2 * std::int64_t{longSide}), 1, side));
  };
  if (width >= height) {
    outWidth = static_cast<int>(longer);
    outHeight = scaled(height, width);
  } else {
    outHeight = static_cast<int>(longer);
    outWidth = scaled(width, height);
  }
}

class Thumbnail final : public ComObject<IInitializeWithStream, IThumbnailProvider> {
 public:
  STDMETHODIMP Initialize(IStream* stream, DWORD) override {
    if (!stream) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stream) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    m_stream = stream;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

 private:
  std::mutex m_lock;
  ComPtr<IStream> m_stream;
};

STDMETHODIMP Thumbnail::GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  if (!bitmap || !alpha) return E_POINTER;
  *bitmap = nullptr;
  *alpha = WTSAT_UNKNOWN;
  if (size == 0) return E_INVALIDARG;
  HBITMAP made = nullptr;
  const HRESULT hr = Guarded([&]() -> HRESULT {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_stream) return WINCODEC_ERR_NOTINITIALIZED;
    std::uint8_t header[vorlane::kHeaderSize];
    vorlane::ImageInfo info;
    HRESULT result = ReadHeader(m_stream.Get(), header, info);
    if (SUCCEEDED(result)) result = CheckLimits(info, false);
    if (SUCCEEDED(result)) result = CheckPayloadFits(m_stream.Get(), info);
    std::vector<std::uint8_t> file;
    if (SUCCEEDED(result)) result = ReadFile(m_stream.Get(), header, info, file);
    if (FAILED(result)) return result;

    int width = 0, height = 0;
    ThumbnailSize(info.width, info.height, size, width, height);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // rows from the top
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    made = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!made || !bits) return E_OUTOFMEMORY;

    BoxFilter filter(info.width, info.height, width, height, static_cast<std::uint8_t*>(bits));
    vorlane::BandOptions bands;
    bands.bandPixels = std::int64_t{1} << 18;
    vorlane::Codec codec;
    return ErrorResult(codec.DecodeBands(file, filter, bands));
  });
  if (FAILED(hr)) {
    if (made) DeleteObject(made);
    return hr;
  }
  *bitmap = made;
  *alpha = WTSAT_RGB;
  return S_OK;
}

}  // namespace

HRESULT CreateThumbnailProvider(REFIID iid, void** out) { return MakeObject<Thumbnail>(iid, out); }

}  // namespace vorlane_wic
