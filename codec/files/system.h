// What the programs ask of the system besides a conversion's files: how paths
// are put together, whether a path is a folder, a file's size, what a folder
// holds, whether messages go to a terminal. Paths are UTF-8 (files/posix/,
// files/win32/ do the rest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iif {

// Whether `c` ends a folder's name in a path: '/' (and on Windows '\' and the
// drive's ':').
bool IsPathSeparator(char c);

// `name` in `folder`, with the system's separator unless the folder ends in one.
std::string JoinPath(const std::string& folder, const std::string& name);

// Whether `path` is a folder, through any links.
bool IsFolder(const std::string& path);
// The size of the file at `path`, through any links; 0 where it has none or
// cannot be asked.
std::uint64_t FileSize(const std::string& path);

struct FolderEntry {
  enum Kind {
    kFile,    // a regular file, or a link to one
    kFolder,  // a folder, never reached through a link
    kOther,   // anything else: a link to a folder, a device, a dangling link
  };
  std::string name;
  Kind kind = kOther;
};
// The entries of `folder` in no particular order, without "." and "..". On
// failure returns false and sets `error` to the reason.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error);

// Whether standard error is a terminal (on Windows: a console), where a
// progress line can be rewritten in place.
bool StandardErrorIsTerminal();

}  // namespace iif
