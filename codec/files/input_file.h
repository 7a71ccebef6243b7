// Reading a conversion's input whole, from a path or from standard input,
// and keeping what the output must know of it: which file it is, so that it is
// never written over, and the permissions, owner and times an output copies.
// Paths are UTF-8; the system's layer (files/posix/, files/win32/) reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace iif {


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

// The bytes of an input: a regular file's pages mapped into memory as they
// are in the page cache (no copy), anything else read into a buffer. Should a
// mapped file shrink while it is in use, the bytes it lost read as 0 rather
// than stopping the process (SIGBUS), and Changed() tells of it: whatever was
// made of them must then be thrown away. (Windows lets no one cut a mapped
// file short.)
class InputBytes {
 public:
  using Buffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

  InputBytes() = default;
  ~InputBytes() { Release(); }
  InputBytes(InputBytes&& other) noexcept { *this = std::move(other); }
  InputBytes& operator=(InputBytes&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_read = std::move(other.m_read);
    m_mapped = std::exchange(other.m_mapped, nullptr);
    m_mappedSize = std::exchange(other.m_mappedSize, 0);
    m_slot = std::exchange(other.m_slot, -1);
    return *this;
  }
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  const std::uint8_t* data() const { return m_mapped ? m_mapped : m_read.data(); }
  std::size_t size() const { return m_mapped ? m_mappedSize : m_read.size(); }
  bool empty() const { return size() == 0; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  operator std::span<const std::uint8_t>() const { return {data(), size()}; }

  // Whether the mapped file lost bytes while it was mapped.
  bool Changed() const;

  // For the system's layer that reads the file: a buffer to read into, or
  // `size` bytes it mapped at `at`, which it unmaps in Release; `slot` is its
  // own note of the mapping.
  Buffer& ReadBuffer() { Release(); return m_read; }
  void Adopt(const std::uint8_t* at, std::size_t size, int slot) {
    Release();
    m_mapped = at;
    m_mappedSize = size;
    m_slot = slot;
  }

 private:
  void Release();  // by the system's layer

  Buffer m_read;
  const std::uint8_t* m_mapped = nullptr;
  std::size_t m_mappedSize = 0;
  int m_slot = -1;  // where the system's layer finds the mapping (POSIX: the SIGBUS handler's slot)
};

// What the output must know of its input, in the system's own terms: which
// file it is, and the permissions, owner and times an output copies
// (files/posix/file_facts.h, files/win32/file_facts.h).
struct FileFacts;

struct InputFile {
  InputBytes bytes;
  std::shared_ptr<const FileFacts> facts;  // the file as it was read; null before any read
  bool regular = false;  // a regular file, whose metadata an output copies
};

// Reads all of `path`; a regular file is mapped, not read. On failure returns false and sets `error` to the reason.
bool ReadInputFile(const std::string& path, InputFile& input, std::string& error);

// Reads all of standard input; a terminal is refused, since an image is never
// typed.
bool ReadStandardInput(InputFile& input, std::string& error);

}  // namespace iif
