// A hint to bring memory into the cache before it is read.
#pragma once

namespace iif {

inline void PrefetchForRead(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 0);
#else
  (void)p;
#endif
}

}  // namespace iif
