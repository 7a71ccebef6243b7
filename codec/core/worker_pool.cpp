// The threads kept for parallel runs, and how many cores there are.
#include "core/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace iif {

WorkerPool::~WorkerPool() {
  {
    // Set under the mutex so that a thread between testing its condition and going to sleep cannot
    // miss the notification; the lock is released before the joins because Serve needs it to wake
    // and return.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_start.notify_all();
  for (std::thread& t : m_threads) t.join();
}

int WorkerPool::CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  // The library returns 0 when it cannot tell.
  return cores == 0 ? 1 : static_cast<int>(cores);
}

void WorkerPool::Serve(int index) {
  // A thread that first gets the lock after Run has raised m_run to 1 still joins that run; one
  // added between later runs wakes at once, finds m_active 0 and waits again.
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_start.wait(lock, [&] { return m_stopping || m_run != seen; });
    if (m_stopping) return;
    seen = m_run;
    if (index >= m_active) continue;
    const std::function<void(int)>& task = *m_task;
    lock.unlock();
    std::exception_ptr failure;
    try {
      task(index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !m_failure) m_failure = failure;
    if (--m_busy == 0) m_done.notify_all();
  }
}

int WorkerPool::Start(int workers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  while (static_cast<int>(m_threads.size()) < workers) {
    const int index = static_cast<int>(m_threads.size());
    try {
      m_threads.emplace_back([this, index] { Serve(index); });
    } catch (const std::system_error&) {
      break;  // refused a thread: the run takes the ones there are
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return std::min(workers, static_cast<int>(m_threads.size()));
}

void WorkerPool::Run(int workers, const std::function<void(int)>& task, const std::function<void()>& alongside) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_task = &task;
    m_active = workers;
    // Each worker takes one off, so with fewer threads than `workers` this would never reach 0 and
    // the wait below would not end.
    m_busy = workers;
    m_failure = nullptr;
    ++m_run;
  }
  m_start.notify_all();
  std::exception_ptr failure;
  if (alongside) {
    try {
      alongside();
    } catch (...) {
      // Held back until the workers finish, since they still use the caller's `task` through
      // m_task.
      failure = std::current_exception();
    }
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_done.wait(lock, [&] { return m_busy == 0; });
  m_task = nullptr;
  m_active = 0;
  // An exception from `alongside` takes precedence over a worker's, which is then dropped.
  if (!failure) failure = m_failure;
  m_failure = nullptr;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace iif
