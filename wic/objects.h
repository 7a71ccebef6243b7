// The objects vorlane-wic.dll makes, each behind its class factory
// (module.cpp): the WIC decoder and encoder, the thumbnail provider and the
// property handler. Each function makes a new object and asks it for `iid`.
#pragma once

#include <windows.h>

namespace vorlane_wic {

HRESULT CreateDecoder(REFIID iid, void** out);
HRESULT CreateEncoder(REFIID iid, void** out);
HRESULT CreateThumbnailProvider(REFIID iid, void** out);
HRESULT CreatePropertyHandler(REFIID iid, void** out);

// A new object of class `T` (one reference), asked for `iid` and released:
// the caller's reference is the one QueryInterface gives.
template <class T>
HRESULT MakeObject(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new T();
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace vorlane_wic
