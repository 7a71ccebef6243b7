// Control characters of messages written out.
#include "files/printable.h"

#include <cstdio>

namespace iif {

// Walks the text once, copying printable ASCII and multi-byte sequences whose bytes fit together,
// and escaping the rest. Each pass consumes at least one byte.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](const char* format, unsigned value) {
    char written[8];
    std::snprintf(written, sizeof written, format, value);
    out += written;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape("\\x%02x", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length a lead byte promises, and whether the bytes keep it.
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // A length of 0 marks a byte that cannot lead; the size test keeps the loop below inside the
    // text.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      escape("\\x%02x", c);
      // Only this byte is consumed, so the next is judged afresh: E2 41 gives "\xe2A".
      ++i;
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      escape("\\u%04x", static_cast<unsigned char>(text[i + 1]));  // U+0080 to U+009F
      i += 2;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace iif
