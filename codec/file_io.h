// Whole-file reading and replace-on-success writing for the codec's file
// operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace iif {

// Reads the whole file. On failure returns false and sets `error` to the reason.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// A file written in pieces to a new temporary file beside its target, which
// is renamed over the target only when Commit succeeds. Otherwise the
// temporary file is removed, so a failure leaves neither a partial file nor
// the temporary one, and any file already at the target stays untouched. The
// file gets the permissions a plain create gives.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();  // removes the temporary file unless committed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file. On failure returns false and sets `error`.
  bool Open(const std::string& path, std::string& error);
  // Appends bytes, or writes over bytes already written. A failure is kept
  // and reported by Commit; later writes are then ignored.
  void Write(std::span<const std::uint8_t> bytes);
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  bool Failed() const { return m_failed; }
  // Completes the file and renames it over the target. On failure returns
  // false and sets `error`.
  bool Commit(std::string& error);

 private:
  void Fail();
  void Discard();

  std::filesystem::path m_target;
  std::filesystem::path m_temporary;
  std::FILE* m_file = nullptr;
  bool m_failed = false;
  int m_errno = 0;  // the cause of the first failure
};

// Writes `bytes` as the whole file at `path` through a FileReplacement. On
// failure returns false and sets `error`.
bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace iif
