// Windows hands a program its arguments in UTF-16 (CommandLineToArgvW); the
// program gets them in UTF-8, standard input and output in binary mode, a
// console that shows UTF-8 and the progress line's escape codes, and exit
// status 130 when Ctrl-C, Ctrl-Break or the console's closing ends it.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/program.h"
#include "files/win32/text.h"

namespace {

constexpr int kInterrupted = 130;  // as a shell reports a program ended by SIGINT
UINT g_codePage = 0;                // the console's own, given back at the end

bool IsConsole(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

void RestoreCodePage() {
  if (g_codePage) SetConsoleOutputCP(g_codePage);
}

// The program's own handler, called after the interrupt cleanup's.
BOOL WINAPI EndOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  RestoreCodePage();
  ExitProcess(kInterrupted);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) arguments.push_back(iif::win32::Utf8(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    g_codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreCodePage);
  }
  if (IsConsole(STD_ERROR_HANDLE)) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(error, &mode);
    SetConsoleMode(error, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  SetConsoleCtrlHandler(EndOnInterrupt, TRUE);
  return ProgramMain(static_cast<int>(arguments.size()), argv.data());
}
