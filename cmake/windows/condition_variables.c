/* Condition variables for every Windows program and DLL of the project.
 *
 * GCC's std::condition_variable for mingw-w64 (the posix thread model) is
 * winpthreads' pthread_cond_t, which can lose a broadcast: a thread pool that
 * starts its workers with notify_all and waits for them with a second
 * condition variable stops for good after some ten thousand runs (seen under
 * Wine; the same program on the system's own SRW locks and condition
 * variables runs on). The links of the Windows build take these functions in
 * its place (-Wl,--wrap=pthread_cond_..., cmake/VorlaneWindows.cmake): a
 * sequence number in the pthread_cond_t itself, waited on with WaitOnAddress,
 * which returns at once if the number has moved since it was read under the
 * mutex, so that no wake-up between the unlock and the wait is lost. Waits
 * may end without cause, as POSIX allows; std::condition_variable's callers
 * check their condition.
 *
 * libstdc++ 12's std::atomic<T>::wait, which the codec's encoder and decoder
 * use, has a race of its own on systems without futexes: it compares the
 * value before it takes its mutex, and notify_all takes none, so a change
 * and its notification can fall between the comparison and the wait. Each
 * thread therefore remembers, for the last condition variables it waited on,
 * the sequence number it saw when its last wait ended; finding it moved
 * since, a wait returns at once (the caller compares again). A thread's
 * first wait on one, which has nothing to go by, is held to a few
 * milliseconds. */
#include <windows.h>

#include <errno.h>
#include <pthread.h>
#include <time.h>

static volatile LONG* Sequence(pthread_cond_t* cond) { return (volatile LONG*)cond; }

int __wrap_pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attributes) {
  (void)attributes;
  *cond = 0;
  return 0;
}

int __wrap_pthread_cond_destroy(pthread_cond_t* cond) {
  (void)cond;
  return 0;
}

int __wrap_pthread_cond_signal(pthread_cond_t* cond) {
  InterlockedIncrement(Sequence(cond));
  WakeByAddressSingle((PVOID)Sequence(cond));
  return 0;
}

int __wrap_pthread_cond_broadcast(pthread_cond_t* cond) {
  InterlockedIncrement(Sequence(cond));
  WakeByAddressAll((PVOID)Sequence(cond));
  return 0;
}

/* The sequence numbers this thread saw at the end of its last waits. */
enum { kRemembered = 32 };
static _Thread_local struct {
  pthread_cond_t* cond;
  LONG seen;
} t_last[kRemembered];
static _Thread_local unsigned t_next;

/* A thread's first wait on a condition variable lasts at most this long. */
static const DWORD kFirstWait = 5;

static int Wait(pthread_cond_t* cond, pthread_mutex_t* mutex, DWORD milliseconds) {
  LONG seen = *Sequence(cond);
  unsigned slot = kRemembered;
  int capped = 0;
  for (unsigned i = 0; i < kRemembered; ++i)
    if (t_last[i].cond == cond) slot = i;
  if (slot == kRemembered) {
    slot = t_next++ % kRemembered;
    t_last[slot].cond = cond;
    if (milliseconds > kFirstWait) {
      milliseconds = kFirstWait;
      capped = 1;
    }
  } else if (t_last[slot].seen != seen) {
    t_last[slot].seen = seen;  /* a wake-up since this thread last waited here */
    return 0;
  }
  pthread_mutex_unlock(mutex);
  const BOOL woken = WaitOnAddress(Sequence(cond), &seen, sizeof seen, milliseconds);
  const DWORD error = woken ? 0 : GetLastError();
  pthread_mutex_lock(mutex);
  t_last[slot].seen = *Sequence(cond);
  return !woken && error == ERROR_TIMEOUT && !capped ? ETIMEDOUT : 0;
}

int __wrap_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) { return Wait(cond, mutex, INFINITE); }

/* `until` is a time of the system clock (CLOCK_REALTIME), as libstdc++ gives it. */
int __wrap_pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  /* 100 ns steps since 1601 to the Unix epoch's. */
  const long long nowSteps = (long long)(((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) - 116444736000000000LL;
  const long long untilSteps = (long long)until->tv_sec * 10000000LL + until->tv_nsec / 100;
  if (untilSteps <= nowSteps) return ETIMEDOUT;
  const long long milliseconds = (untilSteps - nowSteps + 9999) / 10000;
  return Wait(cond, mutex, milliseconds >= INFINITE ? INFINITE - 1 : (DWORD)milliseconds);
}
