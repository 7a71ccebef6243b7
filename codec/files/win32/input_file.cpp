// Reading an input whole on Windows, from a path or standard input, with the
// facts the output needs of it.
#include "files/input_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "files/win32/file_facts.h"
#include "files/win32/text.h"

namespace iif {
namespace {

using win32::SystemMessage;
using win32::SystemPath;

std::string Reason(DWORD err) { return err != 0 ? SystemMessage(err) : "input/output error"; }

std::uint64_t SizeOf(const FileFacts& facts) {
  return (static_cast<std::uint64_t>(facts.info.nFileSizeHigh) << 32) | facts.info.nFileSizeLow;
}

// Reads `file` to its end, whatever its size said, so that files that grow
// and pipes still read whole. A pipe whose writer has closed it is at its end.
bool ReadToEnd(HANDLE file, InputFile& input, std::string& error) {
  auto& bytes = input.bytes.ReadBuffer();
  std::size_t used = 0;
  std::size_t room = input.regular ? static_cast<std::size_t>(SizeOf(*input.facts)) + 1 : std::size_t{1} << 16;
  bytes.clear();
  for (;;) {
    if (bytes.size() < used + 1) bytes.resize(std::max(room, 2 * used));
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, DWORD{1} << 30));
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + used, want, &got, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
      bytes.clear();
      error = "cannot read: " + Reason(err);
      return false;
    }
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  return true;
}

bool Describe(HANDLE file, InputFile& input, std::string& error) {
  const auto facts = std::make_shared<FileFacts>();
  if (GetFileType(file) == FILE_TYPE_DISK) {
    if (!GetFileInformationByHandle(file, &facts->info)) {
      error = "cannot read: " + Reason(GetLastError());
      return false;
    }
    if (facts->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = "cannot read: it is a folder";
      return false;
    }
    facts->identified = true;
    input.regular = true;
  }
  input.facts = facts;
  return true;
}

// The file's `size` bytes mapped into `bytes`, all pages asked for at once;
// false where they cannot be. Windows refuses to cut a mapped file short, so
// the bytes stay the file's.
bool Map(InputBytes& bytes, HANDLE file, std::uint64_t size) {
  bytes = {};
  if (size == 0 || size > SIZE_MAX) return false;
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return false;
  void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  CloseHandle(mapping);  // the view keeps it
  if (!at) return false;
  WIN32_MEMORY_RANGE_ENTRY range{at, static_cast<SIZE_T>(size)};
  PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
  bytes.Adopt(static_cast<const std::uint8_t*>(at), static_cast<std::size_t>(size), 0);
  return true;
}

}  // namespace

bool InputBytes::Changed() const { return false; }

void InputBytes::Release() {
  m_read = {};
  if (!m_mapped) return;
  UnmapViewOfFile(m_mapped);
  m_mapped = nullptr;
  m_mappedSize = 0;
  m_slot = -1;
}

bool ReadInputFile(const std::string& path, InputFile& input, std::string& error) {
  input = {};
  // Opened as a folder too (backup semantics), so that a folder is told as such.
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + Reason(GetLastError());
    return false;
  }
  if (!Describe(file, input, error)) {
    CloseHandle(file);
    return false;
  }
  // A regular file is mapped, unless it has grown since its size was taken:
  // that one is read to its end.
  const std::uint64_t size = SizeOf(*input.facts);
  bool ok = input.regular && Map(input.bytes, file, size);
  LARGE_INTEGER now{};
  if (ok && (!GetFileSizeEx(file, &now) || static_cast<std::uint64_t>(now.QuadPart) != size)) ok = false;
  if (!ok) ok = ReadToEnd(file, input, error);
  CloseHandle(file);
  return ok;
}

bool ReadStandardInput(InputFile& input, std::string& error) {
  input = {};
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    error = "cannot read: there is no standard input";
    return false;
  }
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    error = "refusing to read binary data from a terminal";
    return false;
  }
  if (!Describe(in, input, error) || !ReadToEnd(in, input, error)) return false;
  // What arrives through a redirection has no metadata an output should take.
  input.regular = false;
  return true;
}

}  // namespace iif
