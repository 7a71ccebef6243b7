#include "main_dialog.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "about_dialog.h"
#include "files/block_codec.h"
#include "resource.h"
#include "unicode.h"

namespace {

// The status line's height in the template, in lines of the dialog's font.
constexpr int kStatusLines = 3;

// The cursor shows the system is busy for as long as the object lives.
class CWaitCursor {
 public:
  CWaitCursor() : m_previous(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~CWaitCursor() { SetCursor(m_previous); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR m_previous;
};

HICON LoadIconOfSize(int widthMetric, int heightMetric) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                                       LR_DEFAULTCOLOR));
}

// A child window's rectangle in its parent's client coordinates.
RECT ChildRect(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The text broken into lines no wider than `width` in the font of `dc`,
// joined by CR LF: at spaces and after slashes where it can be, anywhere
// inside a name too long for one line, so that no part of a long path is cut
// off (an edit control's own wrapping lets such a name run past its edge
// under Wine). `lines` is set to the number of lines.
std::wstring WrapToWidth(HDC dc, const std::wstring& text, int width, int& lines) {
  std::wstring wrapped;
  lines = 0;
  std::size_t start = 0;
  while (start < text.size() || lines == 0) {
    const std::size_t left = text.size() - start;
    int fit = 0;
    SIZE size;
    GetTextExtentExPointW(dc, text.data() + start, static_cast<int>(left), std::max(width, 1), &fit, nullptr, &size);
    std::size_t end = start + static_cast<std::size_t>(fit), next = end;
    if (end < text.size() && end > start) {
      // The latest break that fits: before a space, or after a slash.
      std::size_t best = start;
      const std::size_t space = text.find_last_of(L' ', end);
      if (space != std::wstring::npos && space > start) best = space;
      const std::size_t slash = text.find_last_of(L"/\\", end - 1);
      if (slash != std::wstring::npos && slash >= start && slash + 1 > best) best = slash + 1;
      if (best > start) {
        end = best;
        next = text[best] == L' ' ? best + 1 : best;
      }
    }
    if (end == start && start < text.size()) end = next = start + 1;  // one character a line at the least
    if (end < text.size() && IS_LOW_SURROGATE(text[end])) {  // never half a character
      end = end > start + 1 ? end - 1 : end + 1;
      next = end;
    }
    while (end > start && text[end - 1] == L' ') --end;
    if (lines++ > 0) wrapped += L"\r\n";
    wrapped.append(text, start, end - start);
    start = next;
    while (start < text.size() && text[start] == L' ') ++start;
  }
  return wrapped;
}

}  // namespace

CMainDialog::CMainDialog(std::string path)
    : m_initialPath(std::move(path)),
      m_hIcon(LoadIconOfSize(SM_CXICON, SM_CYICON)),
      m_hSmallIcon(LoadIconOfSize(SM_CXSMICON, SM_CYSMICON)) {}

CMainDialog::~CMainDialog() {
  if (m_hIcon) DestroyIcon(m_hIcon);
  if (m_hSmallIcon) DestroyIcon(m_hSmallIcon);
}

bool CMainDialog::OnInit() {
  if (!m_initialPath.empty()) m_logic.TakePath(m_initialPath);
  UpdateData(false);

  if (HMENU menu = GetSystemMenu(m_window, FALSE)) {
    wchar_t about[128] = {};
    if (LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 128) > 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  // A file dropped onto the window, the edit box included, is taken as browsed.
  DragAcceptFiles(m_window, TRUE);
  return true;  // the focus goes to the first tab stop, Exit
}

void CMainDialog::UpdateData(bool saveAndValidate) {
  if (saveAndValidate)
    m_logic.SetPath(ItemText(IDC_IMAGE_PATH));
  else
    SetItemText(IDC_IMAGE_PATH, m_logic.Path());
}

bool CMainDialog::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_BROWSE:
      OnBrowse();
      return true;
    case IDC_COMPRESS:
      RunConversion(true);
      return true;
    case IDC_UNCOMPRESS:
      RunConversion(false);
      return true;
    default:
      return false;
  }
}

void CMainDialog::OnOK() {
  UpdateData(true);
  End(IDOK);
}

bool CMainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) != IDM_ABOUTBOX) return false;  // moving, closing and the like
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      result = TRUE;
      return true;
    case WM_PAINT:
      if (!IsIconic(m_window)) return false;
      OnPaint();
      result = TRUE;
      return true;
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<INT_PTR>(m_hIcon);
      return true;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      result = TRUE;
      return true;
    case WM_DPICHANGED:
      // The system scales the dialog once this returns; the status line is
      // fitted to its new font afterwards.
      PostMessageW(m_window, WM_APP, 0, 0);
      return false;
    case WM_APP:
      FitStatus();
      result = TRUE;
      return true;
    default:
      return false;
  }
}

void CMainDialog::OnSysCommand(UINT /*id*/, LPARAM /*parameter*/) {
  CAboutDialog about;
  about.DoModal(IDD_ABOUTBOX, m_window);
}

// Minimised, the window shows its icon in the middle of its client area.
void CMainDialog::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_window, &paint);
  SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(m_window, &client);
  DrawIcon(dc, (client.right - width + 1) / 2, (client.bottom - height + 1) / 2, m_hIcon);
  EndPaint(m_window, &paint);
}

// The open-file dialog for a bitmap, a PNG file (where this build reads
// them) or an IIF file, started where CDialogLogic says. It leaves the
// working folder alone, against which a typed relative path is read.
void CMainDialog::OnBrowse() {
  std::wstring filter = L"Bitmap image (*.bmp)|*.bmp|";
  if (CBlockCodec::PngSupported()) filter += L"PNG image (*.png)|*.png|";
  filter += L"IIF image (*.iif)|*.iif|";
  std::replace(filter.begin(), filter.end(), L'|', L'\0');
  const std::wstring folder = win::Widen(CDialogLogic::BrowseFolder(ItemText(IDC_IMAGE_PATH)));
  std::vector<wchar_t> file(32768, L'\0');  // long paths too

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_window;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = L"Open Image";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return;  // cancelled: path, title and edit box stay
  m_logic.TakePath(win::Narrow(file.data()));
  UpdateData(false);
}

void CMainDialog::OnDropFiles(HDROP drop) {
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
    std::wstring path(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
    if (!path.empty()) {
      m_logic.TakePath(win::Narrow(path));
      UpdateData(false);
    }
  }
  DragFinish(drop);
}

// The path converted is the one in the edit box, typed or browsed.
void CMainDialog::RunConversion(bool compress) {
  UpdateData(true);
  if (compress)
    m_logic.OnCompress();
  else
    m_logic.OnUncompress();
}

bool CMainDialog::AskYesNo(const std::string& question) {
  return MessageBoxW(m_window, win::Widen(question).c_str(), win::Widen(Text()).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void CMainDialog::ShowStatus(const std::string& text) { SetStatus(text); }

void CMainDialog::RunBusy(const std::string& text, const std::function<void()>& work) {
  const CWaitCursor busy;
  SetStatus(text);
  UpdateWindow(Item(IDC_STATUS));  // the conversion holds the message loop until it ends
  work();
}

void CMainDialog::SetStatus(const std::string& text) {
  m_statusText = win::Widen(text);
  FitStatus();
}

void CMainDialog::FitStatus() {
  HWND status = Item(IDC_STATUS);
  RECT format{};
  SendMessageW(status, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  HDC dc = GetDC(status);
  const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(status, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  int lines = 0;
  const std::wstring wrapped = WrapToWidth(dc, m_statusText, format.right - format.left, lines);
  SelectObject(dc, previous);
  ReleaseDC(status, dc);

  const RECT box = ChildRect(m_window, status);
  const int grow = std::max(kStatusLines, lines) * metrics.tmHeight - (box.bottom - box.top);
  if (grow != 0) {
    constexpr UINT kResize = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    SetWindowPos(status, nullptr, 0, 0, box.right - box.left, box.bottom - box.top + grow, kResize);
    HWND exit = Item(IDOK);
    const RECT exitBox = ChildRect(m_window, exit);
    SetWindowPos(exit, nullptr, exitBox.left, exitBox.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT window;
    GetWindowRect(m_window, &window);
    SetWindowPos(m_window, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + grow, kResize);
  }
  SetWindowTextW(status, wrapped.c_str());
}
