#include "main_app.h"

#include "main_dialog.h"

CMainApp::CMainApp(int& argc, char** argv) : m_app(argc, argv) {
  QApplication::setApplicationName(QStringLiteral("vorlane"));
  QApplication::setApplicationVersion(QStringLiteral(VORLANE_VERSION));
  // Lets the desktop match the window to the installed vorlane.desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("vorlane"));
  QApplication::setWindowIcon(CMainDialog::LoadIcon());
}

int CMainApp::InitInstance() {
  CMainDialog dialog;
  // A file opened with the program (a file manager's "Open with") is in the
  // path box from the start.
  if (const QStringList arguments = QApplication::arguments(); arguments.size() > 1) dialog.TakePath(arguments[1]);
  m_pMainWnd = &dialog;
  dialog.exec();
  m_pMainWnd = nullptr;
  return 0;
}
