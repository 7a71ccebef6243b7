// A thin layer over Win32 windows: CWindow holds a window's handle and reads
// and writes its texts in UTF-8; CModalDialog runs a modal dialog from a
// template in the program's resources and hands its messages to a few
// virtual handlers. The handle belongs to the system's dialog manager.
#pragma once

#include <windows.h>

#include <string>

namespace win {

class CWindow {
 public:
  explicit CWindow(HWND window = nullptr) : m_window(window) {}
  HWND Handle() const { return m_window; }
  HWND Item(int id) const { return GetDlgItem(m_window, id); }
  std::string Text() const { return TextOf(m_window); }
  std::string ItemText(int id) const { return TextOf(Item(id)); }
  void SetItemText(int id, const std::string& text);

  static std::string TextOf(HWND window);

 protected:
  HWND m_window;
};

class CModalDialog : public CWindow {
 public:
  CModalDialog() = default;
  CModalDialog(const CModalDialog&) = delete;
  CModalDialog& operator=(const CModalDialog&) = delete;
  virtual ~CModalDialog() = default;

  // Shows the dialog of template `templateId` and returns when it has ended,
  // with the result given to End (IDOK, IDCANCEL), or -1 where it could not
  // be made.
  INT_PTR DoModal(int templateId, HWND parent);

 protected:
  // WM_INITDIALOG, the controls made and the dialog centred on its owner (or
  // on the screen): true to let the system give the keyboard focus to the
  // template's first tab stop.
  virtual bool OnInit() { return true; }
  // A command of a control, a menu or an accelerator (WM_COMMAND); true when
  // handled. Those left with the identifiers IDOK and IDCANCEL (Enter, Esc,
  // the Close command) go to OnOK and OnCancel.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  // Any other message; true when handled, `result` being what the dialog
  // procedure returns for it. Those left go to the system's handling.
  virtual bool OnMessage(UINT /*message*/, WPARAM, LPARAM, INT_PTR& /*result*/) { return false; }
  virtual void OnOK() { End(IDOK); }
  virtual void OnCancel() { End(IDCANCEL); }
  void End(INT_PTR result) { EndDialog(m_window, result); }

 private:
  void Center();
  static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace win
