// Writing a conversion's output so that no file of the user's is harmed.
//
// What is at the output path decides how it is written:
//   - nothing, or a regular file: the bytes go to a new temporary file in the
//     same folder, which takes the place of the path only once it is complete
//     and on disk. On Linux the temporary file has no name (O_TMPFILE) until
//     that moment, so nothing can be left behind; to replace a file it is
//     linked under a hidden name and renamed over it at once, and only a
//     SIGKILL between the two can leave it there. Where the file system has
//     no unnamed files it has the hidden name from the start. A hidden name
//     is removed on failure and on SIGINT, SIGTERM and SIGHUP.
//   - a symbolic link: the file it finally points to is treated so; the link
//     stays a link, and a dangling one creates its target.
//   - a device, FIFO or socket (such as /dev/null): the bytes are written
//     straight into it; it is never truncated, renamed or removed.
//   - a link to a descriptor of the process (/dev/stdout, /dev/fd/N,
//     /proc/self/fd/N): the bytes go into that descriptor as it stands, as
//     with standard output.
//   - a folder: refused.
// A target that is the input file itself (the same device and inode) is
// refused before anything is written, and so is a terminal.
//
// On Windows (files/win32/output_file.cpp) the same rules take the system's
// forms: the temporary file is hidden and named from the start, and removed
// on Ctrl-C, Ctrl-Break and the console's closing; it takes the path's place
// by ReplaceFileW, which keeps the replaced file's security and attributes,
// or, for a new file, MoveFileExW; a read-only file is refused; the same file
// is the same volume and file ID (hard links, another letter case, short
// names); a device (NUL, CON, \\.\...) or pipe is written into; the output
// takes the input's modification time, and its permissions are the folder's.
//
// A new file takes the input file's permission bits (a plain create's, 0666
// less the umask, where there is no input file) and modification time, and,
// when the process may give them, its owner and group; a file replacing
// another gets no permission the replaced file lacked either. Until complete
// the file is readable by its owner alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/input_file.h"
#include "formats/band_writers.h"
#include "vorlane/iif.hpp"

namespace iif {

struct OutputRules {
  // false: an existing regular file at the path is refused (kExists).
  bool replaceExisting = true;
  // The input, which must not be the output; a regular input also gives the
  // output its metadata. Null when there is nothing to compare or copy.
  const InputFile* source = nullptr;
  // false: a named temporary file even where an unnamed one could be made.
  bool unnamedTemporary = true;
};

// The system's half of an OutputFile (files/posix/output_file.cpp,
// files/win32/output_file.cpp): the path's kind, the file written, and how it
// takes its place. Its writes come whole from OutputFile's buffer.
class OutputSystem {
 public:
  virtual ~OutputSystem() = default;
  virtual bool Open(const std::string& path, const OutputRules& rules, std::string& error) = 0;
  virtual bool OpenStandardOutput(const OutputRules& rules, std::string& error) = 0;
  virtual bool IsOpen() const = 0;
  virtual bool Seekable() const = 0;
  // A failure is kept and reported by Commit; later writes are then ignored.
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
  virtual void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
  virtual bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
  virtual bool Failed() const = 0;
  virtual bool Commit(std::string& error) = 0;
  virtual vorlane::Error Error() const = 0;
};
std::unique_ptr<OutputSystem> NewOutputSystem();

class OutputFile : public PictureOutput {
 public:
  OutputFile();
  ~OutputFile() override;  // discards the output unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Decides how `path` (UTF-8) is written and prepares it; nothing is visible
  // at the path before Commit. On failure returns false, sets `error` and
  // Error().
  bool Open(const std::string& path, const OutputRules& rules, std::string& error);
  // The same for the process's standard output.
  bool OpenStandardOutput(const OutputRules& rules, std::string& error);

  // Whether bytes already written can be written over (WriteAt): true for a
  // file made through a temporary one, false for a device or pipe.
  bool Seekable() const override { return m_system->Seekable(); }

  // Appends bytes, or (Seekable only) writes over bytes already written. A
  // failure is kept and reported by Commit; later writes are then ignored.
  void Write(std::span<const std::uint8_t> bytes) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::uint64_t Size() const override { return m_size; }
  // Whether a write has failed (Commit then reports why).
  bool Failed() const override { return m_system->Failed(); }
  // (Seekable only) Reads bytes already written back from the file, as
  // another reader would find them. False where they cannot all be read.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;

  // Completes the output: for a file, its metadata is set, its data synced to
  // disk, it takes the place of the path and the folder is synced. On failure
  // returns false, sets `error` and Error(); the path is then as it was.
  bool Commit(std::string& error);

  vorlane::Error Error() const { return m_system->Error(); }

 private:
  void Flush();

  std::unique_ptr<OutputSystem> m_system;
  std::vector<std::uint8_t> m_buffer;
  std::uint64_t m_size = 0;
};

}  // namespace iif
