/*
 * Reads a file whole into memory, and writes one so that the target changes only by a final
 * rename. A replacement runs Open, any number of Write and WriteAt calls, then Commit; ReplaceFile
 * does the three for a single span. The causes of stdio failures are taken from errno, which is
 * cleared beforehand so that an old value is not mistaken for the cause. The first failure is kept
 * and turns later writes into nothing, so a caller can leave the checking to Open and Commit.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace iif {
namespace {

std::string Reason(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// A name beside `path` that no other file has yet, opened for writing.
std::FILE* CreateTemporaryBeside(const std::filesystem::path& path, std::filesystem::path& temporary,
                                 int& err) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::string name = ".";
    name += path.filename().string();
    name += suffix;
    temporary = path.parent_path() / name;
    errno = 0;
    // "x": fail rather than reuse a name that exists.
    if (std::FILE* f = std::fopen(temporary.c_str(), "wbx")) return f;
    // Only a name already taken is worth another try; another error, such as a folder without
    // write permission, would meet the next name as well.
    if (errno != EEXIST) break;
  }
  err = errno;
  return nullptr;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot read: it is a folder";
    return false;
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open: " + Reason(errno);
    return false;
  }
  bytes.clear();
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  // Read to the end whatever the size said, so files that grow or report no
  // size still read whole.
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    // A short count means either the end of the file or an error; ferror below tells them apart.
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get())) {
    error = "cannot read: " + Reason(errno);
    return false;
  }
  return true;
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
  if (!m_file) return;
  std::fclose(m_file);
  m_file = nullptr;
  std::error_code ec;
  std::filesystem::remove(m_temporary, ec);
}

bool FileReplacement::Open(const std::string& path, std::string& error) {
  Discard();
  m_target = path;
  m_failed = false;
  m_errno = 0;
  std::error_code ec;
  if (std::filesystem::is_directory(m_target, ec)) {
    error = "cannot write: it is a folder";
    return false;
  }
  int err = 0;
  m_file = CreateTemporaryBeside(m_target, m_temporary, err);
  if (!m_file) {
    error = "cannot write: " + Reason(err);
    return false;
  }
  return true;
}

void FileReplacement::Fail() {
  // Later failures often follow from the first, so the first errno is the one kept for Commit to
  // report.
  if (!m_failed) m_errno = errno;
  m_failed = true;
}

void FileReplacement::Write(std::span<const std::uint8_t> bytes) {
  if (m_failed || !m_file || bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) Fail();
}

void FileReplacement::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (m_failed || !m_file) return;
  errno = 0;
  if (std::fflush(m_file) != 0 || std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) {
    Fail();
    return;
  }
  Write(bytes);
  errno = 0;
  // Back to the end, so that the next Write appends instead of running on from the bytes just
  // replaced.
  if (!m_failed && std::fseek(m_file, 0, SEEK_END) != 0) Fail();
}

bool FileReplacement::Commit(std::string& error) {
  if (!m_file) {
    error = "cannot write: " + Reason(0);
    return false;
  }
  errno = 0;
  if (!m_failed && std::fflush(m_file) != 0) Fail();
  errno = 0;
  // Closed even after a failed write, and before the rename. fclose may still report a write
  // error, so its result helps decide whether the target is replaced. With m_file null, the
  // destructor has nothing left to remove.
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!closed && !m_failed) Fail();
  std::error_code ec;
  if (!m_failed) {
    // The temporary file was made in the target's own folder, so the rename stays within one
    // directory and copies no bytes.
    std::filesystem::rename(m_temporary, m_target, ec);
    if (ec) {
      m_failed = true;
      m_errno = ec.value();
    }
  }
  if (m_failed) {
    std::filesystem::remove(m_temporary, ec);
    error = "cannot write: " + Reason(m_errno);
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  FileReplacement file;
  if (!file.Open(path, error)) return false;
  file.Write(bytes);
  return file.Commit(error);
}

}  // namespace iif
