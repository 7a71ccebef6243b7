// vorlane.exe: the desktop dialog that compresses bitmaps to IIF files and
// back. A path on the command line (an IIF file opened from Explorer) is in
// the edit box when the dialog opens. The program lives as long as the dialog.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "main_dialog.h"
#include "resource.h"
#include "unicode.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  std::string path;
  int count = 0;
  if (wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (count > 1) path = win::Narrow(arguments[1]);
    LocalFree(arguments);
  }
  CMainDialog dialog(path);
  dialog.DoModal(IDD_MAIN, nullptr);
  return 0;
}
