// Reading a stream no further than the file it holds: the part of reading an
// input that is the same on every system.
#include <algorithm>
#include <string>

#include "files/input_file.h"

namespace iif {

bool ReadBounded(const ReadSome& readSome, const InputBound& bound, InputBytes::Buffer& bytes, std::string& error) {
  constexpr std::size_t kFirstRoom = std::size_t{1} << 16;
  const auto tooLong = [&](std::uint64_t length) {
    bytes.clear();
    error = "cannot read: the file in it is " + std::to_string(length) + " bytes long, more than the " +
            std::to_string(bound.most) + " read from a stream; read it from a file instead";
    return false;
  };
  bytes.clear();
  std::uint64_t length = 0;  // the file's, once known
  std::size_t used = 0;
  for (;;) {
    if (length != 0 && used >= length) break;
    if (used > bound.most) return tooLong(used);
    // Up to the file's end where it is known, else up to twice what came so far.
    const std::uint64_t wanted = length != 0 ? length : std::max<std::uint64_t>(kFirstRoom, 2 * used);
    if (bytes.size() < wanted) bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bound.most + 1)));
    const std::size_t end = length != 0 ? std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(length)) : bytes.size();
    const std::ptrdiff_t got = readSome({bytes.data() + used, end - used}, error);
    if (got < 0) {
      bytes.clear();
      error = "cannot read: " + error;
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (length == 0 && bound.length) {
      length = bound.length({bytes.data(), used});
      if (length > bound.most) return tooLong(length);
    }
  }
  bytes.resize(length != 0 ? std::min<std::size_t>(used, static_cast<std::size_t>(length)) : used);
  return true;
}

}  // namespace iif
