// Named temporary files that must not outlive an interrupted conversion.
//
// While a RemoveOnInterrupt object lives, a SIGINT, SIGTERM or SIGHUP first
// removes its file and then takes its usual course: the handler that was in
// place before is called, or, where there was none, the signal is raised again
// with its default action, so the process still ends by that signal (exit
// status 130 for Ctrl-C). A signal the process ignores stays ignored. The
// handlers are in place only while some file is guarded; then the program's
// own come back.
//
// Only files with a name need this: an unnamed temporary file (O_TMPFILE)
// vanishes with the process whatever ends it.
//
// On Windows (files/win32/interrupt_cleanup.cpp) Ctrl-C, Ctrl-Break and the
// console's closing remove the file, and the program's own console handler,
// or the system's, then ends the process.
#pragma once

#include <string>

namespace iif {

class RemoveOnInterrupt {
 public:
  explicit RemoveOnInterrupt(const std::string& path);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

 private:
  int m_slot = -1;  // -1: not guarded, when too many files are at once
};

}  // namespace iif
