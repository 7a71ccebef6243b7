// Removing named temporary files when SIGINT, SIGTERM or SIGHUP stops the process.
#include "files/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace iif {
namespace {

// The signals that end a conversion from outside: Ctrl-C, kill, a closed terminal.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// A fixed table, so that the handler reads nothing but these bytes and calls
// nothing but unlink.
constexpr int kSlots = 64;
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
struct sigaction g_before[kSignalCount];

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free flags");

void RemoveArmed() {
  for (Slot& slot : g_slots)
    if (slot.state.load(std::memory_order_acquire) == kArmed) unlink(slot.path);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  RemoveArmed();
  int i = 0;
  while (i < kSignalCount && kSignals[i] != signal) ++i;
  if (i == kSignalCount) return;
  const struct sigaction& before = g_before[i];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler == SIG_DFL) {
    // Delivered with the default action once this handler returns and
    // unblocks it, so the process ends as the signal intended.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(signal, &defaults, nullptr);
    raise(signal);
  } else if (before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  }
  errno = savedErrno;
}

std::mutex g_mutex;  // over the handlers' installation and the count below
int g_guards = 0;     // RemoveOnInterrupt objects alive

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnSignal;
}

// Puts the handler in place of whatever is there, unless that is the handler
// already or the signal is ignored. Done for every file, so that a handler
// the program set up since the last one is kept as the one to call after.
// The handler keeps the restart rule of the one it stands in for: a program
// whose handler lets a signal interrupt a blocking call (as Python's does) is
// interrupted still.
void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0 || IsOurs(current)) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    g_before[i] = current;
    struct sigaction ours {};
    ours.sa_sigaction = OnSignal;
    ours.sa_flags = SA_SIGINFO | (current.sa_flags & SA_RESTART);
    sigfillset(&ours.sa_mask);
    sigaction(kSignals[i], &ours, nullptr);
  }
}

// Once no file is guarded, the program's own handlers come back, where ours
// is still the one in place.
void RestoreHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) == 0 && IsOurs(current))
      sigaction(kSignals[i], &g_before[i], nullptr);
  }
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) {
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ++g_guards;
    InstallHandlers();
  }
  // Absolute, so that a change of the working folder cannot misdirect it.
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec || absolute.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(g_slots[i].path, absolute.c_str(), absolute.size() + 1);
    g_slots[i].state.store(kArmed, std::memory_order_release);
    m_slot = i;
    return;
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  if (m_slot >= 0) g_slots[m_slot].state.store(kFree, std::memory_order_release);
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_guards == 0) RestoreHandlers();
}

}  // namespace iif
