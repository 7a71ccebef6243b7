// What InputFile keeps of its file on POSIX systems: the file's stat, for
// its identity (device and inode), permissions, owner and times.
#pragma once

#include <sys/stat.h>

namespace iif {

struct FileFacts : stat {};

}  // namespace iif
