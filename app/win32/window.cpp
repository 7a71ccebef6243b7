/*
 * Runs a modal dialog by routing the system's messages to the virtual handlers of a C++ object.
 * DoModal passes the object's address through the system to DialogProcedure, which stores it with
 * the window and forwards each later message to HandleMessage. Text crosses between UTF-8 and
 * UTF-16 here.
 */
#include "window.h"

#include <exception>

#include "unicode.h"

namespace win {

std::string CWindow::TextOf(HWND window) {
  // The extra element holds the terminating null, which the reported length leaves out.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  // The count returned excludes the null, so resizing drops it; an empty text or a failed call
  // gives an empty string.
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

void CWindow::SetItemText(int id, const std::string& text) { SetDlgItemTextW(m_window, id, Widen(text).c_str()); }

INT_PTR CModalDialog::DoModal(int templateId, HWND parent) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent, DialogProcedure,
                         reinterpret_cast<LPARAM>(this));
}

// The object comes with WM_INITDIALOG and is kept in the window's DWLP_USER;
// the few messages before it go to the system's handling.
INT_PTR CALLBACK CModalDialog::DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dialog = reinterpret_cast<CModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CModalDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    // Set before HandleMessage runs, since Center and OnInit already need the handle.
    dialog->m_window = window;
  }
  if (!dialog) return FALSE;
  // No exception may pass through the system's code that called us.
  try {
    return dialog->HandleMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    MessageBoxW(window, Widen(error.what()).c_str(), nullptr, MB_OK | MB_ICONERROR);
  }
  return TRUE;
}

// The template leaves the place to us (it has no DS_CENTER).
void CModalDialog::Center() {
  RECT area{}, box{};
  HWND owner = GetWindow(m_window, GW_OWNER);
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in first.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    area = monitor.rcWork;
  }
  GetWindowRect(m_window, &box);
  const int width = box.right - box.left, height = box.bottom - box.top;
  // Half the spare space goes on each side: a box 400 wide in an area from 0 to 1920 starts at
  // 760.
  SetWindowPos(m_window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CModalDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Center();
      return OnInit() ? TRUE : FALSE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Asked first, so a derived class can take IDOK or IDCANCEL before OnOK and OnCancel.
      if (OnCommand(id, HIWORD(wParam))) return TRUE;
      if (id == IDOK) {
        OnOK();
        return TRUE;
      }
      if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      return FALSE;
    }
    default: {
      // A handler that returns true but leaves this FALSE still gets the system's default
      // handling.
      INT_PTR result = FALSE;
      return OnMessage(message, wParam, lParam, result) ? result : FALSE;
    }
  }
}

}  // namespace win
