// What Emscripten's C library lacks for the files layer, which the module
// links for its in-memory conversions and never uses to write a file.
#pragma once

#ifdef __cplusplus
#include <cerrno>
#else
#include <errno.h>
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
// No such call here: the files layer then links the file in place, as on a
// file system without the flag.
static inline int renameat2(int, const char*, int, const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}
#endif
