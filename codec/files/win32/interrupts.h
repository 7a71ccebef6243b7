// What the Windows output shares with its interrupt cleanup: a lock that
// holds the console's Ctrl-C handler back while a temporary file is made and
// guarded, so that no moment leaves it unguarded.
#pragma once

#include <mutex>

namespace iif::win32 {

std::recursive_mutex& InterruptLock();

}  // namespace iif::win32
