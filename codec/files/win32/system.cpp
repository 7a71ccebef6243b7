// Paths, folders and the console on Windows.
#include "files/system.h"

#include <windows.h>

#include "files/win32/text.h"

namespace iif {

using win32::SystemMessage;
using win32::SystemPath;
using win32::Utf8;

// Answers a program's questions about paths, folders and the console, taking and giving UTF-8.
// Paths are turned into the system's form by SystemPath before a system call, and the names found
// come back through Utf8. Nothing is kept between calls. ListFolder gives the reason when it
// fails, while IsFolder, FileSize and LinkedKind fold a failure into false, 0 or kOther.
bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// "a" and "b" give "a\b", but "C:" and "b" give "C:b", which stays relative to the drive's current
// folder instead of naming its root.
std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || IsPathSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 0 stands both for an empty file and for one whose attributes cannot be read.
std::uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  // Widened before the shift, since a 32-bit value cannot be shifted by 32: high 1 and low 5 give
  // 4294967301.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

// What a symbolic link to a file (a reparse point without the folder
// attribute) finally names: a file, or nothing (kOther).
FolderEntry::Kind LinkedKind(const std::wstring& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the handle is the link's target and the checks
  // below describe that, not the link.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FolderEntry::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file_ = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(file);
  return file_ ? FolderEntry::kFile : FolderEntry::kOther;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::wstring base = SystemPath(folder.empty() ? std::string(".") : folder);
  // The separator serves both the search pattern and the full names given to LinkedKind.
  if (base.back() != L'\\' && base.back() != L'/' && base.back() != L':') base += L'\\';
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return true;  // not even "." and "..": an empty drive
    error = SystemMessage(err);
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    // In a do-while, continue still runs the condition, so the search moves on.
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = found.dwFileAttributes;
    FolderEntry::Kind kind;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      // A link or junction to a folder is never entered; a link to a file is followed.
      kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FolderEntry::kOther : LinkedKind(base + name);
    else
      kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FolderEntry::kFolder : FolderEntry::kFile;
    entries.push_back({Utf8(name), kind});
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may replace the thread's last error. On a failure here the
  // entries found so far stay in the list.
  const DWORD err = GetLastError();
  FindClose(search);
  if (err != ERROR_NO_MORE_FILES) {
    error = SystemMessage(err);
    return false;
  }
  return true;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace iif
