// UTF-8, the program's own strings, to and from UTF-16, the system's: used
// only where a string crosses into or out of a Win32 call.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::wstring Widen(std::string_view utf8);
// A lone surrogate, which no UTF-8 can hold, becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace win
