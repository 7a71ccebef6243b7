// Text at the Windows boundary: UTF-16 for the system, UTF-8 in our
// interfaces, paths past MAX_PATH in their \\?\ form, and the system's words
// for an error.
#pragma once

#include <windows.h>

#include <string>

namespace iif::win32 {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide, std::size_t length);
std::string Utf8(const std::wstring& wide);

// The path handed to the system's file functions: `path` in UTF-16, or,
// where its full path is too long for them (MAX_PATH less room for a file
// name), that full path in the \\?\ form, which has no such limit. A path in
// the device namespace (\\.\...) or already in that form is left as it is.
std::wstring SystemPath(const std::string& path);

// The system's words for `error` (FormatMessageW) in UTF-8, without the
// final full stop, as strerror gives them.
std::string SystemMessage(DWORD error);

}  // namespace iif::win32
