// Removing named temporary files when Ctrl-C, Ctrl-Break or the console's
// closing stops the process (SetConsoleCtrlHandler).
//
// Windows calls a console's handlers on a thread of their own, the last
// installed first, until one returns TRUE. While a file is guarded ours is
// the last: it removes the guarded files (a file still open is removed once
// the process lets go of it, which it does as it ends) and returns FALSE, so
// that the program's own handler or the system's, which ends the process, is
// called next. Once no file is guarded it is taken away again.
#include "files/interrupt_cleanup.h"

#include <windows.h>

#include <array>
#include <string>

#include "files/win32/interrupts.h"
#include "files/win32/text.h"

namespace iif {
namespace {

constexpr int kSlots = 64;
struct Slot {
  bool armed = false;
  std::wstring path;
};
std::array<Slot, kSlots> g_slots;  // under InterruptLock()
int g_guards = 0;                  // RemoveOnInterrupt objects alive
bool g_stopping = false;           // an interrupt came: files guarded from now on go at once

bool Ends(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
         event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!Ends(event)) return FALSE;
  const std::lock_guard lock(win32::InterruptLock());
  g_stopping = true;
  for (Slot& slot : g_slots)
    if (slot.armed) DeleteFileW(slot.path.c_str());
  return FALSE;
}

}  // namespace

namespace win32 {
std::recursive_mutex& InterruptLock() {
  static std::recursive_mutex lock;
  return lock;
}
}  // namespace win32

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) {
  const std::lock_guard lock(win32::InterruptLock());
  if (g_guards++ == 0) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Absolute, so that a change of the working folder cannot misdirect it.
  const std::wstring system = win32::SystemPath(path);
  const DWORD needed = GetFullPathNameW(system.c_str(), 0, nullptr, nullptr);
  std::wstring absolute(needed, L'\0');
  const DWORD length = needed ? GetFullPathNameW(system.c_str(), needed, absolute.data(), nullptr) : 0;
  if (length == 0 || length >= needed) return;
  absolute.resize(length);
  if (g_stopping) {
    DeleteFileW(absolute.c_str());
    return;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].armed) continue;
    g_slots[i].path = std::move(absolute);
    g_slots[i].armed = true;
    m_slot = i;
    return;
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  const std::lock_guard lock(win32::InterruptLock());
  if (m_slot >= 0) {
    g_slots[m_slot].armed = false;
    g_slots[m_slot].path.clear();
  }
  if (--g_guards == 0) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

}  // namespace iif
