// vorlane-wic.dll's entry points as COM asks for them: DllGetClassObject
// gives the class factory of each class the DLL serves, DllCanUnloadNow
// tells whether any of its objects or locks is alive. DllRegisterServer and
// DllUnregisterServer are in registration.cpp.
#include <windows.h>
#include <unknwn.h>

#include "com.h"
#include "module.h"
#include "objects.h"
#include "wic_ids.h"

namespace vorlane_wic {

std::atomic<long> g_liveObjects{0};
HMODULE g_module = nullptr;

namespace {

using Create = HRESULT (*)(REFIID, void**);

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(Create create) : m_create(create) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Guarded([&] { return m_create(iid, out); });
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++g_liveObjects;
    else
      --g_liveObjects;
    return S_OK;
  }

 private:
  const Create m_create;
};

}  // namespace

}  // namespace vorlane_wic

using namespace vorlane_wic;

// (The threads' notifications stay on: the codec's worker threads need the
// runtime's per-thread clean-up.)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Create create = nullptr;
  if (IsEqualCLSID(clsid, kDecoderClass))
    create = CreateDecoder;
  else if (IsEqualCLSID(clsid, kEncoderClass))
    create = CreateEncoder;
  else if (IsEqualCLSID(clsid, kThumbnailClass))
    create = CreateThumbnailProvider;
  else if (IsEqualCLSID(clsid, kPropertiesClass))
    create = CreatePropertyHandler;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  return Guarded([&] {
    ClassFactory* factory = new ClassFactory(create);
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  });
}

STDAPI DllCanUnloadNow() { return g_liveObjects == 0 ? S_OK : S_FALSE; }
