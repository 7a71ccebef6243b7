// Threads kept for a series of parallel runs, so that a run does not pay for
// starting them. Standard library threads only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace iif {

// The encoder and the decoder hand an image's blocks to the threads in chunks
// of this many consecutive blocks in file order.
inline constexpr std::int64_t kChunkBlocks = 256;
// A thread waiting for another's chunk gives way this many times before it
// sleeps, so that it need not be woken when the chunk comes soon.
inline constexpr int kTurnsBeforeSleep = 200;

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts threads until the pool has `workers`, or as many as the system
  // lets it start (a process may be refused threads: a limit on processes, no
  // memory for a stack), and returns how many it has, up to `workers`; 0 when
  // it has none and can start none. The encoder and the decoder run on the
  // count returned, or on the calling thread alone below 2: their bytes and
  // pixels are the same for every count.
  int Start(int workers);

  // Runs task(i) for i = 0 .. workers - 1, each on a thread of the pool,
  // while the calling thread runs `alongside` if one is given; `workers` is
  // at most what Start returned. Returns once all of them have finished; an
  // exception thrown by any of them is thrown again here.
  void Run(int workers, const std::function<void(int)>& task, const std::function<void()>& alongside = {});

  // The number of threads that all cores give, at least 1.
  static int CoreCount();

 private:
  void Serve(int index);

  std::mutex m_mutex;
  std::condition_variable m_start;
  std::condition_variable m_done;
  std::vector<std::thread> m_threads;
  const std::function<void(int)>* m_task = nullptr;
  int m_active = 0;           // threads taking part in the current run
  int m_busy = 0;             // of those, the ones not yet finished
  std::uint64_t m_run = 0;    // number of the current run
  bool m_stopping = false;
  std::exception_ptr m_failure;  // the first exception of the current run
};

}  // namespace iif
