// Reading an input whole, from a path or standard input, with the facts the output needs of it.
#include "files/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace iif {
namespace {

std::string Reason(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

// Reads `fd` to its end, whatever its size said, so that files that grow or
// report no size (pipes, devices) still read whole.
bool ReadToEnd(int fd, InputFile& input, std::string& error) {
  auto& bytes = input.bytes;
  std::size_t used = 0;
  std::size_t room = input.regular ? static_cast<std::size_t>(input.facts.st_size) + 1 : std::size_t{1} << 16;
  bytes.clear();
  for (;;) {
    if (bytes.size() < used + 1) bytes.resize(std::max(room, 2 * used));
    const ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      bytes.clear();
      error = "cannot read: " + Reason(err);
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return true;
}

bool Describe(int fd, InputFile& input, std::string& error) {
  if (fstat(fd, &input.facts) != 0) {
    error = "cannot read: " + Reason(errno);
    return false;
  }
  if (S_ISDIR(input.facts.st_mode)) {
    error = "cannot read: it is a folder";
    return false;
  }
  input.regular = S_ISREG(input.facts.st_mode);
  return true;
}

}  // namespace

bool ReadInputFile(const std::string& path, InputFile& input, std::string& error) {
  input = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open: " + Reason(errno);
    return false;
  }
  const bool ok = Describe(fd, input, error) && ReadToEnd(fd, input, error);
  close(fd);
  return ok;
}

bool ReadStandardInput(InputFile& input, std::string& error, FileError& kind) {
  input = {};
  kind = FileError::kOther;
  if (isatty(STDIN_FILENO)) {
    kind = FileError::kTerminal;
    error = "refusing to read binary data from a terminal";
    return false;
  }
  if (!Describe(STDIN_FILENO, input, error) || !ReadToEnd(STDIN_FILENO, input, error)) return false;
  // What arrives through a redirection has no metadata an output should take.
  input.regular = false;
  kind = FileError::kNone;
  return true;
}

}  // namespace iif
