// A message as a terminal or a dialog's status line is to show it: a file
// name may hold control characters (an escape sequence that clears the
// screen, a newline that fakes a second message), which are written out
// instead of sent.
#pragma once

#include <string>
#include <string_view>

namespace iif {

// `text` with every control character (U+0000 to U+001F, U+007F to U+009F)
// and every byte that is not part of UTF-8 written as \xHH (a character of
// U+0080 to U+009F as \u0080 ...), and backslashes as they are.
std::string Printable(std::string_view text);

}  // namespace iif
