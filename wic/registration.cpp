// DllRegisterServer and DllUnregisterServer: the keys that make Windows use
// the DLL, for all users (HKEY_LOCAL_MACHINE), written and removed exactly.
//
//   Software\Classes\CLSID\{decoder}, \{encoder}    the WIC codec: names, container format,
//                                                   .iif, image/x-iif, pixel formats, the
//                                                   decoder's patterns, InprocServer32
//   Software\Classes\CLSID\{CATID_WICBitmapDecoders}\Instance\{decoder}   where WIC looks
//   Software\Classes\CLSID\{CATID_WICBitmapEncoders}\Instance\{encoder}   for codecs
//   Software\Classes\CLSID\{thumbnail}, \{properties}   the shell handlers
//   Software\Classes\.iif\ShellEx\{IID_IThumbnailProvider}              Explorer's thumbnails
//   Software\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers\.iif   its details
//   Software\Microsoft\Windows\CurrentVersion\Explorer\KindMap  ".iif" = "picture"
//
// The class keys are the DLL's own and go whole. The others are shared with
// what else the system has: unregistering takes out only what still names
// this DLL's classes (or "picture"), and then the keys it leaves empty, up
// to a key the system has. The file type itself (.iif's program, its name
// "IIF image") is the installer's.
#include <windows.h>
#include <shlobj.h>
#include <thumbcache.h>
#include <wincodec.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "com.h"
#include "module.h"
#include "wic_ids.h"

namespace vorlane_wic {

namespace {

const wchar_t kClasses[] = L"Software\\Classes";
const wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
const wchar_t kPropertyHandler[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.iif";
const wchar_t kKindMap[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";
const wchar_t kThumbnailHandler[] = L"Software\\Classes\\.iif\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";

std::wstring Text(const GUID& guid) {
  wchar_t text[40];
  return StringFromGUID2(guid, text, 40) ? std::wstring(text) : std::wstring();
}
std::wstring ClassKey(const GUID& clsid) { return std::wstring(kClasses) + L"\\CLSID\\" + Text(clsid); }
std::wstring InstanceKey(const GUID& category, const GUID& clsid) {
  return ClassKey(category) + L"\\Instance\\" + Text(clsid);
}

HRESULT Win32(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// One key of HKEY_LOCAL_MACHINE (its 64-bit view, this DLL's own), opened,
// or made for writing.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (m_key) RegCloseKey(m_key);
  }
  HRESULT Create(const std::wstring& path) {
    return Win32(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &m_key, nullptr));
  }
  HRESULT Open(const std::wstring& path) {
    return Win32(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &m_key));
  }
  HRESULT Set(const wchar_t* name, const std::wstring& text) {
    return Win32(RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
  }
  HRESULT Set(const wchar_t* name, DWORD number) {
    return Win32(RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number));
  }
  HRESULT Set(const wchar_t* name, const std::vector<BYTE>& bytes) {
    return Win32(RegSetValueExW(m_key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())));
  }
  // The text value `name`, or false where there is none.
  bool Get(const wchar_t* name, std::wstring& text) {
    wchar_t buffer[256];
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      return false;
    buffer[size / sizeof(wchar_t)] = 0;
    text = buffer;
    return true;
  }
  // Whether the key holds no value and no key.
  bool Empty() {
    DWORD keys = 0, values = 0;
    return RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           keys == 0 && values == 0;
  }

 private:
  HKEY m_key = nullptr;
};

HRESULT SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  Key key;
  HRESULT hr = key.Create(path);
  return SUCCEEDED(hr) ? key.Set(name, text) : hr;
}

// Removes the key `path` and all below it; a key already gone is no failure.
HRESULT RemoveTree(const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : Win32(status);
}

// Removes the empty keys from `path` up, short of `root`.
HRESULT RemoveEmptyKeys(std::wstring path, const std::wstring& root) {
  while (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
    {
      Key key;
      if (FAILED(key.Open(path))) return S_OK;  // gone already
      if (!key.Empty()) return S_OK;
    }
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Win32(status);
    path.resize(path.rfind(L'\\'));
  }
  return S_OK;
}

// Removes the value `name` of `path` where it holds `text`, then the keys
// left empty, short of `root`.
HRESULT RemoveValueIf(const std::wstring& path, const wchar_t* name, const std::wstring& text,
                      const std::wstring& root) {
  {
    Key key;
    std::wstring held;
    if (FAILED(key.Open(path)) || !key.Get(name, held) || _wcsicmp(held.c_str(), text.c_str()) != 0) return S_OK;
  }
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return Win32(status);
  status = RegDeleteValueW(key, name);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Win32(status);
  return RemoveEmptyKeys(path, root);
}

// The path of this DLL, however long.
HRESULT ModulePath(std::wstring& path) {
  path.resize(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (length < path.size()) {
      path.resize(length);
      return S_OK;
    }
    path.resize(2 * path.size());
  }
}

// A class served by this DLL, in process, called from any thread.
HRESULT RegisterClass(const GUID& clsid, const std::wstring& name, const std::wstring& module) {
  HRESULT hr = SetValue(ClassKey(clsid), nullptr, name);
  if (SUCCEEDED(hr)) hr = SetValue(ClassKey(clsid) + L"\\InprocServer32", nullptr, module);
  if (SUCCEEDED(hr)) hr = SetValue(ClassKey(clsid) + L"\\InprocServer32", L"ThreadingModel", L"Both");
  return hr;
}

// What WIC reads of a codec (IWICBitmapCodecInfo), under its class key, and
// its entry in the category of decoders or encoders.
HRESULT RegisterCodec(const GUID& clsid, const GUID& category, const std::wstring& name,
                      std::initializer_list<const GUID*> formats) {
  Key key;
  HRESULT hr = key.Create(ClassKey(clsid));
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"FriendlyName", name},
      {L"Author", L"Vorlane developers"},
      {L"Vendor", Text(kVendor)},
      {L"ContainerFormat", Text(kContainerFormat)},
      {L"Version", L"" VORLANE_VERSION_STRING},
      {L"SpecVersion", L"1.0.0.0"},
      {L"MimeTypes", L"image/x-iif"},
      {L"FileExtensions", L".iif"},
  };
  for (const auto& [value, text] : texts)
    if (SUCCEEDED(hr)) hr = key.Set(value, text);
  const std::pair<const wchar_t*, DWORD> flags[] = {
      {L"SupportAnimation", 0}, {L"SupportChromakey", 0}, {L"SupportLossless", 1}, {L"SupportMultiframe", 0}};
  for (const auto& [value, number] : flags)
    if (SUCCEEDED(hr)) hr = key.Set(value, number);
  for (const GUID* format : formats) {
    Key formatKey;
    if (SUCCEEDED(hr)) hr = formatKey.Create(ClassKey(clsid) + L"\\Formats\\" + Text(*format));
  }
  Key instance;
  if (SUCCEEDED(hr)) hr = instance.Create(InstanceKey(category, clsid));
  if (SUCCEEDED(hr)) hr = instance.Set(L"CLSID", Text(clsid));
  if (SUCCEEDED(hr)) hr = instance.Set(L"FriendlyName", name);
  return hr;
}

// IIF files have no signature: the decoder is offered files whose
// bits-per-pixel word (offset 8) is 24 or 32, and its QueryCapability and
// Initialize judge the rest of the header.
HRESULT RegisterPatterns() {
  const BYTE bits[] = {24, 32};
  HRESULT hr = S_OK;
  for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
    Key key;
    hr = key.Create(ClassKey(kDecoderClass) + L"\\Patterns\\" + std::to_wstring(i));
    if (SUCCEEDED(hr)) hr = key.Set(L"Position", DWORD{8});
    if (SUCCEEDED(hr)) hr = key.Set(L"Length", DWORD{4});
    if (SUCCEEDED(hr)) hr = key.Set(L"Pattern", std::vector<BYTE>{bits[i], 0, 0, 0});
    if (SUCCEEDED(hr)) hr = key.Set(L"Mask", std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF});
  }
  return hr;
}

HRESULT Unregister() {
  HRESULT result = S_OK;
  auto keep = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  };
  keep(RemoveValueIf(kThumbnailHandler, nullptr, Text(kThumbnailClass), kClasses));
  keep(RemoveValueIf(kPropertyHandler, nullptr, Text(kPropertiesClass), kCurrentVersion));
  keep(RemoveValueIf(kKindMap, L".iif", L"picture", kKindMap));
  keep(RemoveTree(InstanceKey(CATID_WICBitmapDecoders, kDecoderClass)));
  keep(RemoveTree(InstanceKey(CATID_WICBitmapEncoders, kEncoderClass)));
  for (const GUID* clsid : {&kDecoderClass, &kEncoderClass, &kThumbnailClass, &kPropertiesClass})
    keep(RemoveTree(ClassKey(*clsid)));
  return result;
}

HRESULT Register() {
  std::wstring module;
  HRESULT hr = ModulePath(module);
  if (SUCCEEDED(hr)) hr = RegisterClass(kDecoderClass, L"Vorlane IIF Decoder", module);
  if (SUCCEEDED(hr))
    hr = RegisterCodec(kDecoderClass, CATID_WICBitmapDecoders, L"Vorlane IIF Decoder", {&GUID_WICPixelFormat24bppBGR});
  if (SUCCEEDED(hr)) hr = RegisterPatterns();
  if (SUCCEEDED(hr)) hr = RegisterClass(kEncoderClass, L"Vorlane IIF Encoder", module);
  if (SUCCEEDED(hr))
    hr = RegisterCodec(kEncoderClass, CATID_WICBitmapEncoders, L"Vorlane IIF Encoder",
                       {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat32bppBGR, &GUID_WICPixelFormat32bppBGRA});
  if (SUCCEEDED(hr)) hr = RegisterClass(kThumbnailClass, L"Vorlane IIF Thumbnail Provider", module);
  if (SUCCEEDED(hr)) hr = SetValue(kThumbnailHandler, nullptr, Text(kThumbnailClass));
  if (SUCCEEDED(hr)) hr = RegisterClass(kPropertiesClass, L"Vorlane IIF Property Handler", module);
  if (SUCCEEDED(hr)) hr = SetValue(kPropertyHandler, nullptr, Text(kPropertiesClass));
  if (SUCCEEDED(hr)) hr = SetValue(kKindMap, L".iif", L"picture");
  return hr;
}

}  // namespace

}  // namespace vorlane_wic

// A registration that fails half-way is taken back.
STDAPI DllRegisterServer() {
  const HRESULT hr = vorlane_wic::Guarded([] { return vorlane_wic::Register(); });
  if (FAILED(hr)) {
    vorlane_wic::Guarded([] { return vorlane_wic::Unregister(); });
    return hr;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

STDAPI DllUnregisterServer() {
  const HRESULT hr = vorlane_wic::Guarded([] { return vorlane_wic::Unregister(); });
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return hr;
}
