// CMainApp: the application. It owns the Qt application object; InitInstance
// shows the main dialog modally and returns when the dialog has ended, which
// ends the program.
#pragma once

#include <QApplication>

class CMainDialog;

class CMainApp {
 public:
  CMainApp(int& argc, char** argv);
  CMainApp(const CMainApp&) = delete;
  CMainApp& operator=(const CMainApp&) = delete;

  // Runs the main dialog to its end and returns the program's exit status.
  int InitInstance();

 private:
  QApplication m_app;
  CMainDialog* m_pMainWnd = nullptr;  // the main dialog while it is shown
};
