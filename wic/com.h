// What every COM object of vorlane-wic.dll shares: its reference count, the
// interfaces QueryInterface answers for, the count of live objects that
// DllCanUnloadNow looks at, and the turning of C++ failures into HRESULTs.
// References to other objects are held in WRL's ComPtr (mingw-w64's
// wrl/client.h).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <new>
#include <system_error>
#include <tuple>

namespace vorlane_wic {

// Objects and class-factory locks alive in the process; the DLL may be
// unloaded when none is.
extern std::atomic<long> g_liveObjects;

// An object that implements `Interfaces`, answering QueryInterface for
// IUnknown, each of them, and the further interfaces that FindBase gives
// (the bases its interfaces derive from). It is made with new, with one
// reference, and deleted when the last one is released.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++g_liveObjects; }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { --g_liveObjects; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) final {
    if (!out) return E_POINTER;
    *out = Find(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() final { return static_cast<ULONG>(++m_references); }
  STDMETHODIMP_(ULONG) Release() final {
    const long left = --m_references;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // Another interface the object is, as a pointer to it; null when it is none.
  virtual void* FindBase(REFIID) { return nullptr; }

 private:
  using Primary = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown)) return static_cast<IUnknown*>(static_cast<Primary*>(this));
    void* found = nullptr;
    ((found = found ? found : (IsEqualIID(iid, __uuidof(Interfaces)) ? static_cast<Interfaces*>(this) : nullptr)),
     ...);
    return found ? found : FindBase(iid);
  }

  std::atomic<long> m_references{1};
};

// Runs `body`, which returns an HRESULT, with whatever it throws taken as a
// failure: no exception leaves a COM method.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error&) {  // a thread or a lock the system refused
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace vorlane_wic
