// Reading an input whole, from a path or standard input, with the facts the output needs of it.
#include "files/input_file.h"
#include "files/posix/file_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace iif {
namespace {

std::string Reason(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

// Reads `fd` to its end, whatever its size said, so that files that grow or
// report no size (pipes, devices) still read whole.
bool ReadToEnd(int fd, InputFile& input, std::string& error) {
  auto& bytes = input.bytes.ReadBuffer();
  std::size_t used = 0;
  std::size_t room = input.regular ? static_cast<std::size_t>(input.facts->st_size) + 1 : std::size_t{1} << 16;
  bytes.clear();
  for (;;) {
    if (bytes.size() < used + 1) bytes.resize(std::max(room, 2 * used));
    const ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      bytes.clear();
      error = "cannot read: " + Reason(err);
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return true;
}

bool Describe(int fd, InputFile& input, std::string& error) {
  const auto facts = std::make_shared<FileFacts>();
  if (fstat(fd, facts.get()) != 0) {
    error = "cannot read: " + Reason(errno);
    return false;
  }
  input.facts = facts;
  if (S_ISDIR(input.facts->st_mode)) {
    error = "cannot read: it is a folder";
    return false;
  }
  input.regular = S_ISREG(input.facts->st_mode);
  return true;
}

// Mappings the SIGBUS handler knows, one slot each, so that several
// conversions may run at once. Where none is free a file is read instead.
struct MappingSlot {
  std::atomic<std::uintptr_t> begin{0};  // 0: free
  std::atomic<std::uintptr_t> end{0};    // the end of its last page
  std::atomic<bool> changed{false};
};
constexpr int kSlots = 64;
MappingSlot g_slots[kSlots];
std::mutex g_slotsMutex;  // taking and giving back slots, never in the handler
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previousBusHandler {};

// A fault in a mapped input means that its file was cut short under it: the
// pages from there to the end of the mapping are replaced by zeros and the
// mapping marked as changed, and the program goes on. Any other SIGBUS goes
// where it went before.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappingSlot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= end) continue;
    const std::uintptr_t page = address & ~(g_pageSize - 1);
    if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
        MAP_FAILED) {
      slot.changed.store(true, std::memory_order_release);
      return;
    }
  }
  if (g_previousBusHandler.sa_flags & SA_SIGINFO) {
    g_previousBusHandler.sa_sigaction(signal, info, context);
  } else if (g_previousBusHandler.sa_handler != SIG_DFL && g_previousBusHandler.sa_handler != SIG_IGN) {
    g_previousBusHandler.sa_handler(signal);
  } else {
    // The fault comes again on return, and does what it would have done.
    ::signal(SIGBUS, SIG_DFL);
  }
}

bool InstallBusHandler() {
  static const bool installed = [] {
    g_pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &g_previousBusHandler) == 0;
  }();
  return installed;
}

// The file's `size` bytes mapped into `bytes`; false where they cannot be.
bool Map(InputBytes& bytes, int fd, std::size_t size) {
  bytes = {};
  if (size == 0 || !InstallBusHandler()) return false;
  int slot = -1;
  {
    const std::lock_guard lock(g_slotsMutex);
    for (int i = 0; i < kSlots && slot < 0; ++i)
      if (g_slots[i].begin.load() == 0) slot = i;
    if (slot < 0) return false;
    g_slots[slot].begin.store(1);  // taken
  }
  // All the pages at once: one call instead of a fault for each.
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) {
    g_slots[slot].begin.store(0);
    return false;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(at);
  g_slots[slot].changed.store(false);
  g_slots[slot].end.store((begin + size + g_pageSize - 1) & ~(g_pageSize - 1));
  g_slots[slot].begin.store(begin, std::memory_order_release);
  bytes.Adopt(static_cast<const std::uint8_t*>(at), size, slot);
  return true;
}

}  // namespace

bool InputBytes::Changed() const {
  return m_slot >= 0 && g_slots[m_slot].changed.load(std::memory_order_acquire);
}

void InputBytes::Release() {
  m_read = {};
  if (!m_mapped) return;
  munmap(const_cast<std::uint8_t*>(m_mapped), m_mappedSize);
  const std::lock_guard lock(g_slotsMutex);
  g_slots[m_slot].end.store(0);
  g_slots[m_slot].begin.store(0, std::memory_order_release);
  m_mapped = nullptr;
  m_mappedSize = 0;
  m_slot = -1;
}

bool ReadInputFile(const std::string& path, InputFile& input, std::string& error) {
  input = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open: " + Reason(errno);
    return false;
  }
  if (!Describe(fd, input, error)) {
    close(fd);
    return false;
  }
  // A regular file is mapped, unless it has grown since its size was taken
  // (or says 0, as some do that are not empty): those are read to their end.
  bool ok = input.regular && Map(input.bytes, fd, static_cast<std::size_t>(input.facts->st_size));
  if (ok) {
    std::uint8_t more;
    ssize_t got;
    while ((got = pread(fd, &more, 1, input.facts->st_size)) < 0 && errno == EINTR) {
    }
    if (got != 0) {
      ok = false;
      if (lseek(fd, 0, SEEK_SET) != 0) {
        error = "cannot read: " + Reason(errno);
        close(fd);
        return false;
      }
    }
  }
  if (!ok) ok = ReadToEnd(fd, input, error);
  close(fd);
  return ok;
}

bool ReadStandardInput(InputFile& input, std::string& error) {
  input = {};
  if (isatty(STDIN_FILENO)) {
    error = "refusing to read binary data from a terminal";
    return false;
  }
  if (!Describe(STDIN_FILENO, input, error) || !ReadToEnd(STDIN_FILENO, input, error)) return false;
  // What arrives through a redirection has no metadata an output should take.
  input.regular = false;
  return true;
}

}  // namespace iif
