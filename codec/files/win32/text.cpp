// UTF-8 and UTF-16, long paths and the system's error texts on Windows.
#include "files/win32/text.h"

namespace iif::win32 {
namespace {

// Paths at least this long get the \\?\ form: CreateDirectoryW's limit
// (MAX_PATH less an 8.3 name), the lowest of the file functions'.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// rfind from position 0 can match only at the very start, so the rest of the text is not searched.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call measures, the second fills. With an explicit size the count has no terminating
  // null, and an empty string is answered above because the call takes a size of 0 as an error.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t length) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // This count includes the terminating null: with MAX_PATH at 260, a full path of 246 characters
  // needs 247 and stays as given, one of 247 needs 248 and gets the long form.
  if (needed == 0 || needed < kLongPath) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // On success the length leaves out the null and so is below `needed`; a larger one means the
  // full path grew between the calls.
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // Checked again because a path such as //./name shows its device prefix only once its slashes
  // are resolved.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  // \\server\share becomes \\?\UNC\server\share, its own two backslashes dropped.
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = length ? std::wstring(text, length) : std::wstring();
  // The system allocated the text; when it found none the pointer is still null, which LocalFree
  // accepts.
  LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.'))
    words.pop_back();
  if (words.empty()) return "error " + std::to_string(error);
  return Utf8(words);
}

}  // namespace iif::win32
