// The details Explorer shows of an IIF file: a read-only property handler
// (IPropertyStore over the stream IInitializeWithStream gives) with the
// picture's size from its header alone: System.Image.HorizontalSize,
// System.Image.VerticalSize and System.Image.Dimensions ("640 x 400").
#include <windows.h>
#include <propsys.h>
#include <propvarutil.h>
#include <wincodec.h>

#include <mutex>
#include <string>

#include "com.h"
#include "iif_stream.h"
#include "objects.h"
#include "wic_ids.h"

namespace vorlane_wic {

namespace {

const PROPERTYKEY* const kKeys[] = {&kImageHorizontalSize, &kImageVerticalSize, &kImageDimensions};
constexpr DWORD kKeyCount = sizeof kKeys / sizeof kKeys[0];

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid; }

class Properties final : public ComObject<IInitializeWithStream, IPropertyStore> {
 public:
  // IInitializeWithStream: the header, judged as the decoder does; the
  // stream is not kept. The handler writes nothing, so it refuses to be
  // opened for writing.
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override {
    if (!stream) return E_INVALIDARG;
    if (mode & (STGM_WRITE | STGM_READWRITE)) return STG_E_ACCESSDENIED;
    return Guarded([&]() -> HRESULT {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_initialized) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
      std::uint8_t header[vorlane::kHeaderSize];
      vorlane::ImageInfo info;
      HRESULT hr = ReadHeader(stream, header, info);
      if (SUCCEEDED(hr)) hr = CheckPayloadFits(stream, info);
      if (FAILED(hr)) return hr;
      m_width = static_cast<ULONG>(info.width);
      m_height = static_cast<ULONG>(info.height);
      m_initialized = true;
      return S_OK;
    });
  }

  // IPropertyStore
  STDMETHODIMP GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *count = m_initialized ? kKeyCount : 0;
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_initialized || index >= kKeyCount) return E_INVALIDARG;
    *key = *kKeys[index];
    return S_OK;
  }
  // A property the handler has not gives VT_EMPTY, as the property system
  // asks.
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_initialized) return S_OK;
    if (SameKey(key, kImageHorizontalSize)) return InitPropVariantFromUInt32(m_width, value);
    if (SameKey(key, kImageVerticalSize)) return InitPropVariantFromUInt32(m_height, value);
    if (SameKey(key, kImageDimensions)) {
      return Guarded([&]() -> HRESULT {
        const std::wstring text = std::to_wstring(m_width) + L" x " + std::to_wstring(m_height);
        return InitPropVariantFromString(text.c_str(), value);
      });
    }
    return S_OK;
  }
  STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Commit() override { return STG_E_ACCESSDENIED; }

 private:
  std::mutex m_lock;
  bool m_initialized = false;
  ULONG m_width = 0;
  ULONG m_height = 0;
};

}  // namespace

HRESULT CreatePropertyHandler(REFIID iid, void** out) { return MakeObject<Properties>(iid, out); }

}  // namespace vorlane_wic
