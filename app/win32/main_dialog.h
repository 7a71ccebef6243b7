// CMainDialog: the program's one window on Win32, from the template IDD_MAIN
// (vorlane.rc). It shows the path of the chosen image and offers Browse,
// Compress and Uncompress; the status line under the buttons tells what the
// last command did. What the commands do is CDialogLogic's (dialog_logic.h);
// this class shows it.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "dialog_logic.h"
#include "window.h"

class CMainDialog : public win::CModalDialog, private CDialogFront {
 public:
  // `path`, when not empty, is in the edit box when the dialog opens, as if
  // browsed: the file a user opened with the program.
  explicit CMainDialog(std::string path = {});
  ~CMainDialog() override;

 protected:
  bool OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
  // Exit and Enter: takes over the typed path, then ends the dialog.
  void OnOK() override;

 private:
  // Fills the edit box from the logic's path (saveAndValidate false) or that
  // path from the edit box (true).
  void UpdateData(bool saveAndValidate);
  void OnSysCommand(UINT id, LPARAM parameter);
  void OnPaint();
  void OnBrowse();
  void OnDropFiles(HDROP drop);
  void RunConversion(bool compress);
  void SetStatus(const std::string& text);
  // Shows the status text wrapped to the status line's width and makes the
  // line as tall as its text, three lines at least, and the dialog with it.
  void FitStatus();

  // CDialogFront: the questions in a message box, the status line under the
  // buttons.
  bool AskYesNo(const std::string& question) override;
  void ShowStatus(const std::string& text) override;
  void RunBusy(const std::string& text, const std::function<void()>& work) override;

  CDialogLogic m_logic{*this};
  std::string m_initialPath;
  std::wstring m_statusText;  // as the logic gave it, before wrapping
  HICON m_hIcon = nullptr;       // IDR_MAINFRAME at the size of large icons
  HICON m_hSmallIcon = nullptr;  // and at that of small ones
};
