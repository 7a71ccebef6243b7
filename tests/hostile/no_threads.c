/* Loaded ahead of a program (LD_PRELOAD), makes every thread it asks for fail
 * to start, as a limit on the user's processes makes them fail: the hostile
 * table's "no-threads" rows, without root or another user. */
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  (void)thread;
  (void)attributes;
  (void)start;
  (void)argument;
  return EAGAIN;
}
