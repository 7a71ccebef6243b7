// Reading a conversion's input whole, from a path or from standard input,
// and keeping what the output must know of it: which file it is, so that it is
// never written over, and the permissions, owner and times an output copies.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace iif {

// Why a file operation was refused, where the caller may offer a way out.
enum class FileError {
  kNone,
  kExists,    // the output is an existing file and replacing was not allowed
  kSameFile,  // the output is the input, under its own name or another
  kTerminal,  // binary data would be read from or written to a terminal
  kOther,     // anything else; the message says what
};

// An allocator whose new elements are left as they are: the bytes of a file
// are read into them, so zeroing them first would be a pass for nothing.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct InputFile {
  std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>> bytes;
  struct stat facts {};  // the file as it was read; st_ino 0 before any read
  bool regular = false;  // a regular file, whose metadata an output copies
};

// Reads all of `path`. On failure returns false and sets `error` to the reason.
bool ReadInputFile(const std::string& path, InputFile& input, std::string& error);

// Reads all of standard input; a terminal is refused (kTerminal), since an
// image is never typed.
bool ReadStandardInput(InputFile& input, std::string& error, FileError& kind);

}  // namespace iif
