// Writing an output on Windows by what its path is: a new file put in place
// whole, or bytes into a device, pipe or standard output.
#include "files/output_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "files/interrupt_cleanup.h"
#include "files/win32/file_facts.h"
#include "files/win32/interrupts.h"
#include "files/win32/text.h"

namespace iif {
namespace {

using win32::SystemMessage;
using win32::SystemPath;
using win32::Utf8;

// The most a single ReadFile or WriteFile is asked to move.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

std::string Reason(DWORD err) { return err != 0 ? SystemMessage(err) : "input/output error"; }

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool InDeviceNamespace(const std::wstring& path) {
  return path.size() > 4 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
         path[2] == L'.' && (path[3] == L'\\' || path[3] == L'/');
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

class Win32Output : public OutputSystem {
 public:
  ~Win32Output() override { Discard(); }

  bool Open(const std::string& path, const OutputRules& rules, std::string& error) override;
  bool OpenStandardOutput(const OutputRules& rules, std::string& error) override;
  bool IsOpen() const override { return m_kind != Kind::kNone; }
  bool Seekable() const override { return m_kind == Kind::kReplace; }
  void Write(const std::uint8_t* data, std::size_t size) override;
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  bool Failed() const override { return m_failed; }
  bool Commit(std::string& error) override;
  vorlane::Error Error() const override { return m_error; }

 private:
  enum class Kind { kNone, kReplace, kDirect };

  bool Refuse(vorlane::Error kind, const std::string& message, std::string& error);
  bool IsSource(const BY_HANDLE_FILE_INFORMATION& file) const;
  bool OpenDevice(const std::wstring& path, std::string& error);
  bool AdoptDirect(HANDLE handle, bool owned, std::string& error);
  bool OpenReplacement(const std::wstring& target, bool existed, std::string& error);
  void Fail(DWORD err);
  void SetMetadata();
  bool MoveIntoPlace(std::string& error);
  void Discard();

  Kind m_kind = Kind::kNone;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  bool m_ownsHandle = false;  // false for standard output, which stays open
  std::wstring m_target;      // the path the file takes the place of
  std::wstring m_temporary;   // the hidden temporary file beside it
  bool m_existed = false;     // a regular file was at the path when opened
  std::uint64_t m_appended = 0;  // where the next appended bytes go
  OutputRules m_rules;
  bool m_failed = false;
  DWORD m_lastError = 0;  // the cause of the first failure
  vorlane::Error m_error = vorlane::Error::kNone;
  std::unique_ptr<RemoveOnInterrupt> m_guard;  // while the temporary file exists
};

}  // namespace

std::unique_ptr<OutputSystem> NewOutputSystem() { return std::make_unique<Win32Output>(); }

bool Win32Output::Refuse(vorlane::Error kind, const std::string& message, std::string& error) {
  Discard();
  m_error = kind;
  error = message;
  return false;
}

bool Win32Output::IsSource(const BY_HANDLE_FILE_INFORMATION& file) const {
  return m_rules.source && m_rules.source->facts && m_rules.source->facts->identified &&
         SameFile(file, m_rules.source->facts->info);
}

bool Win32Output::Open(const std::string& path, const OutputRules& rules, std::string& error) {
  Discard();
  m_rules = rules;
  m_error = vorlane::Error::kCannotWrite;
  const std::wstring system = SystemPath(path);
  if (InDeviceNamespace(system)) return OpenDevice(system, error);
  // What is at the path, looked at without opening it for writing; a link is
  // followed to the file it names.
  const HANDLE probe = CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return OpenReplacement(system, false, error);
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
  }
  if (GetFileType(probe) != FILE_TYPE_DISK) {
    CloseHandle(probe);
    return OpenDevice(system, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool described = GetFileInformationByHandle(probe, &info);
  const DWORD err = GetLastError();
  // A symbolic link stays a link: the file it finally names is replaced.
  std::wstring target = system;
  const DWORD own = GetFileAttributesW(system.c_str());
  if (described && own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::wstring final(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(probe, final.data(), static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < final.size()) target = final.substr(0, length);
  }
  CloseHandle(probe);
  if (!described) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: it is a folder", error);
  if (IsSource(info)) return Refuse(vorlane::Error::kSameFile, "input and output are the same file", error);
  if (!rules.replaceExisting) return Refuse(vorlane::Error::kOutputExists, "already exists", error);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: the file is read-only", error);
  return OpenReplacement(target, true, error);
}

bool Win32Output::OpenStandardOutput(const OutputRules& rules, std::string& error) {
  Discard();
  m_rules = rules;
  m_error = vorlane::Error::kCannotWrite;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE)
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: there is no standard output", error);
  return AdoptDirect(out, false, error);
}

// A device (NUL, CON, \\.\...) or pipe: opened as it is, never created,
// truncated or replaced.
bool Win32Output::OpenDevice(const std::wstring& path, std::string& error) {
  const HANDLE device =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE)
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(GetLastError()), error);
  return AdoptDirect(device, true, error);
}

bool Win32Output::AdoptDirect(HANDLE handle, bool owned, std::string& error) {
  m_handle = handle;
  m_ownsHandle = owned;
  m_kind = Kind::kDirect;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) && IsSource(info))
    return Refuse(vorlane::Error::kSameFile, "input and output are the same file", error);
  if (IsConsole(handle)) return Refuse(vorlane::Error::kTerminal, "refusing to write binary data to a terminal", error);
  m_error = vorlane::Error::kNone;
  return true;
}

// A new hidden file ".NAME.XXXXXXXXXXXX.tmp" beside the target, guarded
// against interrupts from its first moment. Its security is the folder's, as
// any new file's there.
bool Win32Output::OpenReplacement(const std::wstring& target, bool existed, std::string& error) {
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == L"." || name == L"..")
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: it is a folder", error);
  m_target = target;
  m_existed = existed;
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  DWORD err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%012llx.tmp", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    const std::wstring candidate = folder + L"." + name + suffix;
    const std::lock_guard held(win32::InterruptLock());
    // Shared for deleting alone: the interrupt cleanup may remove it while open.
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    err = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      m_handle = file;
      m_temporary = candidate;
      m_guard = std::make_unique<RemoveOnInterrupt>(Utf8(candidate));
      m_kind = Kind::kReplace;
      m_error = vorlane::Error::kNone;
      return true;
    }
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
  }
  return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
}

void Win32Output::Fail(DWORD err) {
  if (!m_failed) m_lastError = err;
  m_failed = true;
}

void Win32Output::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !m_failed) {
    const DWORD want = static_cast<DWORD>(std::min(size, kMostAtOnce));
    DWORD put = 0;
    // A file of ours is written at its end, whatever WriteAt did; a device or
    // pipe takes the bytes where it stands.
    OVERLAPPED at = At(m_appended);
    if (!WriteFile(m_handle, data, want, &put, m_kind == Kind::kReplace ? &at : nullptr)) {
      Fail(GetLastError());
      return;
    }
    if (put == 0) {
      Fail(ERROR_WRITE_FAULT);
      return;
    }
    data += put;
    size -= put;
    m_appended += put;
  }
}

void Win32Output::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size && !m_failed) {
    const DWORD want = static_cast<DWORD>(std::min(size - done, kMostAtOnce));
    DWORD put = 0;
    OVERLAPPED at = At(offset + done);
    if (!WriteFile(m_handle, data + done, want, &put, &at) || put == 0) {
      Fail(put == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError());
      return;
    }
    done += put;
  }
  m_appended = std::max<std::uint64_t>(m_appended, offset + size);
}

bool Win32Output::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min(size - done, kMostAtOnce));
    DWORD got = 0;
    OVERLAPPED at = At(offset + done);
    if (!ReadFile(m_handle, data + done, want, &got, &at) || got == 0) return false;
    done += got;
  }
  return true;
}

// The input's modification time, and the attributes of a plain file (the
// temporary one was hidden).
void Win32Output::SetMetadata() {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(m_handle, FileBasicInfo, &basic, sizeof basic)) return;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (m_rules.source && m_rules.source->regular && m_rules.source->facts && m_rules.source->facts->identified) {
    const FILETIME& written = m_rules.source->facts->info.ftLastWriteTime;
    basic.LastWriteTime.LowPart = written.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(written.dwHighDateTime);
  }
  // A failure leaves the time new, and the file hidden until it is renamed.
  SetFileInformationByHandle(m_handle, FileBasicInfo, &basic, sizeof basic);
}

// The file, closed, takes the target's place: over a file that was there
// through ReplaceFileW, which keeps the replaced file's security, attributes
// and creation time; a new one by MoveFileExW, which fails on a file that
// has appeared since Open unless replacing is allowed.
bool Win32Output::MoveIntoPlace(std::string& error) {
  DWORD err = 0;
  bool placed = false;
  if (m_existed && m_rules.replaceExisting) {
    placed = ReplaceFileW(m_target.c_str(), m_temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr);
    err = GetLastError();
  }
  if (!placed) {
    const DWORD replace = m_rules.replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0;
    placed = MoveFileExW(m_temporary.c_str(), m_target.c_str(), MOVEFILE_WRITE_THROUGH | replace);
    err = GetLastError();
  }
  if (!placed) {
    const bool exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    return Refuse(exists ? vorlane::Error::kOutputExists : vorlane::Error::kCannotWrite,
                  exists ? "already exists" : "cannot write: " + Reason(err), error);
  }
  m_temporary.clear();
  m_guard.reset();
  return true;
}

bool Win32Output::Commit(std::string& error) {
  if (m_kind == Kind::kNone) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(m_lastError), error);
  if (m_kind == Kind::kDirect) {
    if (m_ownsHandle) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    if (m_failed) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(m_lastError), error);
    Discard();
    return true;
  }
  SetMetadata();
  // The data on disk before the name points to it, so that a power cut leaves
  // the old file or the whole new one.
  if (!m_failed && !FlushFileBuffers(m_handle)) Fail(GetLastError());
  if (m_failed) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(m_lastError), error);
  CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
  if (!MoveIntoPlace(error)) return false;
  Discard();
  return true;
}

void Win32Output::Discard() {
  if (m_handle != INVALID_HANDLE_VALUE && (m_kind == Kind::kReplace || m_ownsHandle)) CloseHandle(m_handle);
  if (!m_temporary.empty()) DeleteFileW(m_temporary.c_str());
  m_guard.reset();
  m_kind = Kind::kNone;
  m_handle = INVALID_HANDLE_VALUE;
  m_ownsHandle = false;
  m_target.clear();
  m_temporary.clear();
  m_existed = false;
  m_appended = 0;
  m_failed = false;
  m_lastError = 0;
}

}  // namespace iif
