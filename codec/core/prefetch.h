// Hints to bring memory into the cache before it is read.
#pragma once

namespace iif {

inline void PrefetchForRead(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 0);
#else
  (void)p;
#endif
}

// The same for memory read once, soon, and not again by this thread: kept
// out of the cache levels farther out as far as the processor allows.
inline void PrefetchOnce(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 0, 0);
#else
  (void)p;
#endif
}

}  // namespace iif
