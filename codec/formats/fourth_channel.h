// What the fourth byte of a 32-bit bitmap's pixels holds, which IIF does not
// keep: only when it carries something is anything lost.
#pragma once

namespace iif {

enum class FourthChannel {
  kNone,         // 24 bits per pixel: there is no fourth byte
  kEmpty,        // no alpha mask in the header, and every fourth byte is 0
  kNonZero,      // no alpha mask, and some fourth byte is not 0
  kOpaque,       // an alpha mask, and every pixel is fully opaque
  kTransparent,  // an alpha mask, and some pixel is not fully opaque
};

}  // namespace iif
