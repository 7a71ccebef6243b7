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

// Reads `file` within `bound`, whatever its size said, so that files that
// grow and pipes still read whole. A pipe whose writer has closed it is at
// its end.
bool ReadToEnd(HANDLE file, InputFile& input, const InputBound& bound, std::string& error) {
  const auto readSome = [file](std::span<std::uint8_t> into, std::string& why) -> std::ptrdiff_t {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), DWORD{1} << 30));
    DWORD got = 0;
    if (ReadFile(file, into.data(), want, &got, nullptr)) return got;
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    why = Reason(err);
    return -1;
  };
  return ReadBounded(readSome, bound, input.bytes.ReadBuffer(), error);
}

// `inherited`: a handle the process was given (standard input), which may
// not say which file it is (Wine's for a redirected file does not): it is
// read all the same, and compared with no output.
bool Describe(HANDLE file, bool inherited, InputFile& input, std::string& error) {
  const auto facts = std::make_shared<FileFacts>();
  if (GetFileType(file) == FILE_TYPE_DISK) {
    if (!GetFileInformationByHandle(file, &facts->info)) {
      if (inherited) {
        input.facts = facts;
        return true;
      }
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

bool ReadInputFile(const std::string& path, InputFile& input, std::string& error, const InputBound& bound) {
  input = {};
  // Opened as a folder too (backup semantics), so that a folder is told as such.
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + Reason(GetLastError());
    return false;
  }
  if (!Describe(file, false, input, error)) {
    CloseHandle(file);
    return false;
  }
  // A regular file is mapped, unless it has grown since its size was taken:
  // that one is read to its end.
  const std::uint64_t size = SizeOf(*input.facts);
  bool ok = input.regular && Map(input.bytes, file, size);
  LARGE_INTEGER now{};
  if (ok && (!GetFileSizeEx(file, &now) || static_cast<std::uint64_t>(now.QuadPart) != size)) ok = false;
  // A regular file that grew is read to its end; a pipe as far as its file
  // goes.
  if (!ok) ok = ReadToEnd(file, input, input.regular ? InputBound{nullptr, bound.most} : bound, error);
  CloseHandle(file);
  return ok;
}

bool ReadStandardInput(InputFile& input, std::string& error, const InputBound& bound) {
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
  if (!Describe(in, true, input, error) || !ReadToEnd(in, input, bound, error)) return false;
  // What arrives through a redirection has no metadata an output should take.
  input.regular = false;
  return true;
}

}  // namespace iif
